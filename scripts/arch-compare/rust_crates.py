#!/usr/bin/env python3
"""Rust crates of the readings against cargo metadata, and functions against ctags.

  rust_crates.py FOLDER [READ_TREE] [--show=N]

FOLDER is a Cargo workspace (or one crate); crates of Debian's registry
(/usr/share/cargo/registry) make one when copied into a folder whose
Cargo.toml lists them as members and patches crates-io with each of them,
and CARGO_HOME's config names the registry as the directory source that
replaces crates-io.

Crates: `cargo metadata --offline --all-features` resolves the workspace,
optional dependencies too, as the readings declare them; a dependency of a
member that cargo resolves to another member is an edge, build
dependencies too, and one through dev-dependencies alone is counted apart
(the readings keep it as a test edge, which the graph mode does not print).
Where the registry lacks some crates (dev-dependencies, optional ones),
cargo resolves a copy whose manifests leave each such crate out. The
readings' edges are the declared edges of READ_TREE's graph mode (the
cv-arch-read-tree program, default
build/release/libs/cv-arch/cv-arch-read-tree), by the folder of each
member's Cargo.toml.

Functions: universal-ctags' functions and methods of every .rs file against
the readings' declarations mode. A function is matched by (path, name) when
the readings' lines hold ctags' line; a method is named "Owner::name" after
the type of its impl block or its trait, as the readings name it. Closures,
which the readings list as "(anonymous)", are counted apart, and so are
functions ctags finds inside a function body that the readings do not
list, test functions (after an attribute ending in
"test]" or inside a module under #[cfg(test)]), which the readings leave
out, and signatures without a body (extern blocks, trait declarations),
which are no function items.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

import compare

root, tool, show = compare.options(sys.argv[1:])

# --- crates ---------------------------------------------------------------
def metadata(folder, *flags):
    run = subprocess.run(["cargo", "metadata", "--offline", "--format-version", "1", *flags], cwd=folder,
                         capture_output=True, text=True)
    return json.loads(run.stdout) if run.returncode == 0 else None


def resolvable(folder):
    """A copy of the workspace where cargo resolves: each dependency Debian's registry lacks (dev-dependencies and
    optional ones, such as rustc-std-workspace-core) is taken out of the manifests, with the features that name it,
    until cargo finds every crate left. Gives the copy's metadata and the crates taken out."""
    tmp = tempfile.mkdtemp()
    copy = os.path.join(tmp, "w")
    shutil.copytree(folder, copy, symlinks=True, ignore=shutil.ignore_patterns("target"))
    manifests = [os.path.join(d, "Cargo.toml") for d, _, fs in os.walk(copy) if "Cargo.toml" in fs]
    dropped = []
    for _ in range(50):
        run = subprocess.run(["cargo", "metadata", "--offline", "--all-features", "--format-version", "1"], cwd=copy,
                             capture_output=True, text=True)
        if run.returncode == 0:
            shutil.rmtree(tmp)
            return json.loads(run.stdout), dropped
        missing = re.search(r"no matching package named `([^`]+)`|searched package name: `([^`]+)`", run.stderr)
        if not missing:
            break
        crate = missing.group(1) or missing.group(2)
        dropped.append(crate)
        for path in manifests:
            text = open(path).read()
            names = set()

            def drop(m):
                name, body = m.group(1), m.group(2)
                if name == crate or re.search(r'(?m)^package\s*=\s*"%s"' % re.escape(crate), body):
                    names.add(name)
                    return ""
                return m.group(0)
            text = re.sub(r"(?ms)^\[(?:target\.[^\]]*\.)?(?:dev-|build-)?dependencies\.([^\]]+)\]\n(.*?)(?=^\[|\Z)",
                          drop, text)
            for name in names:  # the features that name it
                text = re.sub(r'"(?:dep:)?%s(?:\?)?(?:/[^"]*)?",?\s*' % re.escape(name), "", text)
            open(path, "w").write(text)
    shutil.rmtree(tmp)
    return None, dropped


plain = metadata(root, "--no-deps")
folder = {}
for p in plain["packages"]:
    folder[p["id"]] = "cargo:" + os.path.relpath(os.path.dirname(os.path.realpath(p["manifest_path"])), root)
by_name = {p["name"]: folder[p["id"]] for p in plain["packages"]}
expected, kinds = set(), defaultdict(set)
full, dropped = metadata(root, "--all-features"), []
how = "cargo metadata"
if full is None:
    full, dropped = resolvable(root)
    how = "cargo metadata (without the crates the registry lacks: %s)" % ", ".join(dropped)
if full:
    ids = {p["id"]: p for p in full["packages"]}
    members = {i: by_name.get(ids[i]["name"]) for i in full["workspace_members"]}
    for node in full["resolve"]["nodes"]:
        if node["id"] not in members:
            continue
        for d in node["deps"]:
            if d["pkg"] in members and d["pkg"] != node["id"]:
                e = (members[node["id"]], members[d["pkg"]])
                expected.add(e)
                kinds[e] |= {k["kind"] or "normal" for k in d["dep_kinds"]}
# Dev-dependencies are the readings' test edges, which the graph mode does not print.
dev_only = {e for e in expected if kinds[e] == {"dev"}}
expected -= dev_only
declared = set()
for line in subprocess.run([tool, "graph", root], check=True, capture_output=True, text=True).stdout.splitlines():
    kind, a, b = line.split(" ")
    if kind == "declared":
        declared.add((a, b))
print(f"{root}: {len(plain['packages'])} crates")
print(f"  crate edges: {len(declared & expected)} of {len(expected)} {how} edges "
      f"({100.0 * len(declared & expected) / max(1, len(expected)):.2f}%); only in the readings {len(declared - expected)}; "
      f"apart: {len(dev_only)} dev-dependency edges (the readings' test edges)")
for e in sorted(declared - expected):
    print("    only readings", *e)
for e in sorted(expected - declared):
    print("    only cargo", *e, sorted(kinds[e]))

# --- functions ------------------------------------------------------------
files = compare.source_files(root, ".rs", skip=("target", "debian"))
theirs, tests, bodiless = defaultdict(list), 0, 0
nested_at = set()  # functions ctags finds inside a function body
texts = {}


def lines_of(path):
    if path not in texts:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read().split("\n")
    return texts[path]


def attributes_before(lines, at):
    """The attributes standing before line `at` (0-based), comments and blank lines passed over."""
    out, i = [], at - 1
    while i >= 0:
        t = lines[i].strip()
        if t.startswith("#[") or t.startswith("#!["):
            out.append(t.replace(" ", ""))
        elif t and not t.startswith("//"):
            break
        i -= 1
    return out


def test_ranges(path):
    """The lines of modules under #[cfg(test)], by brace count."""
    key = ("ranges", path)
    if key in texts:
        return texts[key]
    lines, ranges = lines_of(path), []
    for i, t in enumerate(lines):
        if re.match(r"\s*(pub(\([^)]*\))?\s+)?mod\s+\w+\s*\{", t) and any(
                "cfg(test)" in a for a in attributes_before(lines, i)):
            ranges.append((i + 1, block_end(lines, i)))
    texts[key] = ranges
    return ranges


def block_end(lines, i):
    """The line (1-based) where the braces opened from line i (0-based) close."""
    depth, opened = 0, False
    for j in range(i, len(lines)):
        t = lines[j].split("//")[0]
        depth += t.count("{") - t.count("}")
        opened = opened or "{" in t
        if opened and depth <= 0:
            return j + 1
    return len(lines)


def test_functions(path):
    """The lines of functions after an attribute ending in "test]"."""
    key = ("tests", path)
    if key not in texts:
        lines = lines_of(path)
        texts[key] = [(i + 1, block_end(lines, i)) for i, t in enumerate(lines)
                      if re.match(r"\s*(pub(\([^)]*\))?\s+)?(async\s+)?(unsafe\s+)?fn\s", t) and
                      any(a.endswith("test]") or "cfg(test)" in a for a in attributes_before(lines, i))]
    return texts[key]


def is_test(path, line):
    return any(a <= line <= b for a, b in test_ranges(path) + test_functions(path))


def has_body(path, line):
    lines, depth = lines_of(path), 0
    for t in lines[line - 1:line + 40]:
        for c in t.split("//")[0]:
            if c in "([<":
                depth += 1
            elif c in ")]>" and depth > 0:
                depth -= 1
            elif c == "{" and depth == 0:
                return True
            elif c == ";" and depth == 0:
                return False
    return True
tags = subprocess.run(["ctags", "--output-format=json", "--fields=+nKsZ", "--languages=Rust", "-f", "-", *files],
                      cwd=root, check=True, capture_output=True, text=True).stdout
for line in tags.splitlines():
    t = json.loads(line)
    if t.get("_type") != "tag" or t["kind"] not in ("function", "method"):
        continue
    if is_test(t["path"], t["line"]):
        tests += 1
        continue
    if not has_body(t["path"], t["line"]):
        bodiless += 1
        continue
    name = t["name"]
    if t.get("scopeKind") in ("function", "method"):
        nested_at.add((t["path"], t["line"]))
    if t.get("scopeKind") in ("implementation", "interface"):
        owner = t["scope"].split("::")[-1]
        name = owner + "::" + name
    theirs[(t["path"], name)].append(t["line"])

_, mine, closures = compare.readings(root, tool, files)
matched, total, _, only_theirs, only_mine = compare.match({k: [(line, False) for line in v] for k, v in theirs.items()},
                                                          mine)

def last(name):
    return name.rsplit("::", 1)[-1]


# A difference of names alone: the same function at the same line, named
# otherwise by the two sides. ctags loses the owner of an impl's methods
# where the impl's header holds a where clause, a macro or a long generic
# list, and names a method of a module's impl by the module.
by_place = defaultdict(list)
for i, ((path, name), span) in enumerate(only_mine):
    by_place[(path, last(name))].append(i)
renamed, used = [], set()
for (path, name), line in only_theirs:
    i = next((i for i in by_place.get((path, last(name)), []) if i not in used and
              only_mine[i][1][0] <= line <= only_mine[i][1][1]), None)
    if i is not None:
        used.add(i)
        renamed.append(((path, name), only_mine[i][0][1], line))
only_theirs = [d for d in only_theirs if d[0] not in {r[0] for r in renamed} or
               not any(r[0] == d[0] and r[2] == d[1] for r in renamed)]
only_mine = [d for i, d in enumerate(only_mine) if i not in used]
nested = sum(1 for (path, _), line in only_theirs if (path, line) in nested_at)
only_theirs = [d for d in only_theirs if (d[0][0], d[1]) not in nested_at]
total -= nested
ownerless = sum(1 for (_, name), _, _ in renamed if "::" not in name)
print(f"  functions ({len(files)} files): matched {matched + len(renamed)} of {total} "
      f"({100.0 * (matched + len(renamed)) / max(1, total):.2f}%), {len(renamed)} of them named otherwise by ctags "
      f"({ownerless} without their impl's owner); only in the readings {len(only_mine)}, only in ctags "
      f"{len(only_theirs)} (apart: {nested} inside a function body, {tests} test functions, {bodiless} signatures "
      f"without a body, {closures} closures of the readings)")
for (path, name), mine_name, line in [r for r in renamed if "::" in r[0][1]][:show]:
    print("    named otherwise", path, line, "ctags", name, "readings", mine_name)
for d in only_mine[:show]:
    print("    only readings", *d)
for d in only_theirs[:show]:
    print("    only ctags", *d)
