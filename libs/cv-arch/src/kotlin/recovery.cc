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
        // declaration stays misread.
        std::uint32_t through = end;
        if (ts_node_named_child_count(*infix) > 0) {
          const TSNode first = ts_node_named_child(*infix, 0);
          if (node_type(first) == "parenthesized_expression" && ts_node_start_byte(first) == end)
            through = ts_node_end_byte(first);
        }
        out[start] = through;
        continue;
      }
    }
    if (!errors) continue;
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

// Blanks every byte of the range but line feeds, so that offsets, lines and
// columns stay where they were.
void blank(std::string& text, std::uint32_t start, std::uint32_t end) {
  for (std::uint32_t i = start; i < end && i < text.size(); ++i)
    if (text[i] != '\n') text[i] = ' ';
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// Where top-level chunks begin: each line at column 0 that does not go on
// from the line before (closers, comments, continuations), kept together
// with the annotation lines above it.
std::vector<std::pair<std::uint32_t, std::uint32_t>> chunk_boundaries(SV text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out{{0, 0}};
  bool previous_annotation = false;
  std::uint32_t index = 0;
  for (std::size_t offset = 0; offset <= text.size(); ++index) {
    const std::size_t nl = text.find('\n', offset);
    const SV line = text.substr(offset, nl == SV::npos ? SV::npos : nl - offset);
    if (!unicode::is_blank(line) && SV(" \t]})*,./:=?").find(line[0]) == SV::npos) {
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
  syntax::Tree tree;
  for (int parses = 1;; ++parses) {
    tree = syntax::parse(grammar, r.text);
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
          tree = std::move(second);
          break;
        }
    }
    Ranges ranges;
    collect_from_tree(root, r.text, errors, ranges);
    if (errors) {
      collect_dollar_prefixes(r.text, ranges);
      collect_context_clauses(r.text, ranges);
    }
    if (ranges.empty()) break;
    for (const auto& [start, end] : ranges) {
      blank(r.text, start, end);
      r.masked.emplace_back(start, end);
    }
  }
  if (!ts_node_has_error(ts_tree_root_node(tree.get()))) {
    r.trees.push_back(std::move(tree));
    return r;
  }
  const auto bounds = chunk_boundaries(r.text);
  std::unique_ptr<TSParser, ParserDeleter> parser(bounds.size() >= 3 ? ts_parser_new() : nullptr);
  if (!parser || !ts_parser_set_language(parser.get(), grammar)) {
    r.trees.push_back(std::move(tree));
    return r;
  }
  tree.reset();
  r.trees = parse_chunks(parser.get(), r.text, bounds);
  return r;
}

}  // namespace cv::arch::kotlin
