#!/usr/bin/env python3
"""TypeScript and JavaScript declarations of the readings against the
TypeScript compiler's own parser (ts_declarations.mjs).

  ts_compare.py [--tool READ_TREE] [--show N] [--misses FILE] FILE_OR_FOLDER...

Types: every class, interface, enum and type alias the compiler finds must be
a type of the readings with the same scope and name whose lines hold the
compiler's line. Functions: every named function with a body the compiler
finds must be a function of the readings with exactly the same name (string
names with their quotes and blanks, "Owner::" before a method of a named
class) whose lines hold the compiler's line. Functions the readings name
"(anonymous)" are left out (the compiler's side lists only named ones).
Prints the figures and every difference, for reading one by one: the
compiler's parser is the language's own, so a difference is the readings'
fault unless the readings' rules name it otherwise.
"""
import argparse
import os
import re
import subprocess
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
EXT = re.compile(r"\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$")

ap = argparse.ArgumentParser()
ap.add_argument("--tool", default="build/release/libs/cv-arch/cv-arch-read-tree")
ap.add_argument("--show", type=int, default=40)
ap.add_argument("--misses", help="write every difference to this file")
ap.add_argument("paths", nargs="+")
args = ap.parse_args()

files = []
for p in args.paths:
    if os.path.isdir(p):
        for d, dirs, names in os.walk(p):
            dirs[:] = sorted(n for n in dirs if n != "node_modules" and not n.startswith("."))
            files += [os.path.join(d, n) for n in sorted(names) if EXT.search(n)]
    else:
        files.append(p)


def rows(cmd):
    out = []
    for i in range(0, len(files), 200):
        out += subprocess.run(cmd + files[i:i + 200], check=True, capture_output=True, text=True).stdout.splitlines()
    return [r.split("\t") for r in out]


tool_types, tool_functions = defaultdict(list), defaultdict(list)
for f in rows(["node", os.path.join(HERE, "ts_declarations.mjs")]):
    if f[0] == "type":
        tool_types[f[1]].append((f[3], f[4], int(f[2])))
    else:
        tool_functions[f[1]].append((f[3], int(f[2])))
ours_types, ours_functions = defaultdict(list), defaultdict(list)
for f in rows([args.tool, "declarations"]):
    if f[0] == "type":
        ours_types[f[1]].append((f[4], f[5], int(f[2]), int(f[3])))
    elif not f[4].endswith("(anonymous)"):
        ours_functions[f[1]].append((f[4], int(f[2]), int(f[3])))

figures = {"types": Counter(), "functions": Counter()}
misses = []


def pair(what, theirs, ours):
    """theirs: (name, line, text) of the compiler; ours: (name, first, last, text) of the readings."""
    free = list(ours)
    for name, line, text in theirs:
        hit = next((o for o in free if o[0] == name and o[1] <= line <= o[2]), None)
        if hit:
            free.remove(hit)
            figures[what]["matched"] += 1
            if what == "functions" and name.split("::")[-1][:1] in "\"'":
                figures[what]["string-named among the matched"] += 1
        else:
            figures[what]["only in the compiler"] += 1
            misses.append(f"only in the compiler: {what[:-1]} {text}")
    for o in free:
        figures[what]["only in the readings"] += 1
        misses.append(f"only in the readings: {what[:-1]} {o[3]}")


def dotted(scope, name):
    return f"{scope}.{name}" if scope else name


for path in files:
    pair("types", [((s, n), line, f"{path}:{line} {dotted(s, n)}") for s, n, line in tool_types[path]],
         [((s, n), a, b, f"{path}:{a} {dotted(s, n)}") for s, n, a, b in ours_types[path]])
    pair("functions", [(n, line, f"{path}:{line} {n}") for n, line in tool_functions[path]],
         [(n, a, b, f"{path}:{a} {n}") for n, a, b in ours_functions[path]])

print(f"{len(files)} files")
for what, c in figures.items():
    tool = c["matched"] + c["only in the compiler"]
    share = 100.0 * c["matched"] / tool if tool else 100.0
    extra = f", string-named {c['string-named among the matched']}" if what == "functions" else ""
    print(f"{what}: matched {c['matched']}, only in the readings {c['only in the readings']}, only in the compiler "
          f"{c['only in the compiler']} ({share:.2f}% of the compiler's found{extra})")
for m in misses[:args.show]:
    print(m)
if args.misses:
    with open(args.misses, "w") as f:
        f.write("\n".join(misses) + ("\n" if misses else ""))
