"""What the comparisons of the readings' declarations with a language's own parser share.

The readings come from the cv-arch-read-tree program's declarations mode.
A declaration of the tool is matched by its key (path and name, and for a
type its scope) when the readings' lines for that key hold the tool's line;
each of the readings' spans matches once.
"""
import os
import subprocess
import sys
from collections import defaultdict

DEFAULT_TOOL = "build/release/libs/cv-arch/cv-arch-read-tree"


def options(argv):
    """FOLDER [READ_TREE] [--show=N]: the folder, the program and how many differences to print of each kind."""
    args = [x for x in argv if not x.startswith("--show")]
    show = 20
    for x in argv:
        if x.startswith("--show="):
            show = int(x.split("=", 1)[1])
    if not args:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} FOLDER [READ_TREE] [--show=N]")
    return os.path.realpath(args[0]), os.path.realpath(args[1]) if len(args) > 1 else DEFAULT_TOOL, show


def source_files(root, suffix, skip=()):
    """The files below root that end in suffix, relative to it, outside folders named in skip."""
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
                  if f.endswith(suffix) and not set(skip) & set(os.path.relpath(d, root).split(os.sep)))


def lister(tmp, name, text, files):
    """Writes a tool's lister program and the list of files it reads into tmp: their paths."""
    src, listing = os.path.join(tmp, name), os.path.join(tmp, "files")
    with open(src, "w") as f:
        f.write(text)
    with open(listing, "w") as f:
        f.write("\n".join(files) + "\n")
    return src, listing


def readings(root, tool, files):
    """The readings' types by (path, scope, name) and functions by (path, name), each a list of (first, last)
    lines, and how many "(anonymous)" functions (lambdas, closures, function literals) they list."""
    types, functions, anonymous = defaultdict(list), defaultdict(list), 0
    for i in range(0, len(files), 400):
        out = subprocess.run([tool, "declarations", *files[i:i + 400]], cwd=root, check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            p = line.split("\t")
            if p[0] == "type":
                types[(p[1], p[4], p[5])].append((int(p[2]), int(p[3])))
            elif p[4].endswith("(anonymous)"):
                anonymous += 1
            else:
                functions[(p[1], p[4])].append((int(p[2]), int(p[3])))
    return types, functions, anonymous


def match(theirs, mine):
    """theirs: key -> [(line, apart)], where apart marks a declaration left out of the count when the readings do
    not hold it. Gives (matched, total, apart, only theirs as (key, line), only mine as (key, span))."""
    matched = total = apart = 0
    only_theirs, only_mine = [], []
    for key in sorted(set(theirs) | set(mine)):
        spans = list(mine.get(key, []))
        for line, aside in sorted(theirs.get(key, [])):
            hit = next((s for s in spans if s[0] <= line <= s[1]), None)
            if aside and not hit:
                apart += 1
                continue
            total += 1
            if hit:
                matched += 1
                spans.remove(hit)
            else:
                only_theirs.append((key, line))
        only_mine += [(key, s) for s in spans]
    return matched, total, apart, only_theirs, only_mine


def report(kind, tool_name, result, apart_label, show):
    matched, total, apart, only_theirs, only_mine = result
    print(f"  {kind}s: matched {matched} of {total} ({100.0 * matched / max(1, total):.2f}%), only in the readings "
          f"{len(only_mine)}, only in {tool_name} {len(only_theirs)} (apart: {apart} {apart_label})")
    for d in only_mine[:show]:
        print("    only readings", *d)
    for d in only_theirs[:show]:
        print(f"    only {tool_name}", *d)
