#!/usr/bin/env python3
"""The npm workspace's package dependencies of the readings against the
package.json files themselves.

  npm_edges.py [--tool READ_TREE] FOLDER

FOLDER holds a workspace (a package.json with "workspaces", or a
pnpm-workspace.yaml). For each member package that `cv-arch-read-tree modules`
finds, the dependencies its package.json names on other members: those of
"dependencies", "peerDependencies" and "optionalDependencies" (an optional
peer, marked so in "peerDependenciesMeta", left out) must be the graph's
declared edges, those of "devDependencies" its test edges. Then every module
edge the code makes must stand among them: a use of a member named only in
devDependencies is a declared one (its tests and tools make it). Prints the
figures and each difference.
"""
import argparse
import json
import os
import subprocess

ap = argparse.ArgumentParser()
ap.add_argument("--tool", default="build/release/libs/cv-arch/cv-arch-read-tree")
ap.add_argument("root")
args = ap.parse_args()


def run(mode):
    return subprocess.run([args.tool, mode, args.root], check=True, capture_output=True, text=True).stdout.splitlines()


members = {}  # module id -> package name
for line in run("modules"):
    kind, *rest = line.split(" ")
    if kind == "module" and rest[0].startswith("npm:"):
        members[rest[0]] = rest[2]
by_name = {name: mid for mid, name in members.items()}

want = {"declared": set(), "test": set()}
for mid in members:
    with open(os.path.join(args.root, mid[len("npm:"):], "package.json"), encoding="utf-8") as f:
        pkg = json.load(f)
    meta = pkg.get("peerDependenciesMeta") if isinstance(pkg.get("peerDependenciesMeta"), dict) else {}
    for section in ("dependencies", "peerDependencies", "optionalDependencies", "devDependencies"):
        deps = pkg.get(section)
        if not isinstance(deps, dict):
            continue
        for name in deps:
            if name not in by_name:
                continue
            if section == "peerDependencies" and isinstance(meta.get(name), dict) and meta[name].get("optional") is True:
                continue
            want["test" if section == "devDependencies" else "declared"].add((mid, by_name[name]))

got = {"declared": set(), "test": set(), "code": set()}
for line in run("graph"):
    kind, a, b = line.split(" ")
    if a in members and b in members:
        got[kind].add((a, b))

print(f"{len(members)} workspace packages")
for kind in ("declared", "test"):
    matched, only_ours, only_json = got[kind] & want[kind], got[kind] - want[kind], want[kind] - got[kind]
    name = "declared edges" if kind == "declared" else "test edges (devDependencies)"
    share = 100.0 * len(matched) / len(want[kind]) if want[kind] else 100.0
    print(f"{name}: matched {len(matched)}, only in the readings {len(only_ours)}, only in package.json "
          f"{len(only_json)} ({share:.2f}%)")
    for e in sorted(only_ours):
        print(f"  only in the readings: {kind} {e[0]} -> {e[1]}")
    for e in sorted(only_json):
        print(f"  only in package.json: {kind} {e[0]} -> {e[1]}")
allowed = want["declared"] | want["test"]
dev_only = got["code"] & (want["test"] - want["declared"])
undeclared = got["code"] - allowed
print(f"code edges: {len(got['code'])}, declared {len(got['code'] - undeclared)} "
      f"(through devDependencies alone {len(dev_only)}), undeclared {len(undeclared)}")
for e in sorted(undeclared):
    print(f"  undeclared use: {e[0]} -> {e[1]}")
