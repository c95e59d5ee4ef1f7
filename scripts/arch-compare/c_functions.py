#!/usr/bin/env python3
"""C and C++ functions of the readings against universal-ctags.

  c_functions.py [--tool READ_TREE] [--show N] FILE_OR_FOLDER...

Every function definition ctags finds (kind "f", at the line of its name) must
be a function of the readings whose lines hold that line (a return type or a
template head may stand on lines of their own), named as in the source: the readings' name is the ctags name, or ends
with "::" and it (an in-class or out-of-line member), white space ignored; a
lambda (ctags' "__anon...") must be "(anonymous)". The other way round, a
named function of the readings that no ctags function matched is counted as
only in the readings (lambdas that ctags does not tag are counted apart).
A reading's name that holds its return type before its scope
("xml_attribute xml_node::attribute") matches nothing. ctags' own blind
spots are counted apart: a macro word it takes for a function's name (and the
readings' functions inside the lines it gives that one), a function it reads
as a lambda, an empty macro it takes for the name, defaulted and deleted
functions. Prints the figures per language (.c files are C, the others C++)
and the first differences both ways.
"""
import argparse
import json
import os
import re
import subprocess
from collections import Counter, defaultdict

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
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+nKZe", f"--language-force={lang}",
                          "--kinds-C=f", "--kinds-C++=f", "-f", "-", path], capture_output=True, text=True).stdout
    tags = []
    for line in out.splitlines():
        t = json.loads(line)
        if t.get("_type") == "tag" and t.get("kind") == "function":
            tags.append((t["line"], squash(t["name"]), t.get("end", t["line"])))
    return tags


ours = defaultdict(lambda: defaultdict(list))
raw = {}  # the readings' names as written, white space kept
for i in range(0, len(files), 200):
    out = subprocess.run([args.tool, "functions", *files[i:i + 200]], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        path, start, _end, name = line.split("\t")
        ours[path][int(start)].append((int(_end), squash(name)))
        raw[(path, int(start), int(_end), squash(name))] = name

def language(path):
    return "C" if os.path.splitext(path)[1] in C_EXT else "C++"


MACRO_WORD = re.compile(r"^[A-Z][A-Z0-9_]*$")
# Words before a macro that are no function's name.
NOT_NAMES = {"define", "typename", "struct", "class", "union", "enum", "static", "inline", "extern", "virtual",
             "explicit", "friend", "constexpr", "const", "volatile", "return", "typedef", "template", "void", "int",
             "char", "bool", "long", "short", "unsigned", "signed", "float", "double", "auto", "operator"}


def scoped_by_type(path, fn):
    """Whether a reading's name holds a return type before its scope
    ("xml_attribute xml_node::attribute"): white space outside template
    arguments before the last "::", which no scope has (a conversion
    operator's "operator T" may name a type with blanks)."""
    name = raw.get((path, *fn), fn[2])
    scope, depth = name.rsplit("::", 1)[0] if "::" in name else "", 0
    for c in scope:
        depth += c == "<"
        depth -= c == ">"
        if c.isspace() and depth == 0 and "operator" not in scope:
            return True
    return False


def source_lines(path):
    with open(path, encoding="utf-8", errors="replace") as fh:
        return fh.read().split("\n")


total, found, only_ours, lambdas = Counter(), Counter(), Counter(), Counter()
blind = defaultdict(Counter)  # per language: ctags' own blind spots by cause
misses, extras = [], []
for f in files:
    lang = language(f)
    lines = None
    matched = set()  # the readings' functions (start, end, name) that a ctags function found
    # What ctags took for functions named by a macro word ("TCL_DECLARE_MUTEX(m)"
    # without its ";", "S_STAT(name)"): their lines, which may run over the
    # readings' functions after them.
    macro_spans = []
    for line, name, end in ctags(f):
        if MACRO_WORD.match(name):
            macro_spans.append((line, end))
        total[lang] += 1
        at = [(start, end, n) for start, fns in ours[f].items() if start <= line for end, n in fns if end >= line]
        want = "(anonymous)" if name.startswith("__anon") else name  # ctags' lambdas
        empty_macro = None
        if MACRO_WORD.match(name) and (lines := lines or source_lines(f)) and line <= len(lines):
            # An empty macro between a name and its list ("min
            # BOOST_PREVENT_MACRO_SUBSTITUTION()", "max
            # BOOST_PREVENT_MACRO_SUBSTITUTION()"), which ctags takes for the
            # name: the readings must name the word before it. A macro that
            # stands so after two names or more is taken for an empty one (a
            # function named in capitals stands after its one return type).
            before = re.search(r"([A-Za-z_]\w*)[ \t]+" + re.escape(name) + r"[ \t]*\(", lines[line - 1])
            if before and before.group(1) not in NOT_NAMES and not MACRO_WORD.match(before.group(1)) and len(
                    set(re.findall(r"([A-Za-z_]\w*)[ \t]+" + re.escape(name) + r"[ \t]*\(", "\n".join(lines))) -
                    NOT_NAMES) >= 2:
                empty_macro = want = before.group(1)
        hit = [a for a in at if (a[2] == want or a[2].endswith("::" + want)) and not scoped_by_type(f, a)]
        if hit:
            found[lang] += 1
            if empty_macro:
                blind[lang]["ctags names an empty macro after a function's name as the function"] += 1
            matched.update(hit)
        elif empty_macro:
            misses.append(f"{f}:{line}: ctags {name!r} after {want!r}, readings {[n for _, _, n in at] or 'nothing'}")
        elif (lines := lines or source_lines(f)) and line <= len(lines) and re.search(
                r"\b" + re.escape(name) + r"[\s*&]*\(\s*(\w+)\s*\)\s*\(", lines[line - 1]) and any(
                a[2].split("::")[-1] == re.search(
                    r"\b" + re.escape(name) + r"[\s*&]*\(\s*(\w+)\s*\)\s*\(", lines[line - 1]).group(1)
                for a in at):
            # A name in parentheses that no macro may expand ("result_type
            # (min)()"): ctags takes the return type for the name.
            blind[lang]["ctags names the type before a name in parentheses"] += 1
            matched.update(at)
        elif name.startswith("__anon") and (lines := lines or source_lines(f)) and line <= len(lines) and \
                any(line - 3 <= a[0] <= line and a[2] != "(anonymous)" and re.search(
                    r"\b" + re.escape(a[2].split("::")[-1]) + r"\s*\(", lines[line - 1]) for a in at):
            # A definition ctags reads as a lambda ("auto map(const T
            # (&values)[N]) -> const T (&)[N] {").
            blind[lang]["ctags names a function anonymous"] += 1
            matched.update(a for a in at if line - 3 <= a[0] <= line)
        elif MACRO_WORD.match(name):
            # A macro call that ctags takes for a function's name
            # ("DEFINE_TEST(x) {", "ACTION_TEMPLATE(...) {", a lock
            # annotation after a constructor's parameters).
            blind[lang]["ctags names a macro word as a function"] += 1
            matched.update(at)
        else:
            misses.append(f"{f}:{line}: ctags {name!r}, readings {[n for _, _, n in at] or 'nothing'}")
    for start, fns in ours[f].items():
        for end, n in fns:
            if (start, end, n) in matched:
                continue
            if n == "(anonymous)":
                lambdas[lang] += 1  # ctags tags few lambdas: counted apart
                continue
            lines = lines or source_lines(f)
            text = " ".join(lines[start - 1:end])
            if re.search(r"=\s*(default|delete)\s*;", text):
                blind[lang]["defaulted or deleted, which ctags does not tag"] += 1
            elif any(line < start <= end_ for line, end_ in macro_spans):
                blind[lang]["inside what ctags took for a function named by a macro word"] += 1
            else:
                only_ours[lang] += 1
                extras.append(f"{f}:{start}-{end}: readings {n!r}, no ctags function there")
for lang in ("C", "C++"):
    n = sum(1 for f in files if language(f) == lang)
    if not n:
        continue
    # ctags' names that are no function's name at all.
    macros = blind[lang]["ctags names a macro word as a function"] + \
        blind[lang]["ctags names the type before a name in parentheses"] + \
        blind[lang]["ctags names a function anonymous"]
    print(f"{lang}: {n} files: {found[lang]} of {total[lang] - macros} ctags functions found with their names "
          f"({100.0 * found[lang] / max(total[lang] - macros, 1):.2f}%); only in the readings {only_ours[lang]} "
          f"(besides {lambdas[lang]} lambdas ctags does not tag)")
    for cause, count in sorted(blind[lang].items()):
        print(f"  ctags' blind spot: {cause}: {count}")
for m in misses[:args.show]:
    print("  " + m)
for m in extras[:args.show]:
    print("  " + m)
