#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "cv/arch/kotlin/kotlin.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/unicode.h"

namespace cv::arch::kotlin {
namespace {

using SV = std::string_view;
using Ranges = std::map<std::uint32_t, std::uint32_t>;

// Whole-file parses made at most before the last tree is taken as it is.
constexpr int kMaxParses = 5;

SV node_type(TSNode n) { return ts_node_type(n); }

bool is_declaration_word(SV t) {
  return t == "fun" || t == "val" || t == "var" || t == "class" || t == "object" || t == "interface" ||
         t == "typealias";
}

bool is_clause_follower(SV w) {
  for (SV k : {"fun", "val", "var", "class", "object", "public", "private", "suspend", "interface", "internal",
               "protected", "override", "operator", "inline", "infix"})
    if (w == k) return true;
  return false;
}

// The leading run of letters and digits ("_" ends it).
SV leading_word(SV s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!unicode::is_alphanumeric(unicode::next_scalar(s, next))) break;
    i = next;
  }
  return s.substr(0, i);
}

// The scalar that ends just before `at`, or 0 at the start.
char32_t scalar_before(SV s, std::size_t at) {
  if (at == 0) return 0;
  std::size_t from = at - 1;
  while (from > 0 && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80 && at - from < 4) --from;
  std::size_t i = from;
  const char32_t c = unicode::next_scalar(s, i);
  return i == at ? c : 0xFFFD;
}

bool holds_declaration_word(TSNode infix, SV text) {
  const std::uint32_t count = ts_node_named_child_count(infix);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_named_child(infix, i);
    if (node_type(c) == "identifier" && is_declaration_word(syntax::text(c, text))) return true;
  }
  return false;
}

// The infix expression with a declaration keyword as an operand that the
// annotated expression stands over (through further annotated expressions,
// then infix expressions), where the grammar misread "@A fun f()".
std::optional<TSNode> misread_declaration(TSNode annotated, SV text) {
  std::vector<std::pair<TSNode, bool>> open{{annotated, false}};  // node, inside the infix run
  while (!open.empty()) {
    const auto [n, in_infix] = open.back();
    open.pop_back();
    const std::uint32_t count = ts_node_named_child_count(n);
    for (std::uint32_t i = 0; i < count; ++i) {
      const TSNode c = ts_node_named_child(n, i);
      const SV k = node_type(c);
      if (k == "infix_expression") {
        if (holds_declaration_word(c, text)) return c;
        open.emplace_back(c, true);
      } else if (!in_infix && k == "annotated_expression") {
        open.emplace_back(c, false);
      }
    }
  }
  return std::nullopt;
}

// Annotations that the grammar read as parts of an infix expression, where
// a declaration keyword ended up as an operand; and, when the tree has
// errors, annotations on types and accessors, which it cannot read. Every
// annotation begins with "@": they are found from those, not by a walk of
// the whole tree.
void collect_from_tree(TSNode root, SV text, bool errors, Ranges& out) {
  for (std::size_t at = text.find('@'); at != SV::npos; at = text.find('@', at + 1)) {
    const auto p = static_cast<std::uint32_t>(at);
    const TSNode a = ts_node_named_descendant_for_byte_range(root, p, p + 1);
    if (ts_node_is_null(a) || ts_node_start_byte(a) != p || node_type(a) != "annotation") continue;
    const std::uint32_t start = p;
    const std::uint32_t end = ts_node_end_byte(a);
    const TSNode parent = ts_node_parent(a);
    if (!ts_node_is_null(parent) && node_type(parent) == "annotated_expression") {
      if (auto infix = misread_declaration(parent, text)) {
        // The grammar reads the arguments of "@A(1) fun f()" as the infix's
        // first operand: they are blanked with the annotation, or the
        // declaration stays misread. Words before the keyword
        // ("@A(1) public annotation class") make the infix a nested one,
        // the arguments the first operand of its innermost.
        std::uint32_t through = end;
        TSNode first = *infix;
        while (node_type(first) == "infix_expression" && ts_node_named_child_count(first) > 0)
          first = ts_node_named_child(first, 0);
        if (node_type(first) == "parenthesized_expression" && ts_node_start_byte(first) == end)
          through = ts_node_end_byte(first);
        out[start] = through;
        continue;
      }
    }
    if (!errors) continue;
    // An annotation on an expression ("val limit = @Suppress(\"MagicNumber\")
    // 10") keeps guesses of the grammar open to the end of the class, and
    // enough guesses after it (type arguments, "listOf<Any?>(...)") lose the
    // whole class. It is blanked like the others; it stays a use.
    if (!ts_node_is_null(parent) && node_type(parent) == "annotated_expression") {
      out[start] = end;
      continue;
    }
    const SV before = unicode::trim_end(text.substr(0, start));
    if (!before.empty() && before.back() == ':') {
      out[start] = end;
    } else if (end <= text.size()) {
      const std::string word = syntax::leading_identifier(unicode::trim_start(text.substr(end)));
      if (word == "get" || word == "set") out[start] = end;
    }
  }
}

// The dollar signs of multi-dollar string prefixes ($$"...").
void collect_dollar_prefixes(SV text, Ranges& out) {
  for (std::size_t m = text.find("$$"); m != SV::npos; m = text.find("$$", m)) {
    std::size_t q = m;
    while (q < text.size() && text[q] == '$') ++q;
    if (q < text.size() && text[q] == '"') out[static_cast<std::uint32_t>(m)] = static_cast<std::uint32_t>(q);
    m = q;
  }
}

// Context clauses ("context(A, B)") before declarations and other clauses.
void collect_context_clauses(SV text, Ranges& out) {
  constexpr SV kClause = "context(";
  std::size_t m = text.find(kClause);
  if (m == SV::npos) return;
  // The closing parenthesis of every "(", found in one pass.
  std::vector<std::uint32_t> closing(text.size(), 0);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      open.push_back(i);
    } else if (text[i] == ')' && !open.empty()) {
      closing[open.back()] = static_cast<std::uint32_t>(i);
      open.pop_back();
    }
  }
  for (; m != SV::npos; m = text.find(kClause, m + 1)) {
    const std::size_t c = closing[m + kClause.size() - 1];
    if (c == 0) continue;
    const char32_t before = scalar_before(text, m);
    if (m > 0 && (before == '.' || before == '_' || unicode::is_alphanumeric(before))) continue;
    const SV rest = unicode::trim_start(text.substr(c + 1));
    if (rest.starts_with('(') || rest.starts_with('@') || is_clause_follower(leading_word(rest)))
      out[static_cast<std::uint32_t>(m)] = static_cast<std::uint32_t>(c + 1);
  }
}

// Changes that only the parser sees (node texts are read from the working
// text): a soft keyword respelled, a ";" in place of a blank.
using Edits = std::map<std::uint32_t, char>;

// Words that the grammar takes for modifiers or for the type "dynamic" even
// where Kotlin reads them as names ("val dynamic = x", "open = true").
bool is_soft_word(SV w) {
  for (SV k : {"dynamic", "suspend", "open", "final", "inline", "internal", "sealed", "override", "public", "private",
               "protected", "abstract", "external", "lateinit", "vararg", "infix", "noinline", "crossinline",
               "tailrec"})
    if (w == k) return true;
  return false;
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The word before `at` (skipping blanks), or empty.
SV word_before(SV t, std::size_t at) {
  std::size_t e = at;
  while (e > 0 && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\n' || t[e - 1] == '\r')) --e;
  std::size_t b = e;
  while (b > 0 && is_ascii_word(t[b - 1])) --b;
  return t.substr(b, e - b);
}

// The first byte before `at` that is not a blank or line break, or 0.
char char_before(SV t, std::size_t at) {
  while (at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t' || t[at - 1] == '\n' || t[at - 1] == '\r')) --at;
  return at > 0 ? t[at - 1] : 0;
}

// The first byte from `at` on the same line that is not a blank; '\n' at the
// line's end or the text's.
char char_after(SV t, std::size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r')) ++at;
  return at < t.size() ? t[at] : '\n';
}

// Whether the word at `start` is the name after "fun", past type parameters.
bool names_function(SV t, std::size_t start) {
  std::size_t at = start;
  while (at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t' || t[at - 1] == '\n' || t[at - 1] == '\r')) --at;
  if (at > 0 && t[at - 1] == '>') {
    int depth = 0;
    while (at > 0) {
      const char c = t[--at];
      if (c == '>' && !(at > 0 && t[at - 1] == '-')) ++depth;  // not "->"
      if (c == '<' && --depth == 0) break;
    }
    if (depth != 0) return false;
  }
  return word_before(t, at) == "fun";
}

// Whether a soft keyword at [start, end) stands as a name: an operator,
// bracket or separator follows it, or it ends a line after an operator;
// never after ":", "<", "as" or "is", where "dynamic" is a type.
bool stands_as_name(SV t, std::uint32_t start, std::uint32_t end, SV word) {
  const char before = char_before(t, start);
  const SV wb = word_before(t, start);
  if (before == ':' || before == '<' || wb == "as" || wb == "is") return false;
  const char after = char_after(t, end);
  // "suspend () -> Unit" is a type; "fun suspend(", "fun <R> suspend(" and
  // "x.suspend(" name a function, and "suspend { ... }" calls it.
  if (after == '(' && word == "suspend") return before == '.' || names_function(t, start);
  if (after == '{' && word == "suspend") return true;
  if (SV(".?=[(),:!+-*/%<>&|;}]").find(after) != SV::npos) return true;
  return after == '\n' && (SV("=(,+-*/%&|!").find(before) != SV::npos || wb == "return");
}

// Whether an accessor the grammar read ("get ...", "set ...") cannot be one:
// what follows its keyword is no parameter list, body or end, or its list
// does not fit ("set = set or bit", "set(i, true)" after a local val).
bool misread_accessor(SV t, std::uint32_t keyword_end, bool getter) {
  std::size_t at = keyword_end;
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r')) ++at;
  if (at >= t.size() || t[at] == '\n' || t[at] == ';' || t[at] == '}' || t.substr(at, 2) == "//" ||
      t.substr(at, 2) == "/*")
    return false;
  if (t[at] != '(') return true;
  int depth = 0;
  bool comma = false, content = false;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ > 0) content = true;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) break;
      content = true;
    } else if (c == ',' && depth == 1) {
      comma = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      content = true;
    }
  }
  return getter ? content : (comma || !content);
}

// In the parts of the tree that hold errors, misread accessors are set apart
// with ";" and soft keywords standing as names are respelled (their last
// letter upper-cased), both for the parser only. A word once seen so is
// respelled wherever it stands as a name: the errors after the first hide
// the others from the tree.
void collect_edits(TSNode root, SV t, Edits& out) {
  syntax::Walker c(root);
  int in_error = 0;
  std::vector<SV> names;
  for (bool more = true; more;) {
    const TSNode n = c.node();
    const SV k = node_type(n);
    const std::uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
    if (!ts_node_is_named(n)) {
      if (end > start && end <= t.size() && is_soft_word(k) && t.substr(start, end - start) == k &&
          stands_as_name(t, start, end, k) && std::find(names.begin(), names.end(), k) == names.end()) {
        names.push_back(k);
      }
    } else if ((k == "getter" || k == "setter") && start > 0 && (t[start - 1] == ' ' || t[start - 1] == '\t')) {
      const std::uint32_t count = ts_node_child_count(n);
      for (std::uint32_t i = 0; i < count; ++i) {
        const TSNode word = ts_node_child(n, i);
        const SV wk = node_type(word);
        if (wk != "get" && wk != "set") continue;
        if (misread_accessor(t, ts_node_end_byte(word), wk == "get")) out[start - 1] = ';';
        break;
      }
    }
    // Below an error node, the nodes without errors of their own are the
    // grammar's guesses: they are looked into too.
    if ((ts_node_has_error(n) || in_error > 0) && c.first_child()) {
      if (ts_node_is_error(n)) ++in_error;
      continue;
    }
    while (!c.next_sibling()) {
      if (!c.parent()) {
        more = false;
        break;
      }
      if (ts_node_is_error(c.node())) --in_error;
    }
  }
  for (const SV w : names) {
    for (std::size_t at = t.find(w); at != SV::npos; at = t.find(w, at + 1)) {
      const std::size_t end = at + w.size();
      if ((at > 0 && is_ascii_word(t[at - 1])) || (end < t.size() && is_ascii_word(t[end]))) continue;
      if (stands_as_name(t, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end), w))
        out[static_cast<std::uint32_t>(end - 1)] = static_cast<char>(t[end - 1] - 'a' + 'A');
    }
  }
}

// A "catch" on the line after the block before it: the grammar takes a
// second catch so written for a new statement. For the parser the line
// break moves to before that block's "}" (the block then ends a line lower).
void collect_catch_lines(SV t, Edits& out) {
  for (std::size_t at = t.find("catch"); at != SV::npos; at = t.find("catch", at + 1)) {
    if (at + 5 < t.size() && is_ascii_word(t[at + 5])) continue;
    std::size_t b = at;
    while (b > 0 && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    if (b == 0 || t[b - 1] != '\n') continue;
    std::size_t nl = b - 1, close = nl;
    while (close > 0 && (t[close - 1] == ' ' || t[close - 1] == '\t' || t[close - 1] == '\r')) --close;
    if (close < 2 || t[close - 1] != '}' || (t[close - 2] != ' ' && t[close - 2] != '\t')) continue;
    out[static_cast<std::uint32_t>(close - 2)] = '\n';
    out[static_cast<std::uint32_t>(nl)] = ' ';
  }
}

// An anonymous function whose parameters have no types ("visitor(fun(e) {
// ... })", "Checker(check = fun(e, i): Boolean = e.ok)"), which the grammar
// does not take: for the parser everything before its body ("fun", the
// parameters, a return type, an "=") becomes blanks, so that a block reads
// as a lambda, an expression as the value, and the body stays in the tree.
void collect_untyped_anonymous_functions(SV t, Edits& out) {
  for (std::size_t at = t.find("fun"); at != SV::npos; at = t.find("fun", at + 1)) {
    if ((at > 0 && (is_ascii_word(t[at - 1]) || t[at - 1] == '.')) || (at + 3 < t.size() && is_ascii_word(t[at + 3])))
      continue;
    std::size_t open = at + 3;
    while (open < t.size() && (t[open] == ' ' || t[open] == '\t')) ++open;
    if (open >= t.size() || t[open] != '(') continue;
    int depth = 0;
    bool untyped = false, typed = false;
    std::size_t close = open;
    for (; close < t.size(); ++close) {
      const char c = t[close];
      if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
      if (c == ')' || c == ']' || (c == '>' && t[close - 1] != '-') || c == '}') {
        if (--depth == 0) break;
      }
      if (depth == 1 && c == ':') typed = true;
      if (depth == 1 && c == ',') {
        untyped = untyped || !typed;
        typed = false;
      }
    }
    if (close >= t.size()) continue;
    const SV inside = unicode::trim_start(t.substr(open + 1, close - open - 1));
    if (inside.empty() || !(untyped || !typed)) continue;  // some parameter has no type
    std::size_t body = close + 1;
    while (body < t.size() && (t[body] == ' ' || t[body] == '\t')) ++body;
    if (body < t.size() && t[body] == ':')
      while (body < t.size() && t[body] != '{' && t[body] != '=' && t[body] != '\n') ++body;
    if (body >= t.size() || (t[body] != '{' && t[body] != '=')) continue;
    // An expression body ("fun(e, i): Boolean = e.ok") loses its "=" too:
    // the expression stays as the value.
    if (t[body] == '=') {
      if (body + 1 < t.size() && t[body + 1] == '=') continue;
      ++body;
    }
    for (std::size_t i = at; i < body; ++i)
      if (t[i] != '\n') out[static_cast<std::uint32_t>(i)] = ' ';
  }
}

// A name at the start of a line that begins with a word the grammar's
// line-break scanner looks for ("set3", "in_progress", "open2"): the scanner
// reads letters only, takes the word for that keyword and the line for a
// continuation; and a line that begins with the name "constructor"
// ("constructor ?: return null"), which it takes for a constructor. For the
// parser the word's last letter is upper-cased.
void collect_scanner_words(SV t, Edits& out) {
  for (std::size_t line = 0; line < t.size();) {
    std::size_t i = line;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < t.size() && is_ascii_word(t[end])) ++end;
    const SV word = t.substr(i, end - i);
    // "constructor ?: return" or "constructor?.x": a name, where the scanner
    // wants a secondary constructor.
    if (word == "constructor") {
      std::size_t after = end;
      while (after < t.size() && (t[after] == ' ' || t[after] == '\t')) ++after;
      if (after < t.size() && t[after] != '(' && t[after] != '.' && t[after] != '=' && t[after] != '\n')
        out[static_cast<std::uint32_t>(end - 1)] = 'R';
    }
    for (SV k : {"get", "set", "in", "as", "by", "where", "else", "instanceof", "constructor", "public", "private",
                 "protected", "internal", "abstract", "final", "open", "override", "lateinit", "vararg", "noinline",
                 "crossinline", "external", "suspend", "inline"}) {
      if (word.size() > k.size() && word.starts_with(k) &&
          ((word[k.size()] >= '0' && word[k.size()] <= '9') || word[k.size()] == '_')) {
        out[static_cast<std::uint32_t>(i + k.size() - 1)] = static_cast<char>(t[i + k.size() - 1] - 'a' + 'A');
        break;
      }
    }
    const std::size_t nl = t.find('\n', end);
    if (nl == SV::npos) break;
    line = nl + 1;
  }
}

// An accessor after a ";" on its property's line ("var x = 0; private set"),
// which the grammar does not take: for the parser the ";" becomes a blank.
void collect_accessors_after_semicolons(SV t, Edits& out) {
  for (std::size_t at = t.find(';'); at != SV::npos; at = t.find(';', at + 1)) {
    std::size_t i = at + 1;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < t.size() && is_ascii_word(t[end])) ++end;
    SV w = t.substr(i, end - i);
    if (w == "private" || w == "protected" || w == "internal" || w == "public") {
      i = end;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      end = i;
      while (end < t.size() && is_ascii_word(t[end])) ++end;
      w = t.substr(i, end - i);
    }
    if (w == "get" || w == "set") out[static_cast<std::uint32_t>(at)] = ' ';
  }
}

// A trailing comma in type arguments ("A<*, B,>", one per line), which the
// grammar does not take: for the parser it becomes a blank.
void collect_trailing_type_commas(SV t, Edits& out) {
  for (std::size_t at = t.find(','); at != SV::npos; at = t.find(',', at + 1)) {
    std::size_t i = at + 1;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    if (i < t.size() && t[i] == '>') out[static_cast<std::uint32_t>(at)] = ' ';
  }
}

// An empty array literal ("val names: Array<String> = []", a default of an
// annotation's parameter), which the grammar does not take: for the parser
// it becomes the literal "0", so the declaration around it stays whole.
void collect_empty_array_literals(SV t, Edits& out) {
  for (std::size_t at = t.find('['); at != SV::npos; at = t.find('[', at + 1)) {
    std::size_t close = at + 1;
    while (close < t.size() && (t[close] == ' ' || t[close] == '\t')) ++close;
    if (close >= t.size() || t[close] != ']') continue;
    const char before = char_before(t, at);
    if (is_ascii_word(before) || before == ')' || before == ']' || before == '?') continue;  // an index
    out[static_cast<std::uint32_t>(at)] = '0';
    out[static_cast<std::uint32_t>(close)] = ' ';
  }
}

// Modifiers of a primary constructor that stand on lines below the class
// name ("class A" / "@JvmOverloads" / "public constructor(...)", also a bare
// "(" below the name): the
// grammar ends the class at the name (at the top level with two or more of
// them, in a class body always, where "constructor(" may begin a secondary
// constructor). The annotations are blanked as masked ranges (the class
// records them as uses); the other modifiers, which say nothing the facts
// keep, as plain blanks; and for the parser the line breaks between the
// name and "constructor" move, so that the constructor stands on the name's
// line: into the indentation of the first parameter's line when the
// parameters begin on a line of their own (only "constructor(" is then seen
// a line higher), else, for one break, to right after "class" (only the name
// and a type parameter on its line are then seen a line lower).
void collect_constructor_modifiers(SV t, Ranges& masked, Ranges& plain, Edits& edits) {
  auto skip_blanks = [&](std::size_t i, bool lines) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || (lines && t[i] == '\n'))) ++i;
    return i;
  };
  auto skip_word = [&](std::size_t i) {
    while (i < t.size() && is_ascii_word(t[i])) ++i;
    return i;
  };
  auto skip_balanced = [&](std::size_t i, char open, char close) {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i] == open) ++depth;
      if (t[i] == close && --depth == 0) return i + 1;
    }
    return t.size();
  };
  for (std::size_t at = t.find("class"); at != SV::npos; at = t.find("class", at + 1)) {
    if ((at > 0 && is_ascii_word(t[at - 1])) || (at + 5 < t.size() && is_ascii_word(t[at + 5]))) continue;
    if (at + 5 >= t.size() || (t[at + 5] != ' ' && t[at + 5] != '\t')) continue;
    std::size_t i = skip_blanks(at + 5, false);
    const std::size_t name = i;
    i = skip_word(i);
    if (i == name) continue;
    i = skip_blanks(i, false);
    if (i < t.size() && t[i] == '<') i = skip_blanks(skip_balanced(i, '<', '>'), false);
    if (i >= t.size() || t[i] != '\n') continue;
    const std::size_t line_break = i;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> annotations, words;
    for (i = skip_blanks(i, true); i < t.size();) {
      const std::size_t from = i;
      if (t[i] == '@') {
        i = skip_word(i + 1);
        while (i + 1 < t.size() && (t[i] == '.' || t[i] == ':') && is_ascii_word(t[i + 1])) i = skip_word(i + 1);
        if (i < t.size() && t[i] == '(') i = skip_balanced(i, '(', ')');
        annotations.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(i));
      } else {
        i = skip_word(i);
        const SV w = t.substr(from, i - from);
        if (w == "constructor") {
          i = from;
          break;
        }
        if (w.empty() && t[i] == '(' && annotations.empty() && words.empty()) break;  // "class A" / "("
        if (w != "public" && w != "private" && w != "internal" && w != "protected" && w != "actual" &&
            w != "expect") {
          i = SV::npos;
          break;
        }
        words.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(i));
      }
      i = skip_blanks(i, true);
    }
    if (i == SV::npos || i >= t.size()) continue;
    const std::size_t paren = t[i] == '(' ? i : skip_blanks(i + 11, false);
    if (paren >= t.size() || t[paren] != '(') continue;
    for (const auto& [a, b] : annotations) masked[a] = b;
    for (const auto& [a, b] : words) plain[a] = b;
    std::vector<std::size_t> breaks;
    for (std::size_t k = line_break; k < i; ++k)
      if (t[k] == '\n') breaks.push_back(k);
    const std::size_t after = skip_blanks(paren + 1, false);
    std::size_t indent = after + 1;
    while (after < t.size() && t[after] == '\n' && indent < t.size() && indent - after - 1 < breaks.size() &&
           (t[indent] == ' ' || t[indent] == '\t'))
      ++indent;
    if (after < t.size() && t[after] == '\n' && indent - after - 1 == breaks.size()) {
      for (const std::size_t k : breaks) edits[static_cast<std::uint32_t>(k)] = ' ';
      for (std::size_t k = after + 1; k < indent; ++k) edits[static_cast<std::uint32_t>(k)] = '\n';
    } else if (breaks.size() == 1) {
      edits[static_cast<std::uint32_t>(at + 5)] = '\n';
      edits[static_cast<std::uint32_t>(line_break)] = ' ';
    }
  }
}

// Blanks every byte of the range but line feeds, so that offsets, lines and
// columns stay where they were.
void blank(std::string& text, std::uint32_t start, std::uint32_t end) {
  for (std::uint32_t i = start; i < end && i < text.size(); ++i)
    if (text[i] != '\n') text[i] = ' ';
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// Whether a line can begin a top-level declaration: it starts with a letter,
// "_", "@", "`" or "#" (closers, comments, operators, quotes and the like go
// on from the line before).
bool begins_declaration(SV line) {
  const char c = line[0];
  if (c == '_' || c == '@' || c == '`' || c == '#') return true;
  std::size_t i = 0;
  return unicode::is_alphabetic(unicode::next_scalar(line, i));
}

// Where top-level chunks begin: each line at column 0 that can begin a
// declaration, kept together with the annotation lines above it, unless it
// stands inside a top-level node that the whole-file tree read whole (a
// class header continued at column 0, a raw string's lines).
std::vector<std::pair<std::uint32_t, std::uint32_t>> chunk_boundaries(SV text, TSNode root) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> whole;
  const std::uint32_t count = ts_node_named_child_count(root);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_named_child(root, i);
    if (!ts_node_has_error(c)) whole.emplace_back(ts_node_start_byte(c), ts_node_end_byte(c));
  }
  auto inside_whole = [&, next = std::size_t{0}](std::size_t offset) mutable {
    while (next < whole.size() && whole[next].second <= offset) ++next;
    return next < whole.size() && whole[next].first < offset;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out{{0, 0}};
  bool previous_annotation = false;
  std::uint32_t index = 0;
  for (std::size_t offset = 0; offset <= text.size(); ++index) {
    const std::size_t nl = text.find('\n', offset);
    const SV line = text.substr(offset, nl == SV::npos ? SV::npos : nl - offset);
    if (!unicode::is_blank(line) && begins_declaration(line) && !inside_whole(offset)) {
      if (offset > 0 && !previous_annotation) out.emplace_back(static_cast<std::uint32_t>(offset), index);
      previous_annotation = line[0] == '@';
    }
    if (nl == SV::npos) break;
    offset = nl + 1;
  }
  out.emplace_back(static_cast<std::uint32_t>(text.size()), index + 1);
  return out;
}

std::vector<syntax::Tree> parse_chunks(TSParser* parser, SV text,
                                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bounds) {
  std::vector<syntax::Tree> out;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const TSRange range{{bounds[i].second, 0}, {bounds[i + 1].second, 0}, bounds[i].first, bounds[i + 1].first};
    if (!ts_parser_set_included_ranges(parser, &range, 1)) continue;
    syntax::Tree t(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    if (t) out.push_back(std::move(t));
  }
  return out;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A class, object or interface body on one line whose last member has no
// block ("interface I { fun f() }", "class A { val x = 1 }"): the grammar
// wants a member to end before the closing brace, so the blank in front of
// that brace becomes ";" (same length, same lines). Returns whether any did.
bool end_one_line_members(std::string& t) {
  bool changed = false;
  for (std::size_t line = 0; line < t.size();) {
    std::size_t end = t.find('\n', line);
    if (end == std::string::npos) end = t.size();
    for (const SV word : {SV("class"), SV("interface"), SV("object")}) {
      for (std::size_t at = t.find(word, line); at != std::string::npos && at < end; at = t.find(word, at + 1)) {
        if ((at > 0 && is_word_char(t[at - 1])) || (at + word.size() < t.size() && is_word_char(t[at + word.size()])))
          continue;
        const std::size_t open = t.find('{', at);
        if (open == std::string::npos || open >= end) continue;
        int depth = 0;
        std::size_t close = std::string::npos;
        for (std::size_t i = open; i < end && close == std::string::npos; ++i) {
          if (t[i] == '"' || t[i] == '\'') {
            const char q = t[i];
            for (++i; i < end && t[i] != q; ++i)
              if (t[i] == '\\') ++i;
          } else if (t[i] == '{') {
            ++depth;
          } else if (t[i] == '}' && --depth == 0) {
            close = i;
          }
        }
        if (close == std::string::npos || close < 2 || (t[close - 1] != ' ' && t[close - 1] != '\t')) continue;
        std::size_t last = close - 1;
        while (last > open && (t[last] == ' ' || t[last] == '\t')) --last;
        if (t[last] == '{' || t[last] == ';' || t[last] == '}') continue;
        t[close - 1] = ';';
        changed = true;
      }
    }
    line = end + 1;
  }
  return changed;
}

}  // namespace

std::optional<Recovered> parse_with_recovery(SV source) {
  const TSLanguage* grammar = syntax::grammar(syntax::Grammar::kotlin);
  Recovered r;
  r.text = std::string(source);
  // What the parser reads: the working text with the edits only it sees.
  std::string parsed = r.text;
  syntax::Tree tree;
  for (int parses = 1;; ++parses) {
    tree = syntax::parse(grammar, parsed);
    if (!tree) return std::nullopt;
    if (parses == kMaxParses) break;
    const TSNode root = ts_tree_root_node(tree.get());
    const bool errors = ts_node_has_error(root);
    if (parses == 1 && errors) {
      // Members of one-line bodies, which the first tree holds only in
      // error nodes.
      std::string ended = r.text;
      if (end_one_line_members(ended))
        if (syntax::Tree second = syntax::parse(grammar, ended);
            second && !ts_node_has_error(ts_tree_root_node(second.get()))) {
          r.text = std::move(ended);
          parsed = r.text;
          tree = std::move(second);
          break;
        }
    }
    Ranges ranges, plain;
    Edits edits;
    collect_from_tree(root, parsed, errors, ranges);
    if (errors) {
      collect_dollar_prefixes(r.text, ranges);
      collect_context_clauses(r.text, ranges);
      collect_constructor_modifiers(r.text, ranges, plain, edits);
      collect_edits(root, parsed, edits);
      collect_trailing_type_commas(parsed, edits);
      collect_catch_lines(parsed, edits);
      collect_scanner_words(parsed, edits);
      collect_accessors_after_semicolons(parsed, edits);
      collect_untyped_anonymous_functions(parsed, edits);
      collect_empty_array_literals(parsed, edits);
    }
    bool changed = !ranges.empty() || !plain.empty();
    for (const auto& [at, c] : edits) {
      changed = changed || parsed[at] != c;
      parsed[at] = c;
    }
    if (!changed) break;
    for (const auto& [start, end] : ranges) {
      blank(r.text, start, end);
      blank(parsed, start, end);
      r.masked.emplace_back(start, end);
    }
    for (const auto& [start, end] : plain) {
      blank(r.text, start, end);
      blank(parsed, start, end);
    }
  }
  if (!ts_node_has_error(ts_tree_root_node(tree.get()))) {
    r.trees.push_back(std::move(tree));
    return r;
  }
  const auto bounds = chunk_boundaries(r.text, ts_tree_root_node(tree.get()));
  std::unique_ptr<TSParser, ParserDeleter> parser(bounds.size() >= 3 ? ts_parser_new() : nullptr);
  if (!parser || !ts_parser_set_language(parser.get(), grammar)) {
    r.trees.push_back(std::move(tree));
    return r;
  }
  tree.reset();
  r.trees = parse_chunks(parser.get(), parsed, bounds);
  return r;
}

}  // namespace cv::arch::kotlin
