#!/usr/bin/env python3
"""Kotlin and C# declarations of the readings against universal-ctags.

  declarations.py --lang kotlin|csharp [--tool READ_TREE] [--show N] [--misses FILE] FILE_OR_FOLDER...

Types: every class, interface, object (Kotlin), struct and enum (C#) that
ctags finds must be a type of the readings with the same name and the same
scope (package or namespace, then the enclosing types; generic arities
ignored) whose lines hold ctags' line. Functions: every function ctags finds
must be a function of the readings whose lines hold ctags' line and that is
named "Owner::name" with the innermost enclosing type as owner (Kotlin
companion and anonymous objects name no owner of their own), or "name" at
the top level.

Left out of the comparison, counted apart: types declared inside function
bodies (the readings record them for uses only), and what ctags tags that is
no declaration of these kinds (Kotlin lambda parameters and "<lambda>" taken
for methods, C# delegates and records taken for methods, C# destructors and
conversion operators, which stay outside the readings' function kinds).
Names are compared without white space ("operator ==" and "operator=="):
ctags writes a companion object's name with a leading blank, and a Kotlin
name in backticks may hold blanks.

Each difference is put before a referee of its own, independent of both: the
brace structure of the file (comments and literals passed over), which tells
the enclosing types of a line, and the declaration shapes of the language on
that line. It says which side is wrong, or "undecided". Prints the figures
per file set, the differences by cause, and the first differences.
"""
import argparse
import json
import os
import re
import subprocess
from collections import Counter, defaultdict

EXT = {"kotlin": (".kt",), "csharp": (".cs",)}
CTAGS_LANG = {"kotlin": "Kotlin", "csharp": "C#"}
TYPE_KINDS = {"kotlin": {"class", "interface", "object"}, "csharp": {"class", "struct", "interface", "enum"}}

ap = argparse.ArgumentParser()
ap.add_argument("--lang", required=True, choices=sorted(EXT))
ap.add_argument("--tool", default="build/release/libs/cv-arch/cv-arch-read-tree")
ap.add_argument("--show", type=int, default=40)
ap.add_argument("--misses", help="write every difference to this file")
ap.add_argument("paths", nargs="+")
args = ap.parse_args()
KOTLIN = args.lang == "kotlin"

files = []
for p in args.paths:
    if os.path.isdir(p):
        for d, _, names in os.walk(p):
            files += [os.path.join(d, n) for n in sorted(names) if n.endswith(EXT[args.lang])]
    else:
        files.append(p)
files = sorted(f for f in files if not f.endswith(".gradle.kts"))


def bare(name):
    """A name without generic arities or arguments ("Outer<>" -> "Outer")."""
    out, depth = [], 0
    for c in name:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


# --- the referee: blocks of the brace structure -----------------------------

# The last of these at bracket depth 0 in a block's header says what the block is.
HEADER = re.compile(
    r"\b(?:(?P<companion>companion\s+object)(?:\s+`?(?P<cname>\w+))?|(?:enum\s+)?(?P<type>class|interface|object)"
    r"(?:\s+`?(?P<name>\w+))?|fun|init|get|set|constructor|val|var|if|else|for|while|do|try|catch|finally|when|"
    r"return)\b|->|=" if KOTLIN else
    r"\b(?:namespace\s+(?P<ns>[\w.]+)|(?P<type>class|interface|struct|enum|record)(?:\s+(?:class|struct))?"
    r"\s+(?!where\b)(?P<name>\w+)|get|set|add|remove|init|new|if|else|for|foreach|while|do|try|catch|finally|switch|using|"
    r"lock|fixed|unsafe|checked|unchecked|return|operator|delegate)\b|=>|=")
DECLARES = re.compile(
    r"\b(?:companion\s+object(?:\s+`?(\w+))?|(?:class|interface|object)\s+`?(\w+))" if KOTLIN else
    r"\b()(?:(?:class|interface|struct|enum|record)(?:\s+(?:class|struct))?|delegate\s+[\w<>,.?\[\] ]+?)\s+(?!where\b)(\w+)(?=\s*[<(:{;]|\s*$|\s+where\b)")


def flat(header):
    """The header with what stands inside brackets blanked."""
    out, depth = [], 0
    for c in header:
        if c in "([":
            depth += 1
        elif c in ")]" and depth:
            depth -= 1
            c = " "
        out.append(c if depth == 0 else " ")
    return "".join(out)


def code_of(text):
    """The text with comments and literals blanked (line feeds kept)."""
    out, i, n = list(text), 0, len(text)

    def blank(a, b):
        for k in range(a, min(b, n)):
            if out[k] != "\n":
                out[k] = " "

    def literal(i):
        """End of the literal opening at i (Kotlin templates and C# holes nest)."""
        j, verbatim, holes_ok = i, False, KOTLIN
        while j < n and text[j] in "@$":
            verbatim |= text[j] == "@"
            holes_ok |= text[j] == "$"
            j += 1
        if j < n and text[j] == "'":
            j += 1
            while j < n and text[j] not in "'\n":
                j += 2 if text[j] == "\\" else 1
            return j + 1
        raw = not verbatim and text.startswith('"""', j)
        j += 3 if raw else 1
        depth = 0
        while j < n:
            c = text[j]
            if depth:
                if c == "{":
                    depth += 1
                elif c == "}":
                    depth -= 1
                elif c in "\"'":
                    j = literal(j) - 1
            elif raw and text.startswith('"""', j):
                j += 3
                while j < n and text[j] == '"':
                    j += 1
                return j
            elif c == '"' and not raw:
                if verbatim and j + 1 < n and text[j + 1] == '"':
                    j += 1
                else:
                    return j + 1
            elif c == "\\" and not verbatim and not raw:
                j += 1
            elif c == "\n" and not raw and not verbatim:
                return j
            elif holes_ok and c == "{" and (KOTLIN and text[j - 1] == "$" or not KOTLIN):
                if not KOTLIN and j + 1 < n and text[j + 1] == "{":
                    j += 1
                else:
                    depth = 1
            j += 1
        return n

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
        elif text.startswith("/*", i):
            depth, j = 1, i + 2
            while j < n and depth:
                if text.startswith("*/", j):
                    depth, j = depth - 1, j + 2
                elif KOTLIN and text.startswith("/*", j):
                    depth, j = depth + 1, j + 2
                else:
                    j += 1
            blank(i, j)
            i = j
        elif KOTLIN and c == "`" and 0 < text.find("`", i + 1) < (text.find("\n", i) % (n + 1)):
            i = text.find("`", i + 1) + 1  # a name in backticks holds no literal ("`a 'b' c`")
        elif c in "\"'" or (c in "@$" and i + 1 < n and text[i + 1] in "\"@$" and not KOTLIN):
            if KOTLIN and c == "'" and not re.match(r"'(\\.|[^'\\\n]){1,8}'", text[i:i + 12]):
                i += 1
                continue
            e = literal(i)
            blank(i + 1, e - 1)
            i = e
        elif not KOTLIN and c == "#" and (i == 0 or text[text.rfind("\n", 0, i) + 1:i].strip() == ""):
            e = text.find("\n", i)
            e = n if e < 0 else e
            blank(i, e)
            i = e
        else:
            i += 1
    return "".join(out)


class Referee:
    """Blocks of one file: (open, close, kind, name), kind "type", "companion",
    "anonymous", "namespace" or "other"; and the types each line declares."""

    def __init__(self, text):
        self.code = code_of(text)
        self.line_starts = [0] + [m.end() for m in re.finditer("\n", self.code)]
        self.blocks, self.declared = [], defaultdict(list)
        self.package = ""
        if KOTLIN:
            m = re.search(r"^\s*package\s+([\w.`]+)", self.code, re.M)
            self.package = m.group(1).replace("`", "") if m else ""
        else:
            m = re.search(r"^\s*namespace\s+([\w.]+)\s*;", self.code, re.M)
            self.package = m.group(1) if m else ""
        # A block's header starts after the last ";", "{" or "}" outside the
        # brackets it holds (a default value "= { it }" among a class's
        # parameters is no header's end).
        stack, header_from = [], [0]
        for m in re.finditer(r"[{};()\[\]]", self.code):
            c = m.group()
            if c in "([":
                header_from.append(m.end())
                continue
            if c in ")]":
                if len(header_from) > 1:
                    header_from.pop()
                continue
            if c == "{":
                header = self.code[header_from[-1]:m.start()]
                stack.append([m.start(), None] + list(self.label(header, header_from[-1])))
            elif c == "}" and stack:
                b = stack.pop()
                b[1] = m.start()
                self.blocks.append(tuple(b))
            header_from[-1] = m.end()
        for b in stack:
            self.blocks.append((b[0], len(self.code), b[2], b[3]))
        # The blocks open at each line's first word, outermost first, in one sweep.
        self.open_at = []
        ordered, stack, j = sorted(self.blocks), [], 0
        for start in self.line_starts:
            at = start
            while at < len(self.code) and self.code[at] in " \t":
                at += 1
            while j < len(ordered) and ordered[j][0] < at:
                while stack and stack[-1][1] < ordered[j][0]:
                    stack.pop()
                stack.append(ordered[j])
                j += 1
            while stack and not (stack[-1][0] < at < stack[-1][1]):
                stack.pop()
            self.open_at.append(tuple(stack))
        for m in DECLARES.finditer(self.code):
            name = m.group(2) or m.group(1) or "Companion"
            self.declared[self.line_of(m.start())].append(name)

    def line_of(self, at):
        lo, hi = 0, len(self.line_starts)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if self.line_starts[mid] <= at:
                lo = mid
            else:
                hi = mid
        return lo + 1

    def label(self, header, at):
        last = None
        header = flat(header)
        if not KOTLIN:
            # "class A<T> where T : class, new()": the constraints name no block of their own.
            m = re.search(r"\b(?:class|interface|struct|record)\s+(?!where\b)\w+[^{]*?(\bwhere\b)", header)
            if m:
                header = header[:m.start(1)]
        for m in HEADER.finditer(header):
            # "class A @Inject constructor(...)": the primary constructor is the class's.
            if not (m.group() == "constructor" and last and last.groupdict().get("name")):
                last = m
        if not last:
            return "other", ""
        g = last.groupdict()
        if g.get("companion"):
            return "companion", g.get("cname") or "Companion"
        if g.get("ns"):
            return "namespace", g["ns"]
        if g.get("type"):
            if g.get("name"):
                return "type", g["name"]
            return ("anonymous", "") if g["type"] == "object" else ("other", "")
        return "other", ""

    def enclosing(self, line):
        """The blocks open at the start of the line's first word, outermost first."""
        return self.open_at[line - 1] if 0 < line <= len(self.open_at) else ()

    def owner(self, line):
        for b in reversed(self.enclosing(line)):
            if b[2] == "type":
                return b[3]
            if b[2] == "namespace":
                return ""
        return ""

    def scope(self, line):
        """The scope of a type declared on the line, or None inside a function body."""
        parts = [self.package] if self.package else []
        for b in self.enclosing(line):
            if b[2] == "other" or (b[2] == "anonymous"):
                return None
            parts.append(b[3])
        return ".".join(p for p in parts if p)

    def declares_type(self, line, name):
        return name in self.declared.get(line, [])

    def declares_function(self, line, name):
        src = self.code[self.line_starts[line - 1]:self.line_starts[line] if line < len(self.line_starts) else None]
        owner, _, short = name.rpartition("::")
        # Names come without their blanks ("operator==", "`a b`"): any white space may stand between the letters.
        n = r"\s*".join(map(re.escape, short.strip("`")))
        if KOTLIN:
            if owner and short == owner:  # a secondary constructor is named by its class
                return re.search(r"(^|[\s)])constructor\s*\(", src) is not None
            return re.search(r"\bfun\b[^=]*?[\s.>`]" + n + r"`?\s*(<[^()]*>)?\s*\(", " " + src) is not None
        if short.startswith("operator"):
            return re.search(r"\boperator\s*" + r"\s*".join(map(re.escape, short[8:])) + r"\s*\(", src) is not None
        m = re.search(r"(^|[^.\w])" + n + r"\s*(<[^()]*>)?\s*\(", src)
        if not m:
            return False
        before = src[:m.start() + len(m.group(1))].strip()
        if re.search(r"(^|[\s(=,])(return|new|throw|await|else|yield|case|is|as|in|out|ref)$", before):
            return False
        return bool(re.search(r"[\w>\]?.]$", before)) and not re.search(r"[=(,]|\breturn\b", before)


# --- both sides --------------------------------------------------------------

def ctags(path):
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+nKZ", f"--language-force={CTAGS_LANG[args.lang]}",
                          "-f", "-", path], capture_output=True, text=True).stdout
    return [t for t in map(json.loads, out.splitlines()) if t.get("_type") == "tag"]


def tool_declarations(tags, lines):
    """ctags' types (scope, name, line) and functions (owner::name, line), and the tags left out, by cause."""
    kind_of, companion = {}, set()
    for t in tags:
        full = ".".join(part.strip() for part in (t["scope"] + "." if t.get("scope") else "").split(".")) + t["name"].strip()
        kind_of.setdefault(full, t["kind"])
        if KOTLIN and t["kind"] == "object" and "companion object" in lines[t["line"] - 1]:
            companion.add(full)
    types, functions, left = [], [], Counter()
    for t in tags:
        k, name, line = t["kind"], t["name"].strip(), t["line"]
        scope = ".".join(part.strip() for part in t["scope"].split(".")) if t.get("scope") else ""
        parts = scope.split(".") if scope else []
        steps = [(".".join(parts[:i + 1]), parts[i]) for i in range(len(parts))]
        src = lines[line - 1] if line - 1 < len(lines) else ""
        if k in TYPE_KINDS[args.lang]:
            if any(kind_of.get(full) == "method" for full, _ in steps):
                left["type inside a function body"] += 1
                continue
            types.append((scope, name, line))
        elif k == "method":
            if KOTLIN:
                if name == "<lambda>" or "<lambda>" in scope or not re.search(r"\bfun\b.*\b" + re.escape(name) + r"\b", src):
                    left["ctags: lambda or lambda parameter taken for a method"] += 1
                    continue
            else:
                if name.startswith("~"):
                    left["destructor (not named by the readings)"] += 1
                    continue
                if name.startswith("operator") and re.search(r"\b(implicit|explicit)\s+operator\b", src):
                    left["conversion operator (outside the function kinds)"] += 1
                    continue
                if re.search(r"\b(delegate|record)\b[^(]*\b" + re.escape(name) + r"\b", src):
                    left["ctags: delegate or record taken for a method"] += 1
                    continue
                head, _, last = name.rpartition(".")
                if head and (re.match(r"I[A-Z]", head.split(".")[-1]) or
                             re.search(r"[\w>\]?]\s+" + re.escape(name) + r"\s*[<(]", src)):
                    name = last  # an explicit implementation ("IEnumerable.GetEnumerator")
            owner = ""
            for full, part in reversed(steps):
                kind = kind_of.get(full)
                if kind in TYPE_KINDS[args.lang] and full not in companion:
                    owner = part
                    break
                if kind in ("package", "namespace"):
                    break
            name = re.sub(r"\s+", "", name)
            functions.append((owner + "::" + name if owner else name, line))
    return types, functions, left


ours_types, ours_functions = defaultdict(list), defaultdict(list)
for i in range(0, len(files), 200):
    out = subprocess.run([args.tool, "declarations", *files[i:i + 200]], check=True, capture_output=True,
                         text=True).stdout
    for row in out.splitlines():
        f = row.split("\t")
        if f[0] == "type":
            ours_types[f[1]].append((bare(f[4]), bare(f[5]), int(f[2]), int(f[3])))
        else:
            ours_functions[f[1]].append((re.sub(r"\s+", "", f[4]), int(f[2]), int(f[3])))

figures = {"types": Counter(), "functions": Counter()}
causes, left_out, misses = Counter(), Counter(), []


def differ(what, side, cause, text):
    figures[what]["only in " + side] += 1
    causes[f"{what} only in {side}: {cause}"] += 1
    misses.append(f"only in {side}: {what[:-1]} {text} [{cause}]")


def innermost(candidates, start):
    """The candidate that begins last: a function of the same name nested in
    another ("fun f() { fun f(x) ... }", an override in an object expression
    inside one) holds the outer one's lines too, and taking the outer for the
    inner left the outer unmatched."""
    return max(candidates, key=lambda o: o[start], default=None)


def settle(what, ours_right, tool_right, tool_text, ours_text):
    """A declaration both sides found with different enclosing names, before the referee."""
    where = "scope" if what == "types" else "owner"
    if ours_right:
        figures[what]["matched"] += 1
        causes[f"{what}: ctags' {where} wrong, the readings' right"] += 1
        return
    cause = f"readings: wrong {where}" if tool_right else f"undecided {where}"
    differ(what, "ctags", cause, tool_text)
    differ(what, "readings", cause, ours_text)


for path in files:
    with open(path, encoding="utf-8", errors="replace") as fh:
        text = fh.read()
    lines = text.split("\n")
    t_types, t_functions, left = tool_declarations(ctags(path), lines)
    left_out.update(left)
    ref = None
    free = list(ours_types[path])
    for scope, name, line in t_types:
        hit = innermost((o for o in free if o[1] == name and o[0] == scope and o[2] <= line <= o[3]), 2)
        if hit:
            free.remove(hit)
            figures["types"]["matched"] += 1
            continue
        ref = ref or Referee(text)
        near = innermost((o for o in free if o[1] == name and o[2] <= line <= o[3]), 2)
        judged = ref.scope(line)
        if near:
            free.remove(near)
            settle("types", judged == near[0], judged == scope,
                   f"{path}:{line} {scope}.{name} (readings: {near[0]}, referee: {judged})",
                   f"{path}:{near[2]} {near[0]}.{near[1]}")
            continue
        if not ref.declares_type(line, name):
            cause = "ctags: no type declared there"
        elif judged is None:
            cause = "a type inside a function body"
        else:
            cause = "readings: type missing"
        differ("types", "ctags", cause, f"{path}:{line} {scope}.{name}")
    for o in free:
        ref = ref or Referee(text)
        cause = "readings: no type declared there" if not ref.declares_type(o[2], o[1]) and not any(
            ref.declares_type(l, o[1]) for l in range(o[2], min(o[3], o[2] + 3) + 1)) else "ctags: type missed"
        differ("types", "readings", cause, f"{path}:{o[2]} {o[0]}.{o[1]}")
    free = [o for o in ours_functions[path] if not o[0].endswith("(anonymous)")]
    for name, line in t_functions:
        hit = innermost((o for o in free if o[0] == name and o[1] <= line <= o[2]), 1)
        if hit:
            free.remove(hit)
            figures["functions"]["matched"] += 1
            if "::operator" in name:
                causes["functions: operators among the matched"] += 1
            continue
        ref = ref or Referee(text)
        short = name.split("::")[-1]
        near = innermost((o for o in free if o[1] <= line <= o[2] and o[0].split("::")[-1] == short), 1)
        judged = ref.owner(line)
        want = (judged + "::" + short) if judged else short
        if near:
            free.remove(near)
            settle("functions", near[0] == want, want == name, f"{path}:{line} {name} (readings: {near[0]}, referee: {want})",
                   f"{path}:{near[1]} {near[0]}")
            continue
        cause = "readings: function missing" if ref.declares_function(line, short) else "ctags: no function declared there"
        differ("functions", "ctags", cause, f"{path}:{line} {name}")
    for o in free:
        ref = ref or Referee(text)
        short = o[0].split("::")[-1]
        at = next((l for l in range(o[1], min(o[2], o[1] + 12) + 1) if ref.declares_function(l, o[0])), None)
        cause = "ctags: function missed" if at else "readings: no function declared there"
        differ("functions", "readings", cause, f"{path}:{o[1]} {o[0]}")

print(f"{len(files)} files")
for what, c in figures.items():
    tool = c["matched"] + c["only in ctags"]
    real = sum(n for k, n in causes.items()
               if k.startswith(f"{what} only in ctags: readings") or k.startswith(f"{what} only in ctags: undecided"))
    share = 100.0 * c["matched"] / tool if tool else 100.0
    fair = 100.0 * (tool - real) / tool if tool else 100.0
    print(f"{what}: matched {c['matched']}, only in the readings {c['only in readings']}, only in ctags "
          f"{c['only in ctags']} ({share:.2f}% of ctags' found; {fair:.2f}% when ctags' own faults are left out)")
for why, n in sorted(causes.items()):
    print(f"  {why}: {n}")
for why, n in sorted(left_out.items()):
    print(f"left out: {why}: {n}")
for m in misses[:args.show]:
    print(m)
if args.misses:
    with open(args.misses, "w") as f:
        f.write("\n".join(misses) + "\n")
