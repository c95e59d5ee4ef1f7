#!/usr/bin/env node
// TypeScript and JavaScript declarations as the TypeScript compiler's own
// parser sees them, named the way the readings name them, for comparing the
// readings with (ts_compare.py):
//
//   node ts_declarations.mjs [--typescript DIR] FILE_OR_FOLDER...
//
// One tab-separated line each:
//   type      PATH  LINE  SCOPE  NAME   a class, interface, enum or
//                                       object-shaped type alias; SCOPE the dotted namespaces
//                                       around it ("" at the top level or
//                                       inside a function); a class
//                                       expression takes the name of the
//                                       variable it initialises before its
//                                       own, an
//                                       unnamed default class the file's stem
//   function  PATH  LINE  NAME          a function with a body that has a
//                                       name of its own: a function
//                                       declaration or expression, a method,
//                                       accessor or constructor, or an arrow
//                                       or function expression that is a
//                                       variable's whole initialiser (named
//                                       by the variable); NAME is the name as
//                                       written ("a + b" keeps its quotes,
//                                       [Symbol.iterator] its brackets),
//                                       after "Owner::" when a named class
//                                       encloses it (the innermost one)
// LINE is the line of the name (of "constructor"; of the function itself when
// a variable names it), 1-based.
// Declarations inside an augmentation (declare global, declare module "x")
// are left out: the readings keep them as additions to types declared
// elsewhere.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let tsDir = path.join(here, "../../ts/apps/desktop/node_modules/typescript");
if (args[0] === "--typescript") {
  tsDir = args[1];
  args.splice(0, 2);
}
const ts = createRequire(import.meta.url)(tsDir);

const EXT = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;
const files = [];
const walk = (p) => {
  const st = fs.statSync(p);
  if (st.isDirectory()) {
    for (const n of fs.readdirSync(p).sort()) {
      if (n === "node_modules" || n.startsWith(".")) continue;
      walk(path.join(p, n));
    }
  } else if (EXT.test(p)) files.push(p);
};
args.forEach(walk);

const kindOf = (file) => {
  if (/\.(tsx)$/.test(file)) return ts.ScriptKind.TSX;
  if (/\.(jsx)$/.test(file)) return ts.ScriptKind.JSX;
  if (/\.(js|mjs|cjs)$/.test(file)) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
};

const out = [];
for (const file of files) {
  const text = fs.readFileSync(file, "utf8");
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kindOf(file));
  const line = (node) => sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1;
  const stem = path.basename(file).split(".")[0];

  // The name a variable gives to what stands directly as its initialiser.
  const variableName = (node) =>
    node.parent && ts.isVariableDeclaration(node.parent) && node.parent.initializer === node &&
    ts.isIdentifier(node.parent.name) ? node.parent.name : undefined;

  // A type alias is a type when an object type stands in it or among the members of its intersection
  // (type P = { a: string } & Base); a union, a function type or a mapped type is none.
  const objectShaped = (node) =>
    ts.isTypeAliasDeclaration(node) &&
    (ts.isIntersectionTypeNode(node.type) ? node.type.types : [node.type]).some((t) => ts.isTypeLiteralNode(t));

  const visit = (node, scope, inFunction, owner) => {
    let nextScope = scope, nextIn = inFunction, nextOwner = owner;
    if (ts.isModuleDeclaration(node)) {
      if (!ts.isIdentifier(node.name) || node.name.text === "global") return; // an augmentation
      nextScope = scope.concat(node.name.text);
    }
    const named = (nameNode, name) =>
      out.push(`type\t${file}\t${line(nameNode)}\t${inFunction ? "" : scope.join(".")}\t${name}`);
    if (ts.isClassDeclaration(node) || ts.isClassExpression(node)) {
      const v = ts.isClassExpression(node) ? variableName(node) ?? node.name : node.name;
      if (v) named(v, v.text);
      else if (ts.isClassDeclaration(node)) named(node, stem); // export default class { ... }
      if (node.name) nextOwner = node.name.text; // an unnamed class names none of its methods' owner
    } else if (ts.isInterfaceDeclaration(node) || ts.isEnumDeclaration(node) || objectShaped(node)) {
      named(node.name, node.name.text);
    }
    const isFunction = ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node) ||
      ts.isMethodDeclaration(node) || ts.isConstructorDeclaration(node) || ts.isGetAccessorDeclaration(node) ||
      ts.isSetAccessorDeclaration(node);
    if (isFunction && node.body) {
      let nameNode = node.name, name = node.name ? node.name.getText(sf) : undefined;
      if (ts.isConstructorDeclaration(node)) {
        nameNode = node.getChildren(sf).find((c) => c.kind === ts.SyntaxKind.ConstructorKeyword) ?? node;
        name = "constructor";
      } else if (!nameNode) {
        name = variableName(node)?.text;
        nameNode = node; // the readings' lines are the function's own, which may start below its variable
      }
      if (name !== undefined) out.push(`function\t${file}\t${line(nameNode)}\t${owner ? owner + "::" : ""}${name}`);
      nextIn = true;
    }
    ts.forEachChild(node, (c) => visit(c, nextScope, nextIn, nextOwner));
  };
  ts.forEachChild(sf, (c) => visit(c, [], false, undefined));
}
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
