#!/usr/bin/env python3
"""C and C++ types of the readings against universal-ctags.

  c_types.py [--tool READ_TREE] [--c-headers] [--show N] FILE_OR_FOLDER...

Every struct, union, enum and class with a body that ctags finds must be a
type of the readings whose lines hold ctags' line, named as ctags names it or
by a typedef ctags gives it ("typedef struct chain_s {...} chain;": the
readings name it chain). An anonymous one counts only when a typedef names
it. Types in a function's body (the readings record them for uses only) and
anonymous ones without a typedef are counted apart. The other way round, a
type of the readings that no ctags type matched is counted as only in the
readings. .c files are C, the others C++ unless --c-headers (a C project's
.h files).
"""
import argparse
import json
import os
import subprocess
from collections import Counter, defaultdict

EXT = {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"}

ap = argparse.ArgumentParser()
ap.add_argument("--tool", default="build/release/libs/cv-arch/cv-arch-read-tree")
ap.add_argument("--c-headers", action="store_true")
ap.add_argument("--show", type=int, default=40)
ap.add_argument("paths", nargs="+")
args = ap.parse_args()

files = []
for p in args.paths:
    if os.path.isdir(p):
        for d, _, names in os.walk(p):
            files += [os.path.join(d, n) for n in sorted(names) if os.path.splitext(n)[1] in EXT]
    else:
        files.append(p)
files.sort()

ours = defaultdict(list)
for i in range(0, len(files), 200):
    out = subprocess.run([args.tool, "declarations", *files[i:i + 200]], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "type":
            ours[parts[1]].append((int(parts[2]), int(parts[3]), parts[5]))


def language(path):
    ext = os.path.splitext(path)[1]
    return "C" if ext == ".c" or (ext == ".h" and args.c_headers) else "C++"


total, found, apart = Counter(), Counter(), Counter()
misses, extras = [], []
for f in files:
    lang = language(f)
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+nKZte", f"--language-force={lang}",
                          "--kinds-C=sugt", "--kinds-C++=csugt", "-f", "-", f], capture_output=True, text=True).stdout
    tags = [t for t in map(json.loads, out.splitlines()) if t.get("_type") == "tag"]
    anonymous, aliases = {}, defaultdict(set)
    for t in tags:
        if t["kind"] == "typedef" and ":" in t.get("typeref", ""):
            target = t["typeref"].split(":", 1)[1]
            aliases[target].add(t["name"])
            anonymous.setdefault(target, t["name"])
    matched = set()
    for t in tags:
        if t["kind"] not in ("struct", "union", "enum", "class"):
            continue
        if t.get("scopeKind") == "function":
            apart["in a function's body"] += 1
            continue
        name = t["name"]
        if name.startswith("__anon"):
            if name not in anonymous:
                apart["anonymous"] += 1
                continue
            name = anonymous[name]
        total[lang] += 1
        line = t["line"]
        at = [o for o in ours[f] if o[0] <= line <= o[1]]
        hit = [o for o in at if o[2] == name or o[2] in aliases[t["name"]]]
        if hit:
            found[lang] += 1
            matched.update(hit)
        else:
            misses.append(f"{f}:{line}: ctags {t['kind']} {name}, readings {[o[2] for o in at] or 'nothing'}")
    for o in ours[f]:
        if o not in matched:
            extras.append(f"{f}:{o[0]}-{o[1]}: readings type {o[2]}, no ctags type there")
for lang in ("C", "C++"):
    if total[lang]:
        print(f"{lang}: {found[lang]} of {total[lang]} ctags types found ({100.0 * found[lang] / total[lang]:.2f}%)")
print(f"only in the readings {len(extras)}; left out: {dict(apart)}")
for m in misses[:args.show] + extras[:args.show]:
    print("  " + m)
