#!/usr/bin/env python3
"""Java types and methods of the readings against the JDK's own parser.

  java_declarations.py FOLDER [READ_TREE] [--show N]

Every .java file below FOLDER is parsed by javac's tree API (com.sun.source,
through a small program run by the JDK's source launcher; parsing only, so
no class path is needed) and read by READ_TREE (the cv-arch-read-tree
program, default build/release/libs/cv-arch/cv-arch-read-tree) in its
declarations mode.

A type is matched by (path, name, scope: the package, then the enclosing
types) when the readings' lines hold the line of javac's name position; a
method or constructor by (path, "Owner::name" with the innermost type as
owner) the same way. A method of an anonymous class is owned by the name of
the class it makes as written (new Map.Entry<K, V>() { ... } gives
"Map.Entry"). Lambdas,
which the readings list as "(anonymous)" functions, are counted apart, and
so are types javac finds inside a method body or an initialiser, which the
readings record for uses only, and annotation type elements, which the
readings keep as members of their type and outside their function kinds.
Prints the figures and the differences.
"""
import os
import subprocess
import sys
import tempfile
from collections import defaultdict

import compare

LISTER = r'''
import com.sun.source.tree.*;
import com.sun.source.util.*;
import javax.tools.*;
import java.io.*;
import java.nio.file.*;
import java.util.*;

public class Lister {
  public static void main(String[] a) throws Exception {
    JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
    StandardJavaFileManager fm = javac.getStandardFileManager(null, null, java.nio.charset.StandardCharsets.UTF_8);
    List<String> paths = Files.readAllLines(Paths.get(a[0]));
    PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false, "UTF-8");
    for (String path : paths) {
      JavacTask task = (JavacTask) javac.getTask(null, fm, d -> {}, List.of("-proc:none"), null,
          fm.getJavaFileObjects(path));
      for (CompilationUnitTree unit : task.parse()) {
        LineMap lines = unit.getLineMap();
        String pkg = unit.getPackageName() == null ? "" : unit.getPackageName().toString();
        new TreePathScanner<Void, Void>() {
          Deque<String> owners = new ArrayDeque<>();
          Deque<Boolean> annotations = new ArrayDeque<>();
          Deque<String> scopes = new ArrayDeque<>();
          int inBody = 0;
          long line(Tree t) { return lines.getLineNumber(((com.sun.tools.javac.tree.JCTree) t).pos); }
          @Override public Void visitClass(ClassTree c, Void v) {
            String name = c.getSimpleName().toString();
            if (name.isEmpty()) return super.visitClass(c, v);  // anonymous: its NewClass names the owner
            String scope = scopes.isEmpty() ? pkg : scopes.peek();
            out.println("type\t" + path + "\t" + line(c) + "\t" + scope + "\t" + name + "\t" + (inBody > 0 ? "local" : ""));
            owners.push(name);
            annotations.push(c.getKind() == Tree.Kind.ANNOTATION_TYPE);
            scopes.push(scope.isEmpty() ? name : scope + "." + name);
            int saved = inBody;
            inBody = 0;
            super.visitClass(c, v);
            inBody = saved;
            scopes.pop();
            annotations.pop();
            owners.pop();
            return null;
          }
          @Override public Void visitNewClass(NewClassTree c, Void v) {
            if (c.getClassBody() == null) return super.visitNewClass(c, v);
            Tree id = c.getIdentifier();
            if (id instanceof ParameterizedTypeTree) id = ((ParameterizedTypeTree) id).getType();
            String name = id.toString();  // as written: "Map.Entry"
            scan(c.getEnclosingExpression(), v);
            scan(c.getArguments(), v);
            owners.push(name);
            annotations.push(false);
            int saved = inBody;
            inBody = 0;
            scan(c.getClassBody().getMembers(), v);
            inBody = saved;
            annotations.pop();
            owners.pop();
            return null;
          }
          @Override public Void visitMethod(MethodTree m, Void v) {
            String owner = owners.isEmpty() ? "" : owners.peek();
            String name = m.getName().toString();
            if (name.equals("<init>")) name = owner;
            out.println("function\t" + path + "\t" + line(m) + "\t" + (owner.isEmpty() ? "" : owner + "::") + name + "\t" + (inBody > 0 ? "local" : annotations.peek() ? "element" : ""));
            inBody++;
            super.visitMethod(m, v);
            inBody--;
            return null;
          }
          @Override public Void visitBlock(BlockTree b, Void v) {
            // An initialiser block of a class body holds local types too.
            inBody++;
            super.visitBlock(b, v);
            inBody--;
            return null;
          }
          @Override public Void visitVariable(VariableTree t, Void v) {
            inBody++;
            super.visitVariable(t, v);
            inBody--;
            return null;
          }
        }.scan(unit, null);
      }
    }
    out.flush();
  }
}
'''

root, tool, show = compare.options(sys.argv[1:])
files = compare.source_files(root, ".java")

with tempfile.TemporaryDirectory() as tmp:
    src, listing = compare.lister(tmp, "Lister.java", LISTER, files)
    jdk = subprocess.run(["java", "--add-exports", "jdk.compiler/com.sun.tools.javac.tree=ALL-UNNAMED", src, listing],
                         cwd=root, capture_output=True, text=True)
    if jdk.returncode:
        sys.exit(jdk.stderr)

theirs = {"type": defaultdict(list), "function": defaultdict(list)}
elements = 0  # annotation type elements: members of their type, no function kind of the readings
for row in jdk.stdout.splitlines():
    p = row.split("\t")
    if p[-1] == "element":
        elements += 1
        continue
    key = (p[1], p[3], p[4]) if p[0] == "type" else (p[1], p[3])
    theirs[p[0]][key].append((int(p[2]), p[-1] == "local"))

types, functions, lambdas = compare.readings(root, tool, files)
print(f"{root}: {len(files)} files; lambdas the readings list as functions: {lambdas}; annotation elements "
      f"javac lists as methods, which the readings keep as members of their type only: {elements}")
for kind, mine in (("type", types), ("function", functions)):
    compare.report(kind, "javac", compare.match(theirs[kind], mine), "inside a method body or initialiser", show)
