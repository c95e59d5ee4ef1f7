#!/usr/bin/env python3
"""Go functions and types of the readings against Go's own parser (go/ast).

  go_declarations.py FOLDER [READ_TREE] [--show=N]

Every .go file below FOLDER (test files and files a build leaves out too) is
parsed by go/parser, through a small program that `go run` builds (the go
program on the PATH or under /usr/lib/go-*/bin), and read by READ_TREE (the
cv-arch-read-tree program, default
build/release/libs/cv-arch/cv-arch-read-tree) in its declarations mode.

A type is matched by (path, package, name) when the readings' lines hold the
line of its name in the type spec; a function by (path, name) the same way,
a method named "Receiver::name" after its receiver's base type (pointer and
type parameters left off). Function literals, which the readings list as
"(anonymous)" functions, are counted apart, and so are types declared inside
a function body, which the readings record for uses only. Files go/parser
cannot parse are counted and left out. Prints the figures and the
differences.
"""
import glob
import os
import subprocess
import sys
import tempfile
from collections import defaultdict

import compare

LISTER = r'''
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/parser"
	"go/token"
	"os"
)

func base(e ast.Expr) string {
	for {
		switch t := e.(type) {
		case *ast.StarExpr:
			e = t.X
		case *ast.ParenExpr:
			e = t.X
		case *ast.IndexExpr:
			e = t.X
		case *ast.IndexListExpr:
			e = t.X
		case *ast.Ident:
			return t.Name
		default:
			return ""
		}
	}
}

func main() {
	in, _ := os.Open(os.Args[1])
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	lines := bufio.NewScanner(in)
	for lines.Scan() {
		path := lines.Text()
		fset := token.NewFileSet()
		f, err := parser.ParseFile(fset, path, nil, parser.SkipObjectResolution)
		if err != nil {
			fmt.Fprintf(out, "failed\t%s\n", path)
			continue
		}
		pkg := f.Name.Name
		for _, d := range f.Decls {
			switch d := d.(type) {
			case *ast.GenDecl:
				for _, s := range d.Specs {
					if ts, ok := s.(*ast.TypeSpec); ok {
						fmt.Fprintf(out, "type\t%s\t%d\t%s\t%s\t\n", path, fset.Position(ts.Name.Pos()).Line, pkg, ts.Name.Name)
					}
				}
			case *ast.FuncDecl:
				name := d.Name.Name
				if d.Recv != nil && len(d.Recv.List) > 0 {
					name = base(d.Recv.List[0].Type) + "::" + name
				}
				fmt.Fprintf(out, "function\t%s\t%d\t%s\t\n", path, fset.Position(d.Pos()).Line, name)
				if d.Body != nil {
					ast.Inspect(d.Body, func(n ast.Node) bool {
						if ts, ok := n.(*ast.TypeSpec); ok {
							fmt.Fprintf(out, "type\t%s\t%d\t%s\t%s\tlocal\n", path, fset.Position(ts.Name.Pos()).Line, pkg, ts.Name.Name)
						}
						return true
					})
				}
			}
		}
	}
}
'''

root, tool, show = compare.options(sys.argv[1:])
files = compare.source_files(root, ".go")
found = sorted(glob.glob("/usr/lib/go-*/bin/go"))
go = found[-1] if found else "go"

with tempfile.TemporaryDirectory() as tmp:
    src, listing = compare.lister(tmp, "lister.go", LISTER, files)
    run = subprocess.run([go, "run", src, listing], cwd=root, capture_output=True, text=True,
                         env=dict(os.environ, GO111MODULE="off", GOFLAGS="", GOCACHE=os.path.join(tmp, "cache")))
    if run.returncode:
        sys.exit(run.stderr)

theirs = {"type": defaultdict(list), "function": defaultdict(list)}
failed = set()
for row in run.stdout.splitlines():
    p = row.split("\t")
    if p[0] == "failed":
        failed.add(p[1])
        continue
    key = (p[1], p[3], p[4]) if p[0] == "type" else (p[1], p[3])
    theirs[p[0]][key].append((int(p[2]), p[-1] == "local"))

types, functions, literals = compare.readings(root, tool, [f for f in files if f not in failed])
print(f"{root}: {len(files)} files ({len(failed)} that go/parser cannot parse); function literals the readings "
      f"list as functions: {literals}")
for kind, mine in (("type", types), ("function", functions)):
    compare.report(kind, "go/ast", compare.match(theirs[kind], mine), "inside a function body", show)
