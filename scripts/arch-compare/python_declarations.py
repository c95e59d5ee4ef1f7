#!/usr/bin/env python3
"""Python classes and functions of the readings against Python's own `ast`.

  python_declarations.py FOLDER [READ_TREE]

Every .py file below FOLDER is parsed by `ast` and read by READ_TREE (the
cv-arch-read-tree program, default build/release/libs/cv-arch/cv-arch-read-tree)
in its declarations mode. A class is matched by (path, line of `class`, name),
a function by (path, line of `def`, name with its innermost class, as
"Owner::name"). Lambdas, which the readings list as "(anonymous)" functions,
are counted apart; classes `ast` finds inside a function body or inside a
main block, which the readings leave to the file's loose code, are counted
apart among those only `ast` finds.
"""
import ast
import os
import sys

import compare

root = os.path.realpath(sys.argv[1])
tool = sys.argv[2] if len(sys.argv) > 2 else "build/release/libs/cv-arch/cv-arch-read-tree"
files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs if f.endswith(".py"))

types, functions, lambdas = compare.readings(root, tool, files)
mine = {"type": {(path, first, name) for (path, _, name), spans in types.items() for first, _ in spans},
        "function": {(path, first, name) for (path, name), spans in functions.items() for first, _ in spans}}

theirs = {"type": set(), "function": set()}
tucked, failed = set(), 0


def is_main_block(node):
    t = node.test if isinstance(node, ast.If) else None
    return (isinstance(t, ast.Compare) and isinstance(t.left, ast.Name) and t.left.id == "__name__")


def walk(path, node, owners, tucked_in):
    for c in ast.iter_child_nodes(node):
        if isinstance(c, ast.ClassDef):
            theirs["type"].add((path, c.lineno, c.name))
            if tucked_in:
                tucked.add((path, c.lineno, c.name))
            walk(path, c, owners + [c.name], tucked_in)
        elif isinstance(c, (ast.FunctionDef, ast.AsyncFunctionDef)):
            theirs["function"].add((path, c.lineno, "::".join(owners[-1:] + [c.name])))
            walk(path, c, owners, True)
        else:
            walk(path, c, owners, tucked_in or is_main_block(c))


for path in files:
    try:
        walk(path, ast.parse(open(os.path.join(root, path), "rb").read()), [], False)
    except (SyntaxError, ValueError):
        failed += 1

print(f"{root}: {len(files)} files ({failed} that ast cannot parse); lambdas the readings list as functions: {lambdas}")
for kind in ("type", "function"):
    both, only_mine, only_theirs = mine[kind] & theirs[kind], mine[kind] - theirs[kind], theirs[kind] - mine[kind]
    inside = only_theirs & tucked
    print(f"  {kind}s: matched {len(both)} of {len(theirs[kind])} ({100.0 * len(both) / max(1, len(theirs[kind])):.2f}%), "
          f"only in the readings {len(only_mine)}, only in ast {len(only_theirs)} "
          f"({len(inside)} inside a function body or a main block)")
    for d in sorted(only_mine)[:20]:
        print("    only readings", *d)
    for d in sorted(only_theirs - inside)[:20]:
        print("    only ast", *d)
