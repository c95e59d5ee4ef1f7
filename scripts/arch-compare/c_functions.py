#!/usr/bin/env python3
"""C and C++ functions of the readings against universal-ctags.

  c_functions.py [--tool READ_TREE] [--show N] FILE_OR_FOLDER...

Every function definition ctags finds (kind "f", at the line of its name) must
be a function of the readings whose lines hold that line (a return type or a
template head may stand on lines of their own), named as in the source: the readings' name is the ctags name, or ends
with "::" and it (an in-class or out-of-line member), white space ignored; a
lambda (ctags' "__anon...") must be "(anonymous)". Prints the figures per file set and
the first misses.
"""
import argparse
import json
import os
import re
import subprocess
from collections import defaultdict

C_EXT = {".c"}
CPP_EXT = {".cc", ".cpp", ".cxx", ".c++", ".hpp", ".hh", ".hxx", ".h++", ".ipp", ".inl", ".tpp", ".txx", ".h"}

ap = argparse.ArgumentParser()
ap.add_argument("--tool", default="build/release/libs/cv-arch/cv-arch-read-tree")
ap.add_argument("--show", type=int, default=40)
ap.add_argument("paths", nargs="+")
args = ap.parse_args()

files = []
for p in args.paths:
    if os.path.isdir(p):
        for d, _, names in os.walk(p):
            files += [os.path.join(d, n) for n in sorted(names) if os.path.splitext(n)[1] in C_EXT | CPP_EXT]
    else:
        files.append(p)
files.sort()


def squash(s):
    return re.sub(r"\s+", "", s)


def ctags(path):
    lang = "C" if os.path.splitext(path)[1] in C_EXT else "C++"
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+nKZ", f"--language-force={lang}",
                          "--kinds-C=f", "--kinds-C++=f", "-f", "-", path], capture_output=True, text=True).stdout
    tags = []
    for line in out.splitlines():
        t = json.loads(line)
        if t.get("_type") == "tag" and t.get("kind") == "function":
            tags.append((t["line"], squash(t["name"])))
    return tags


ours = defaultdict(lambda: defaultdict(list))
for i in range(0, len(files), 200):
    out = subprocess.run([args.tool, "functions", *files[i:i + 200]], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        path, start, _end, name = line.split("\t")
        ours[path][int(start)].append((int(_end), squash(name)))

total = found = 0
misses = []
for f in files:
    for line, name in ctags(f):
        total += 1
        at = [(end, n) for start, fns in ours[f].items() if start <= line for end, n in fns if end >= line]
        want = "(anonymous)" if name.startswith("__anon") else name  # ctags' lambdas
        if any(n == want or n.endswith("::" + want) for _, n in at):
            found += 1
        else:
            misses.append(f"{f}:{line}: ctags {name!r}, readings {[n for _, n in at] or 'nothing'}")
print(f"{len(files)} files: {found} of {total} ctags functions found with their names "
      f"({100.0 * found / max(total, 1):.2f}%)")
for m in misses[:args.show]:
    print("  " + m)
