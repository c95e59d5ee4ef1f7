/*
 * Checks what the JavaScript and TypeScript reader extracts from a source text, and that the
 * path's ending picks the grammar. Most tests call read on a few lines and compare imports, types,
 * uses, loose code and visibility. Others press on the limits: broken statements, nesting beyond
 * the depth limit, very long member chains. The function facts are also held against a separate
 * walk over the whole tree, so that the reader's selective walk loses no function.
 */
#include "cv/arch/javascript/read.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "../support/cpu_time.h"
#include "../support/function_facts.h"

namespace cv::arch::javascript {
namespace {

std::vector<std::string> names_of(const std::vector<TypeFact>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) out.push_back(t.name);
  return out;
}

TEST(JavascriptRead, ButtonComponentInAMonorepo) {
  const Facts f = read("packages/ui/src/Button.tsx",
                       "import React from \"react\";\n"
                       "export interface ButtonProps { label: string }\n"
                       "export class Button extends React.Component<ButtonProps> {\n"
                       "  render() { return <button/>; }\n"
                       "}\n");
  ASSERT_EQ(f.imports.size(), 1u);
  EXPECT_EQ(f.imports[0].spec, "react");
  // A default import fills no name pair; only the spec is recorded.
  EXPECT_TRUE(f.imports[0].names.empty());
  ASSERT_EQ(f.types.size(), 2u);
  EXPECT_EQ(f.types[0].name, "ButtonProps");
  EXPECT_EQ(f.types[0].kind, TypeKind::interface);
  ASSERT_EQ(f.types[0].members.size(), 1u);
  EXPECT_EQ(f.types[0].members[0].name, "label");
  // A property of an interface counts as an abstract member.
  EXPECT_TRUE(f.types[0].members[0].abstract_);
  const TypeFact& button = f.types[1];
  EXPECT_EQ(button.visibility, Visibility::public_);
  ASSERT_EQ(button.supers.size(), 1u);
  EXPECT_EQ(button.supers[0].name, "React.Component");
  // The flag is false for extends. The type argument ButtonProps is not part of the name.
  EXPECT_EQ(button.supers[0].implements, false);
  ASSERT_EQ(f.arities.size(), 1u);
  EXPECT_EQ(f.arities[0].of, "Button");
  EXPECT_EQ(f.arities[0].method, "render");
  EXPECT_EQ(f.arities[0].params, 0u);
  ASSERT_EQ(f.functions.size(), 1u);
  EXPECT_EQ(f.functions[0].name, "Button::render");
  // Complexity starts at 1 for a function without decisions.
  EXPECT_EQ(f.functions[0].complexity, 1u);
  // A supertype is a use, not a reference through the import.
  EXPECT_TRUE(f.through.empty());
}

TEST(JavascriptRead, MainUsesImportedNames) {
  const Facts f = read("packages/app/src/main.ts",
                       "import { Button as B } from \"@acme/ui\";\n"
                       "import * as util from \"./util\";\n"
                       "const b = new B();\n"
                       "util.format(b);\n");
  ASSERT_EQ(f.imports.size(), 2u);
  EXPECT_EQ(f.imports[0].names, (std::vector<Named>{{"Button", "B"}}));
  EXPECT_EQ(f.imports[0].line, 1u);
  ASSERT_EQ(f.uses.size(), 1u);
  // The use carries the local alias B, not the exported name Button. The import's pair {"Button",
  // "B"} is what links the two.
  EXPECT_EQ(f.uses[0].name, "B");
  EXPECT_EQ(f.uses[0].how, How::construct);
  ASSERT_EQ(f.bindings.size(), 1u);
  EXPECT_EQ(f.bindings[0].name, "b");
  EXPECT_EQ(f.bindings[0].type_name, "B");
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].on, "util");
  EXPECT_EQ(f.calls[0].member, "format");
  ASSERT_EQ(f.reached.size(), 1u);
  EXPECT_EQ(f.reached[0].member, "format");
  EXPECT_TRUE(f.loose);
  // The constant b is a loose name because its value is made by running code; a plain literal
  // would not make the file loose.
  EXPECT_EQ(f.loose_names, (std::vector<std::string>{"b"}));
  // `new B()` is a construct use and no pending reference; util.format is.
  ASSERT_EQ(f.through.size(), 1u);
  // The field is an index into imports: 1 is the second one, "./util".
  EXPECT_EQ(f.through[0].import, 1u);
  EXPECT_EQ(f.through[0].name, "format");
}

TEST(JavascriptRead, TypeScriptVisibility) {
  struct Case {
    const char* path;
    const char* text;
    std::vector<Visibility> want;
  };
  // A TypeScript file without import or export is a global script, so its classes are public. Once
  // it is a module, a class has to be exported. A .d.ts file with just an import still makes all
  // it declares public, but an export, even the empty "export {}", ends that. A leading underscore
  // or a doc comment with @internal hides even an exported class; a plain comment does not. A
  // JavaScript class that is not exported is internal.
  const Case cases[] = {
      {"a.ts", "class Foo {}", {Visibility::public_}},
      {"b.ts", "import x from './x';\nclass Foo {}", {Visibility::internal}},
      {"c.ts", "import x from './x';\nclass Foo {}\nexport { Foo };", {Visibility::public_}},
      {"d.d.ts", "import x from './x';\ndeclare class Foo {}", {Visibility::public_}},
      {"e.d.ts", "declare class Foo {}\nexport {};", {Visibility::internal}},
      {"f.ts", "export class _Foo {}", {Visibility::hidden}},
      {"g.ts", "/** @internal */\nexport class Foo {}", {Visibility::hidden}},
      {"h.ts", "/* @internal */\nexport class Foo {}", {Visibility::public_}},
      {"g.js", "class Foo {}", {Visibility::internal}},
  };
  for (const Case& c : cases) {
    const Facts f = read(c.path, c.text);
    std::vector<Visibility> got;
    for (const auto& t : f.types) got.push_back(t.visibility);
    EXPECT_EQ(got, c.want) << c.path;
  }
}

// A member is hidden by an "@internal" doc comment right before it, and
// only by that: a plain comment, or a doc comment before an earlier member,
// leaves it public.
TEST(JavascriptRead, InternalMembers) {
  const Facts f = read("m.ts",
                       "export class Foo {\n  /** @internal */\n  a(): void {}\n  b = 1;\n"
                       "  /** @internal */ c: number;\n  /* @internal */ d() {}\n  /** @internal */\n  ;\n  e = 2;\n"
                       "  private f = 3;\n  _g() {}\n}\n"
                       "export interface I {\n  /** @internal */ x: number;\n  y(): void;\n}\n");
  std::vector<std::pair<std::string, Visibility>> got;
  for (const auto& t : f.types)
    for (const auto& m : t.members) got.emplace_back(m.name, m.visibility);
  // The lone ";" stands between the last doc comment and e, so e stays public. _g is hidden by its
  // underscore, without a comment.
  const std::vector<std::pair<std::string, Visibility>> want = {
      {"a", Visibility::hidden},   {"b", Visibility::public_}, {"c", Visibility::hidden},
      {"d", Visibility::public_},  {"e", Visibility::public_}, {"f", Visibility::private_},
      {"_g", Visibility::hidden},  {"x", Visibility::hidden},  {"y", Visibility::public_}};
  EXPECT_EQ(got, want);
}

// A name is builtin by its first segment alone; names that share a first
// letter and a length with a builtin, or are one letter off, are not.
TEST(JavascriptRead, BuiltinTypeNames) {
  for (const char* n : {"AggregateError", "globalThis", "undefined", "this", "Map", "Set.Entry", "ConstructorParameters",
                        "FinalizationRegistry", "WeakSet", "Uint8ClampedArray"})
    EXPECT_TRUE(is_builtin_type(n)) << n;
  // The empty string and ".Map" have an empty first segment, and the first segment of "Foo.Map" is
  // Foo. Case counts as well: "Undefined" is not builtin.
  for (const char* n : {"", ".Map", "Sat", "Mapx", "Arra", "Undefined", "thi", "this2", "WeakSets", "Foo.Map",
                        "ConstructorParameterz", "AVeryLongNameThatNoBuiltinHasAtAll"})
    EXPECT_FALSE(is_builtin_type(n)) << n;
}

TEST(JavascriptRead, ExtensionPicksGrammarAndMarkupIsRefused) {
  // Read with the JavaScript grammar, an interface is an error, no type.
  EXPECT_TRUE(read("h.TS", "interface I { x: number }").types.empty());
  // The ending is compared with its case: ".ts" picks the TypeScript grammar, ".TS" does not.
  EXPECT_EQ(read("h.ts", "interface I { x: number }").types.size(), 1u);
  // Byte order marks and blanks are skipped before the text is judged, even two marks in a row.
  // HTML under a .js name then gives empty facts instead of a pile of syntax errors.
  const Facts page = read("page.js", "\xEF\xBB\xBF  <html><a href=\"a/b.png\"></a></html>");
  EXPECT_EQ(page, Facts());
  const Facts bom = read("page.js", "\xEF\xBB\xBF\xEF\xBB\xBF <html></html>");
  EXPECT_EQ(bom, Facts());
  // This text opens with "<" too, but it is JSX and is read as code.
  const Facts jsx = read("page.jsx", "<Panel/>;");
  ASSERT_EQ(jsx.uses.size(), 1u);
  EXPECT_EQ(jsx.uses[0].name, "Panel");
}

TEST(JavascriptRead, ImportForms) {
  struct Case {
    const char* text;
    std::vector<Named> names;
    bool exported;
  };
  // Names are filled from plain lists and from "export *". A default or namespace import beside
  // them, require and dynamic import leave the list empty, even where names stand in braces, as
  // with useState. The flag is true just for the forms that export again.
  const Case cases[] = {
      {"import React, { useState } from \"react\";", {}, false},
      {"import { default as x, y } from './m';", {{"default", "x"}, {"y", "y"}}, false},
      {"export * from './a';", {{"*", "*"}}, true},
      {"export * as ns from './a';", {}, true},
      {"export { a, b as c } from './a';", {{"a", "a"}, {"b", "c"}}, true},
      {"import x = require('m');", {}, false},
      {"const z = require('m');", {}, false},
      {"async function f() { await import('m'); }", {}, false},
      {"import 'm';", {}, false},
  };
  for (const Case& c : cases) {
    const Facts f = read("m.ts", c.text);
    ASSERT_EQ(f.imports.size(), 1u) << c.text;
    EXPECT_EQ(f.imports[0].names, c.names) << c.text;
    EXPECT_EQ(f.imports[0].exported, c.exported) << c.text;
  }
  const Facts multi = read("m.ts", "import {\n  a,\n} from\n  './m';");
  EXPECT_EQ(multi.imports[0].line, 4u);
  const Facts re = read("m.ts", "import { a } from './m';\nexport { a as b };");
  ASSERT_EQ(re.imports.size(), 2u);
  EXPECT_EQ(re.imports[1], (Import{"./m", 1, {{"a", "b"}}, true}));
}

TEST(JavascriptRead, LooseCodeAndCommonJs) {
  // Loose means that the file has code of its own outside types. A literal constant, a require and
  // a directive do not count; a function does.
  EXPECT_FALSE(read("a.js", "const x = 5;").loose);
  EXPECT_TRUE(read("a.js", "const f = () => 1;").loose);
  EXPECT_FALSE(read("a.js", "const z = require('z');").loose);
  EXPECT_TRUE(read("a.js", "const z = require('z');").loose_names.empty());
  EXPECT_FALSE(read("a.js", "\"use strict\";").loose);
  const Facts d = read("a.js", "export default function () {}");
  // A default function without a name is listed as "default". A default class is a type, so it
  // adds no loose name.
  EXPECT_EQ(d.loose_names, (std::vector<std::string>{"default"}));
  EXPECT_TRUE(read("a.js", "export default class {}").loose_names.empty());
  const Facts widget = read("a.js", "exports.Widget = class {};");
  // A class without a name takes it from the property it is assigned to. With module.exports there
  // is none, so the file name without folder and ending is used: lib/panel.js gives panel.
  EXPECT_EQ(names_of(widget.types), (std::vector<std::string>{"Widget"}));
  const Facts anon = read("lib/panel.js", "module.exports = class {};");
  EXPECT_EQ(names_of(anon.types), (std::vector<std::string>{"panel"}));
  // TypeScript's CommonJS export: the class keeps its own name, a public type.
  const Facts assigned = read("lib/map.ts", "export = class SourceMap {\n  m() {}\n};\n");
  ASSERT_EQ(names_of(assigned.types), (std::vector<std::string>{"SourceMap"}));
  EXPECT_EQ(assigned.types[0].visibility, Visibility::public_);
  // A class without a name in "export =" falls back to the file name as well.
  EXPECT_EQ(names_of(read("lib/map.ts", "export = class {};").types), (std::vector<std::string>{"map"}));
  EXPECT_TRUE(read("a.js", "module.exports = { a, b: 1 };").loose);
  // A class exported through CommonJS becomes public.
  const Facts cjs = read("a.js", "class Foo {}\nmodule.exports = { Foo };");
  EXPECT_EQ(cjs.types[0].visibility, Visibility::public_);
}

TEST(JavascriptRead, DeclarationsAndAmbientBlocks) {
  // In a module (a top-level export) `declare module "vue"` augments vue.
  const Facts g = read("g.d.ts", "export {};\ndeclare global { namespace NodeJS { interface ProcessEnv { A: string } } }\n"
                                 "declare module \"vue\" { interface Props {} }");
  // Blocks that extend something existing declare no types. They are listed as additions, with the
  // dotted path inside the block as target; the module name "vue" is not part of it.
  EXPECT_TRUE(g.types.empty());
  ASSERT_EQ(g.additions.size(), 2u);
  EXPECT_EQ(g.additions[0].to, "NodeJS.ProcessEnv");
  EXPECT_EQ(g.additions[1].to, "Props");
  // A declaration file without imports and exports declares the modules it
  // names: their classes and interfaces are its types.
  const Facts declared = read("types/lib.d.ts", "declare module \"lib\" {\n  export class Client { run(): void }\n"
                                                "  export interface Options { url: string }\n}\n"
                                                "declare global { interface Window { lib: string } }\n");
  std::vector<std::string> names;
  for (const auto& t : declared.types) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Client", "Options"}));
  // "declare global" stays an addition even in a file that declares modules.
  ASSERT_EQ(declared.additions.size(), 1u);
  EXPECT_EQ(declared.additions[0].to, "Window");
  const Facts h = read("h.ts", "class A extends B implements C, D<E> {}");
  ASSERT_EQ(h.types[0].supers.size(), 3u);
  // As elsewhere, the type argument is cut from the name. E is not lost, though: it is counted
  // among the uses below.
  EXPECT_EQ(h.types[0].supers[2], (Super{"D", 1, true}));
  EXPECT_EQ(h.uses.size(), 4u);  // B, C, D and E under A
  const Facts alias = read("t.ts", "type P = { a: string } & Base;\ntype U = A | { b: 1 };\nconst Config = load();\n"
                                   "let c: Config;");
  // Only P gives a type, since an object type is one part of its intersection and Base becomes its
  // supertype. U is a union and gives none, although one of its branches is an object type.
  ASSERT_EQ(alias.types.size(), 1u);
  EXPECT_EQ(alias.types[0].word.view(), "type");
  EXPECT_EQ(alias.types[0].supers[0].name, "Base");
  // Config is a constant here, so the annotation "c: Config" must not be taken for a use of a
  // type.
  for (const Use& u : alias.uses) EXPECT_NE(u.name, "Config");
  // A mapped type is no object type: it gives no type, unless an object type stands beside it.
  const Facts mapped = read("p.ts", "export type M<T> = { [K in keyof T]: T[K] };\n"
                                    "type N<T> = { readonly [K in keyof T]?: T[K] } & { extra: 1 };\n"
                                    "type O = { [key: string]: number };\ntype Q = { [K in 'a']: 1; b: 2 };\n");
  std::vector<std::string> aliases;
  for (const auto& t : mapped.types) aliases.push_back(t.name);
  // M is a pure mapped type and is left out. N has an object type beside the mapped one, O has an
  // index signature, and Q has the plain property b next to its mapped part.
  EXPECT_EQ(aliases, (std::vector<std::string>{"N", "O", "Q"}));
  const Facts e = read("e.ts", "enum E { A, \"b-c\" = 2, ['x'] = 3 }");
  // The computed member ['x'] is skipped, and a quoted name loses its quotes.
  ASSERT_EQ(e.types[0].members.size(), 2u);
  EXPECT_EQ(e.types[0].members[1].name, "b-c");
  const Facts ns = read("n.ts", "namespace A.B { export function f() {} }");
  // Functions inside a namespace are not loose names of the file.
  EXPECT_TRUE(ns.loose_names.empty());
  const Facts members = read("m.ts", "class A { #c = 1; _h = 2; protected p = 3; private q = 4; public r = 5;\n"
                                     "  constructor(private readonly db: Db) {} f(x: number, y: number): void;\n"
                                     "  f(...args: any[]) {} }");
  std::vector<std::pair<std::string, Visibility>> got;
  for (const Member& m : members.types[0].members) got.emplace_back(m.name, m.visibility);
  // A constructor parameter with a modifier is a field as well, so db follows the constructor.
  // Protected reads as internal. The overload signature and the body of f make one member.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Visibility>>{{"#c", Visibility::private_},
                                                                   {"_h", Visibility::hidden},
                                                                   {"p", Visibility::internal},
                                                                   {"q", Visibility::private_},
                                                                   {"r", Visibility::public_},
                                                                   {"constructor", Visibility::public_},
                                                                   {"db", Visibility::private_},
                                                                   {"f", Visibility::public_}}));
  ASSERT_EQ(members.arities.size(), 2u);
  // The overload signature f(x, y) adds no arity; the one with the body counts, and its rest
  // parameter counts as one. Index 0 is the constructor.
  EXPECT_EQ(members.arities[1].params, 1u);
}

TEST(JavascriptRead, InSourceTestsAndPaths) {
  const Facts v = read("a.ts", "if (import.meta.vitest) { const x = new Thing(); }\nconst s = \"./assets/logo.png\";\n"
                               "const t = '@scope/pkg/sub'; const u = \"nodir\"; const w = './assets/logo.png';");
  // The body of the import.meta.vitest check is test code, so its Thing is no use of this file.
  EXPECT_TRUE(v.uses.empty());
  // Strings with either kind of quote count if they hold a slash, so "nodir" is left out. The logo
  // path occurs twice and is listed once, at its first place.
  EXPECT_EQ(v.paths, (std::vector<std::string>{"./assets/logo.png", "@scope/pkg/sub"}));
}

TEST(JavascriptRead, TypeScriptRetryFixesMissingStatementEnds) {
  // An indented line opening with "(" after a finished statement starts a
  // statement of its own: read as a call's arguments the arrow function with
  // a return type is lost.
  const Facts ended = read("r.ts", "const h = g\n  (x: number): void => { go() }\nfunction after() {}\n");
  ASSERT_EQ(ended.functions.size(), 2u);
  EXPECT_EQ(ended.functions[0].start, 2u);
  EXPECT_EQ(ended.functions[1].name, "after");
  // The retry is kept only when it has fewer errors: here it joins nothing.
  const Facts f = read("r.ts", "const a = b\n  (c as any).go()\nclass K { x: }\nexport class Z {}");
  // The damaged class K does not swallow what follows: Z is still found, as the last type.
  EXPECT_EQ(names_of(f.types).back(), "Z");
}

TEST(JavascriptRead, DeepNestingKeepsTopLevelFacts) {
  std::string deep = "import a from './a';\nfunction f() {";
  // The 700 blocks go past the depth limit. The import before them and the class after them lie at
  // the top level and must still be recorded.
  for (int i = 0; i < 700; ++i) deep += "{";
  deep += "x();";
  for (int i = 0; i < 700; ++i) deep += "}";
  deep += "}\nexport class Top {}\n";
  const Facts f = read("d.ts", deep);
  ASSERT_EQ(f.imports.size(), 1u);
  EXPECT_EQ(names_of(f.types), (std::vector<std::string>{"Top"}));
  // Truncated text still gives a record.
  const Facts cut = read("d.ts", deep.substr(0, deep.size() / 2));
  EXPECT_EQ(cut.imports.size(), 1u);
  // A member chain whose head is no name is read once, not again from every
  // level down to its head: that took about ten seconds for these.
  const test_support::CpuTimer cpu;
  // The chains are x = f().b.b.b and so on; in TypeScript each step also has the non-null "!",
  // which adds a level of its own. The head f() is a call, not a name.
  for (const auto& [path, level, levels] : {std::tuple{"c.js", ".b", 50000}, std::tuple{"c.ts", ".b!", 20000}}) {
    SCOPED_TRACE(path);
    std::string chain = "x = f()";
    for (int i = 0; i < levels; ++i) chain += level;
    const Facts c = read(path, chain + ";\nexport class Top {}\n");
    EXPECT_EQ(names_of(c.types), (std::vector<std::string>{"Top"}));
  }
  // One timer covers both chains, so the bound holds for their sum.
  EXPECT_LT(cpu.elapsed().count(), 3.0);
}

// The function facts come from the reader's own walk: functions and
// decisions where that walk reads only some children, or none, still count,
// exactly as a walk of every node counts them.
TEST(JavascriptRead, FunctionsWhereTheWalkDoesNotGo) {
  struct Case {
    const char* what;
    const char* path;
    std::string source;
    std::vector<std::string> want;  // name/complexity, in walk order
  };
  const Case cases[] = {
      {"in-source tests", "a.ts", "if (import.meta.vitest) { const t = () => (a ? 1 : 2); }\n", {"t/2"}},
      {"decorators of an exported class", "a.ts",
       "@dec(() => x || y) export class A { @on(() => 1) m() { return a && b; } }\n",
       {"(anonymous)/2", "A::(anonymous)/1", "A::m/2"}},
      {"CommonJS exports", "a.js",
       "module.exports = function named() { if (a) {} };\nexports.x = () => 1;\n"
       "module.exports.k = class K { m() { return c ?? d; } };\nexports.o = { f() {} };\n",
       {"named/2", "(anonymous)/1", "K::m/2", "f/1"}},
      {"default exports", "a.ts", "export default () => x || y;\nexport { a as b };\n", {"(anonymous)/2"}},
      {"enum values", "a.ts", "enum E { A = f(() => 1), B, C = g ? 1 : 2 }\n", {"(anonymous)/1"}},
      {"class fields and declarators holding classes", "a.ts",
       "const K = class { h = () => this.x ?? 0; m() { for (;;) {} } }, f = function () {};\n"
       "class C { [k ? 'a' : 'b'] = 1; static s = (v) => v && w; }\n",
       {"(anonymous)/2", "m/2", "f/1", "C::(anonymous)/2"}},
      {"namespaces and ambient blocks", "a.ts",
       "declare module 'm' { function f(): void; }\nnamespace N { export const g = () => (a ? b : c); }\n"
       "declare global { interface I { m(): void } }\n",
       {"g/2"}},
      {"types hold none", "a.ts",
       "let v: (x: number) => number = (x) => x;\ntype T = { f: () => void };\ninterface I { m(): void }\n"
       "function k(p: typeof q, r = () => 1): void {}\n",
       {"v/1", "k/1", "(anonymous)/1"}},
      {"calls, members and markup", "a.tsx",
       "new Foo(() => 1);\na.b(() => 2, c || d);\nconst el = <X onClick={() => (e && f)} />;\n"
       "if (x instanceof Y) { require('z'); }\n",
       {"(anonymous)/1", "(anonymous)/1", "(anonymous)/2"}},
      {"a class member after a broken one", "a.ts", "class C { x: \n y = () => a ? 1 : 2; }\n", {"C::(anonymous)/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts f = read(c.path, c.source);
    EXPECT_EQ(testing::functions_text(f.functions), c.want);
    const std::string_view path = c.path;
    // This must pick the same grammar as read does for the path, or the two walks would compare
    // different trees.
    const syntax::Grammar g = path.ends_with(".tsx")  ? syntax::Grammar::tsx
                              : path.ends_with(".ts") ? syntax::Grammar::typescript
                                                      : syntax::Grammar::javascript;
    // All fields of the function facts are compared here, not just name and complexity as above.
    EXPECT_EQ(f.functions, testing::whole_walk_functions(g, c.source, functions::javascript_spec()));
  }
  // Past the depth limit the walk stops; the functions below it still count.
  std::string deep = "function f() {";
  for (int i = 0; i < 700; ++i) deep += "{";
  // The ternary belongs to the arrow function, so f stays at 1 and the arrow gets 2.
  deep += "g(() => a ? 1 : 2);";
  for (int i = 0; i < 700; ++i) deep += "}";
  deep += "}\n";
  EXPECT_EQ(testing::functions_text(read("d.js", deep).functions), (std::vector<std::string>{"f/1", "(anonymous)/2"}));
}

TEST(JavascriptRead, ReadFileGivesTheWholeFacts) {
  const Facts f = code::read_file("src/a.ts", "export class A { m(x) {} }");
  ASSERT_EQ(f.types.size(), 1u);
  // An untyped parameter counts towards the arity.
  EXPECT_EQ(f.arities[0].params, 1u);
}

}  // namespace
}  // namespace cv::arch::javascript
