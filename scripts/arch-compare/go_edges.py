#!/usr/bin/env python3
"""Package edges of the readings against `go list`, on a Go source tree.

  go_edges.py GOROOT [READ_TREE]            the standard library and cmd
  go_edges.py --gopath GOPATH [READ_TREE]   every package under GOPATH/src

GOROOT is a Go installation (e.g. /usr/lib/go-1.19, whose src/go.mod is the
standard library's module); with --gopath the go program is the one on the
PATH or under /usr/lib/go-*/bin, run in GOPATH mode (Debian's golang-*-dev
packages install their sources under /usr/share/gocode/src). READ_TREE is the
cv-arch-read-tree program (default: build/release/libs/cv-arch/cv-arch-read-tree).

Every import go list reports for this machine's build is an edge; "C" is no
package, and edges into or out of vendor folders are left out (the readings
leave vendored code out). Prints, for the module graph's declared edges and
the code model's module edges, how many go list edges they hold and the edges
only in the readings, each with its cause: imports of other platforms, of cgo
or build tags (go list again with each GOOS/GOARCH, CGO_ENABLED and tags),
imports of test files (TestImports and XTestImports), packages go list was not
asked for; what none explains is printed edge by edge.
"""
import glob
import os
import subprocess
import sys

PLATFORMS = [("windows", "amd64"), ("darwin", "amd64"), ("darwin", "arm64"), ("plan9", "amd64"),
             ("freebsd", "amd64"), ("openbsd", "amd64"), ("netbsd", "amd64"), ("solaris", "amd64"),
             ("illumos", "amd64"), ("aix", "ppc64"), ("js", "wasm"), ("android", "arm64"), ("ios", "arm64"),
             ("dragonfly", "amd64"), ("linux", "386"), ("linux", "arm"), ("linux", "arm64"), ("linux", "s390x"),
             ("linux", "mips"), ("linux", "ppc64le"), ("linux", "riscv64"), ("linux", "loong64")]
TAGS = "-tags=boringcrypto,race,gofuzz,purego,math_big_pure_go,compiler_bootstrap,netgo,osusergo,timetzdata,appengine"

args = sys.argv[1:]
gopath = args[0] == "--gopath"
if gopath:
    args = args[1:]
    root = os.path.realpath(os.path.join(args[0], "src"))
    found = sorted(glob.glob("/usr/lib/go-*/bin/go"))
    go = found[-1] if found else "go"
    base_env = dict(os.environ, GO111MODULE="off", GOPATH=os.path.realpath(args[0]), GOFLAGS="")
    patterns, cwd = ["./..."], root
else:
    go = os.path.join(args[0], "bin", "go")
    src = os.path.realpath(os.path.join(args[0], "src"))
    root = os.path.dirname(src)  # the tree that is read, src/ inside it
    base_env = dict(os.environ, GOROOT=args[0], GOFLAGS="")
    patterns, cwd = ["std", "cmd"], src
tool = args[1] if len(args) > 1 else "build/release/libs/cv-arch/cv-arch-read-tree"
FORMAT = '{{.ImportPath}}\t{{.Dir}}\t{{join .Imports " "}}\t{{join .TestImports " "}} {{join .XTestImports " "}}'


def listing(env=None, flags=()):
    out = subprocess.run([go, "list", "-e", *flags, "-f", FORMAT, *patterns], cwd=cwd, capture_output=True,
                         text=True, env=dict(base_env, **(env or {}))).stdout
    rows = {}
    for line in out.splitlines():
        path, folder, imports, tests = line.split("\t")
        rows[path] = (os.path.relpath(os.path.realpath(folder), root), imports.split(), tests.split())
    return rows


base = listing()
folder_of = {p: row[0] for p, row in base.items()}


def edges(rows, which):
    out = set()
    for p, (_, imports, tests) in rows.items():
        for imp in imports if which == "imports" else tests:
            if imp != "C" and imp in folder_of and p in folder_of:
                e = ("go:" + folder_of[p], "go:" + folder_of[imp])
                if "vendor" not in e[0].split("/") and "vendor" not in e[1].split("/"):
                    out.add(e)
    return out


expected, tests = edges(base, "imports"), edges(base, "tests")
platforms, tagged = set(), set()
for goos, goarch in PLATFORMS:
    for cgo in ("0", "1"):
        rows = listing({"GOOS": goos, "GOARCH": goarch, "CGO_ENABLED": cgo})
        platforms |= edges(rows, "imports")
        tests |= edges(rows, "tests")
platforms |= edges(listing({"CGO_ENABLED": "0"}), "imports")
for env in ({}, {"GOEXPERIMENT": "boringcrypto", "CGO_ENABLED": "1"}):
    rows = listing(env, [TAGS])
    tagged |= edges(rows, "imports")
    tests |= edges(rows, "tests")
listed = {"go:" + f for f in folder_of.values()}

declared, code = set(), set()
for line in subprocess.run([tool, "graph", root], check=True, capture_output=True, text=True).stdout.splitlines():
    kind, a, b = line.split(" ")
    if "vendor" in a.split("/") or "vendor" in b.split("/"):
        continue
    if kind in ("declared", "code"):
        (declared if kind == "declared" else code).add((a, b))


def cause(e):
    if e[0] not in listed or e[1] not in listed:
        return "packages go list was not asked for (folders outside its patterns, not Go packages)"
    if e in platforms:
        return "other platforms or cgo"
    if e in tagged:
        return "build tags"
    if e in tests:
        return "test files"
    return None


for name, found in (("declared", declared), ("code", code)):
    only = sorted(found - expected)
    print(f"{name}: {len(found & expected)} of {len(expected)} go list edges "
          f"({100.0 * len(found & expected) / max(len(expected), 1):.2f}%); only in the readings {len(only)}")
    by_cause = {}
    for e in only:
        by_cause.setdefault(cause(e), []).append(e)
    for c in sorted(k for k in by_cause if k):
        print(f"  {c}: {len(by_cause[c])}")
    for e in by_cause.get(None, []):
        print(f"  unexplained: {e[0]} > {e[1]}")
    for e in sorted(expected - found):
        print(f"  only go list: {e[0]} > {e[1]}")
