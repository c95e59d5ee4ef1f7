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
Prints the figures and the differences, for reading one by one: the
compiler's parser is the language's own, so a difference is the readings'
fault unless the readings' rules name it otherwise. The readings' side, the
matching by lines and the report are those of compare.py.
"""
import argparse
import os
import re
import subprocess
from collections import defaultdict

import compare

HERE = os.path.dirname(os.path.abspath(__file__))
EXT = re.compile(r"\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$")

ap = argparse.ArgumentParser()
ap.add_argument("--tool", default=compare.DEFAULT_TOOL)
ap.add_argument("--show", type=int, default=40)
ap.add_argument("--misses", help="write every difference to this file")
ap.add_argument("paths", nargs="+")
args = ap.parse_args()

paths = [os.path.realpath(p) for p in args.paths]
root = os.path.commonpath(paths)
root = root if os.path.isdir(root) else os.path.dirname(root)
files = []
for p in paths:
    if os.path.isdir(p):
        for d, dirs, names in os.walk(p):
            dirs[:] = sorted(n for n in dirs if n != "node_modules" and not n.startswith("."))
            files += [os.path.relpath(os.path.join(d, n), root) for n in sorted(names) if EXT.search(n)]
    else:
        files.append(os.path.relpath(p, root))

types, functions, anonymous = compare.readings(root, os.path.realpath(args.tool), files)
theirs = {"type": defaultdict(list), "function": defaultdict(list)}
for i in range(0, len(files), 400):
    out = subprocess.run(["node", os.path.join(HERE, "ts_declarations.mjs"), *files[i:i + 400]], cwd=root, check=True,
                         capture_output=True, text=True).stdout
    for f in out.splitlines():
        f = f.split("\t")
        key = (f[1], f[3], f[4]) if f[0] == "type" else (f[1], f[3])
        theirs[f[0]][key].append((int(f[2]), False))


def string_named(found):
    return {k: v for k, v in found.items() if k[-1].split("::")[-1][:1] in "\"'"}


print(f"{root}: {len(files)} files; functions the readings name (anonymous), left out: {anonymous}")
misses = []
for kind, mine in (("type", types), ("function", functions)):
    result = compare.match(theirs[kind], mine)
    compare.report(kind, "the compiler", result, "set aside", args.show)
    misses += [f"only readings {kind} {k} {span}" for k, span in result[4]]
    misses += [f"only the compiler {kind} {k} {line}" for k, line in result[3]]
quoted = compare.match(string_named(theirs["function"]), string_named(functions))
print(f"  string-named functions: matched {quoted[0]} of {quoted[1]}")
if args.misses:
    with open(args.misses, "w") as f:
        f.write("".join(m + "\n" for m in misses))
