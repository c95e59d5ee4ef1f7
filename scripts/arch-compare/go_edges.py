#!/usr/bin/env python3
"""Package edges of the readings against `go list -json`, on a Go source tree.

  go_edges.py GOROOT [READ_TREE]

GOROOT is a Go installation (e.g. /usr/lib/go-1.19, whose src/go.mod is the
standard library's module); READ_TREE the cv-arch-read-tree program (default:
build/release/libs/cv-arch/cv-arch-read-tree). Every import go list reports
for std and cmd (build constraints of this machine) is an edge; "C" is no
package and is left out. Prints how many of them the module graph declares and
how many the code model links, overall and per kind of edge; edges into
vendor folders are counted apart (the readings leave vendored code out).
"""
import json
import os
import subprocess
import sys
from collections import Counter

goroot = sys.argv[1]
tool = sys.argv[2] if len(sys.argv) > 2 else "build/release/libs/cv-arch/cv-arch-read-tree"
go = os.path.join(goroot, "bin", "go")
src = os.path.realpath(os.path.join(goroot, "src"))
root = os.path.dirname(src)  # the tree that is read, src/ inside it

raw = subprocess.run([go, "list", "-e", "-json", "std", "cmd"], cwd=src, check=True,
                     capture_output=True, text=True, env=dict(os.environ, GOROOT=goroot, GOFLAGS="")).stdout
packages, dec, i = [], json.JSONDecoder(), 0
while i < len(raw):
    while i < len(raw) and raw[i].isspace():
        i += 1
    if i < len(raw):
        obj, i = dec.raw_decode(raw, i)
        packages.append(obj)

folder_of = {p["ImportPath"]: os.path.relpath(os.path.realpath(p["Dir"]), root) for p in packages}
expected = set()
for p in packages:
    for imp in p.get("Imports", []):
        if imp != "C" and imp in folder_of:
            expected.add(("go:" + folder_of[p["ImportPath"]], "go:" + folder_of[imp]))

declared, code = set(), set()
for line in subprocess.run([tool, "graph", root], check=True, capture_output=True, text=True).stdout.splitlines():
    kind, a, b = line.split(" ")
    (declared if kind == "declared" else code).add((a, b))


def kind_of(edge):
    def side(m):
        return "vendor" if "/vendor/" in m else ("cmd" if m.startswith("go:src/cmd/") else "std")
    return side(edge[0]) + ">" + side(edge[1])


def report(name, found):
    total, hit = Counter(), Counter()
    for e in expected:
        total[kind_of(e)] += 1
        hit[kind_of(e)] += e in found
    outside = [e for e in expected if "vendor" not in kind_of(e)]
    n_hit = sum(e in found for e in outside)
    print(f"{name}: {sum(hit.values())} of {len(expected)} go list edges "
          f"({100.0 * sum(hit.values()) / len(expected):.1f}%); outside vendor folders "
          f"{n_hit} of {len(outside)} ({100.0 * n_hit / len(outside):.1f}%)")
    for k in sorted(total):
        print(f"  {k}: {hit[k]} of {total[k]}")
    return found - expected


extra = report("declared", declared)
print(f"  declared edges go list does not report (other platforms' files, cgo, build tags): {len(extra)}")
report("code", code)
