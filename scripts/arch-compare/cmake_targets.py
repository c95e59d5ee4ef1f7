#!/usr/bin/env python3
"""CMake targets and their sources in the readings against CMake's file API.

  cmake_targets.py SOURCE_DIR [READ_TREE] [-- CMAKE_ARGS...]

Configures SOURCE_DIR in a temporary build folder with a codemodel-v2 query
(the build folder is deleted afterwards), and compares every (target, source
file) pair CMake reports for the files it compiles (sources in SOURCE_DIR,
generated files and headers left out) with the targets the readings list
each compiled source for (cv-arch-read-tree modules: "claim" lines, else the file's one
module), a target matched by name. Then each header of the tree under an
include folder that a library target compiles with: the readings' module of
the header should be one of those libraries. Prints the pairs matched, only
in the readings and only in CMake, the headers, and the libraries the
readings class as tests.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SOURCES = (".c", ".cc", ".cpp", ".cxx", ".c++", ".C")
HEADERS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".ipp", ".inl", ".tpp", ".txx")
args = sys.argv[1:]
extra = args[args.index("--") + 1:] if "--" in args else []
args = args[:args.index("--")] if "--" in args else args
src = os.path.realpath(args[0])
tool = args[1] if len(args) > 1 else "build/release/libs/cv-arch/cv-arch-read-tree"

build = tempfile.mkdtemp(prefix="cmake-api-")
try:
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    done = subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja"] + extra, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("cmake failed:\n" + done.stderr[-2000:])
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = json.load(open(os.path.join(reply, sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1])))
    codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
    model = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
    cmake_pairs, cmake_types, library_includes, target_folders = set(), {}, {}, set()
    for config in model["configurations"][:1]:
        for t in config["targets"]:
            target = json.load(open(os.path.join(reply, t["jsonFile"])))
            cmake_types[target["name"]] = target["type"]
            target_folders.add(os.path.normpath(target["paths"]["source"]))
            if target["type"].endswith("LIBRARY"):
                for group in target.get("compileGroups", []):
                    for inc in group.get("includes", []):
                        folder = os.path.realpath(inc["path"])
                        if folder == src or folder.startswith(src + os.sep):
                            library_includes.setdefault(os.path.relpath(folder, src), set()).add(target["name"])
            for s in target.get("sources", []):
                if s.get("isGenerated") or s["path"].endswith(HEADERS) or not s["path"].endswith(SOURCES):
                    continue
                path = os.path.normpath(os.path.join(src, s["path"])) if not os.path.isabs(s["path"]) else s["path"]
                if not path.startswith(src + os.sep):
                    continue
                cmake_pairs.add((target["name"], os.path.relpath(path, src)))
finally:
    shutil.rmtree(build, ignore_errors=True)

names, kinds, claims, files = {}, {}, {}, {}
for line in subprocess.run([tool, "modules", src], check=True, capture_output=True, text=True).stdout.splitlines():
    kind, rest = line.split(" ", 1)
    if kind == "module":
        mid, mkind, name = rest.split(" ", 2)
        names[mid], kinds[name] = name, mkind
    elif kind == "claim":
        path, mid = rest.rsplit(" ", 1)
        claims.setdefault(path, set()).add(mid)
    elif kind == "file":
        path, mid = rest.rsplit(" ", 1)
        files[path] = mid
mine = set()
# The readings' side filtered as CMake's is: compiled sources only (a
# README.rst an add_library lists is no pair on either side).
for path in {p for p in set(claims) | set(files) if p.endswith(SOURCES) and not p.endswith(HEADERS)}:
    for mid in claims.get(path) or {files[path]}:
        if mid in names:
            mine.add((names[mid], path))
known = set(cmake_types)
mine_known = {p for p in mine if p[0] in known}
both = cmake_pairs & mine_known
print(f"{src}: {len(cmake_types)} CMake targets, {len(cmake_pairs)} (target, source) pairs")
print(f"  matched {len(both)} ({100.0 * len(both) / max(1, len(cmake_pairs)):.1f}%), "
      f"only in the readings {len(mine_known - cmake_pairs)}, only in CMake {len(cmake_pairs - mine_known)}")
for p in sorted(mine_known - cmake_pairs)[:15]:
    print("  only readings", *p)
for p in sorted(cmake_pairs - mine_known)[:15]:
    print("  only cmake", *p)
print("  targets of no configured CMake target (branches CMake did not take):",
      len({p[0] for p in mine} - known))
good = bad = 0
for path, mid in sorted(files.items()):
    if not path.endswith(HEADERS):
        continue
    # A target's own source folder is no include folder of its headers'
    # own (GoogleTest compiles with -I googletest beside -I googletest/include).
    folders = [f for f in library_includes if f not in target_folders and (f == "." or path.startswith(f + "/"))]
    if not folders:
        continue
    # The nearest include folder holding the header names its libraries.
    libraries = library_includes[max(folders, key=len)]
    if names.get(mid) in libraries:
        good += 1
    else:
        bad += 1
        print("  header", path, "read as", names.get(mid, mid), "; CMake's libraries:", ", ".join(sorted(libraries)))
print(f"  headers under a library's include folders: {good} of {good + bad} with one of those libraries")
tests = sorted(n for n, k in kinds.items() if k == "test" and cmake_types.get(n, "").endswith("LIBRARY"))
print("  libraries the readings class as tests:", tests)
