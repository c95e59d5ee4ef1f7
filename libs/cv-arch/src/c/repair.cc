// Parse repair and namespace regions: what the reader does with a tree that
// still holds syntax errors after masking.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "cv/arch/c/reader.h"
#include "cv/arch/syntax/parse_window.h"
#include "deadline.h"
#include "mask.h"
#include "prepare.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

struct Token {
  std::size_t pos = 0;
  char kind = 0;  // ( ) [ ] { } ; # |
};

bool is_access_word(SV w) {
  return w == "public" || w == "protected" || w == "private" || w == "signals" || w == "slots" ||
         w == "Q_SIGNALS" || w == "Q_SLOTS";
}

std::vector<Token> structure_tokens(SV t) {
  std::vector<Token> out;
  const std::size_t n = t.size();
  std::size_t i = 0;
  bool line_start = true;
  while (i < n) {
    if (line_start) {
      line_start = false;
      if (directive_at(t, i)) {
        out.push_back({i, '#'});
        i = directive_end(t, i);
        out.push_back({i, '|'});
      }
      continue;
    }
    const char c = t[i];
    switch (c) {
      case '\n':
        line_start = true;
        ++i;
        break;
      case '"':
      case '\'':
        i = skip_literal(t, i);
        break;
      case '/':
        if (i + 1 < n && t[i + 1] == '/') {
          const std::size_t nl = t.find('\n', i);
          i = nl == SV::npos ? n : nl;
        } else if (i + 1 < n && t[i + 1] == '*') {
          i = skip_block_comment(t, i);
        } else {
          ++i;
        }
        break;
      case '(':
      case ')':
      case '[':
      case ']':
      case '{':
      case '}':
      case ';':
        out.push_back({i, c});
        ++i;
        break;
      case ':': {
        if (i + 1 < n && t[i + 1] == ':') {
          i += 2;
          break;
        }
        std::size_t b = i;
        while (b > 0 && is_space(t[b - 1]) && t[b - 1] != '\v') --b;
        std::size_t w = b;
        while (w > 0 && is_ascii_word(t[w - 1])) --w;
        if (is_access_word(t.substr(w, b - w))) out.push_back({i + 1, '|'});
        ++i;
        break;
      }
      default:
        ++i;
    }
  }
  return out;
}

// After a "}" the statement goes on when a name, ";", ",", ")", "*", "=" or
// "&" follows (blanks and tabs passed over): `} x;`, `} *p, q;`.
bool continues_after_brace(SV t, std::size_t close) {
  std::size_t i = close + 1;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= t.size()) return false;
  const char c = t[i];
  return is_ascii_word(c) || c == ';' || c == ',' || c == ')' || c == '*' || c == '=' || c == '&';
}

// The bracket state in front of every token, made in one replay per pass:
// the statement start, the number of brackets open above the innermost
// brace, and that brace's token (none for the file level).
struct Before {
  std::size_t statement = 0;
  std::size_t above = 0;
  std::optional<std::size_t> brace;
};

struct Replay {
  std::vector<Before> before;                  // one per token, plus one for the end
  std::vector<std::optional<std::size_t>> close;  // per "{" token, its "}"
  // Per "{" token, the outermost closed initialiser ("= {") among it and the
  // braces around it.
  std::vector<std::optional<std::size_t>> table;
};

Replay replay(SV t, const std::vector<Token>& tokens) {
  struct Entry {
    char kind;
    std::size_t pos;
    std::optional<std::size_t> token;
  };
  Replay r;
  r.before.reserve(tokens.size() + 1);
  r.close.assign(tokens.size(), std::nullopt);
  std::vector<Entry> stack{{'{', 0, std::nullopt}};
  std::vector<std::size_t> braces{0};  // stack indexes of "{" entries
  auto snapshot = [&] {
    const Entry& b = stack[braces.back()];
    r.before.push_back({b.pos, stack.size() - 1 - braces.back(), b.token});
  };
  auto pop = [&] {
    if (braces.back() == stack.size() - 1) braces.pop_back();
    stack.pop_back();
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    snapshot();
    const Token& tok = tokens[k];
    switch (tok.kind) {
      case '(':
      case '[':
      case '{':
        if (tok.kind == '{') braces.push_back(stack.size());
        stack.push_back({tok.kind, tok.pos + 1, k});
        break;
      case ')':
      case ']':
        if (stack.size() > 1) pop();
        break;
      case ';':
      case '|':
        if (stack.back().kind == '{') stack.back().pos = tok.pos + 1;
        break;
      case '}':
        if (stack.size() > 1) {
          if (stack.back().kind == '{' && stack.back().token) r.close[*stack.back().token] = k;
          pop();
          if (!continues_after_brace(t, tok.pos) && stack.back().kind == '{') stack.back().pos = tok.pos + 1;
        }
        break;
      default:
        break;
    }
  }
  snapshot();
  // Braces open in token order, each after those around it: one look per
  // brace, where walking out from each error took the file's depth.
  r.table.assign(tokens.size(), std::nullopt);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind != '{') continue;
    if (const auto around = r.before[k].brace; around && r.table[*around]) {
      r.table[k] = r.table[*around];
      continue;
    }
    std::size_t p = tokens[k].pos;
    while (p > 0 && is_space(t[p - 1])) --p;
    if (p > 0 && t[p - 1] == '=' && r.close[k]) r.table[k] = k;
  }
  return r;
}

std::size_t tokens_before(const std::vector<Token>& tokens, std::size_t pos) {
  return static_cast<std::size_t>(
      std::lower_bound(tokens.begin(), tokens.end(), pos, [](const Token& a, std::size_t p) { return a.pos < p; }) -
      tokens.begin());
}

bool only_white(SV t, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (!is_space(t[i]) || t[i] == '\v') return false;
  return true;
}

// Past blanks, line ends and comments.
std::size_t skip_space_and_comments(SV t, std::size_t i) {
  for (;;) {
    while (i < t.size() && is_space(t[i]) && t[i] != '\v') ++i;
    if (i + 1 < t.size() && t[i] == '/' && t[i + 1] == '*') {
      i = skip_block_comment(t, i);
    } else if (i + 1 < t.size() && t[i] == '/' && t[i + 1] == '/') {
      const std::size_t nl = t.find('\n', i);
      i = nl == SV::npos ? t.size() : nl;
    } else {
      return i;
    }
  }
}

bool is_preproc(TSNode n) { return std::strncmp(ts_node_type(n), "preproc_", 8) == 0; }

// The nodes above `n`, from the root down to its parent. Asking each node
// for its parent descends from the root again, many children wide in a tree
// read as one error; the path of one descent holds them all. An empty node
// (a missing token) may stand on several paths: its parents are asked.
std::vector<TSNode> ancestors(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_start_byte(n) == ts_node_end_byte(n)) {
    for (TSNode up = ts_node_parent(n); !ts_node_is_null(up); up = ts_node_parent(up)) out.push_back(up);
    std::reverse(out.begin(), out.end());
    return out;
  }
  TSNode node = ts_tree_root_node(n.tree);
  if (ts_node_eq(node, n)) return out;
  for (;;) {
    out.push_back(node);
    const TSNode next = ts_node_child_with_descendant(node, n);
    if (ts_node_is_null(next) || ts_node_eq(next, n)) return out;
    node = next;
  }
}

std::optional<TSNode> node_starting_at(TSNode root, TSNode parent, std::size_t offset) {
  const auto off = static_cast<std::uint32_t>(offset);
  TSNode n = ts_node_descendant_for_byte_range(root, off, off);
  if (ts_node_is_null(n) || ts_node_start_byte(n) != off) return std::nullopt;
  const std::vector<TSNode> above = ancestors(n);
  std::size_t k = above.size();  // above[k - 1] is n's parent
  for (; k > 0 && ts_node_start_byte(above[k - 1]) == off && !ts_node_eq(above[k - 1], parent); --k) n = above[k - 1];
  while (k > 0 && is_preproc(above[k - 1])) --k;
  if (k == 0 || !ts_node_eq(above[k - 1], parent)) return std::nullopt;
  return n;
}

void collect_errors(TSNode root, const std::set<std::size_t>& given_up, std::vector<TSNode>& out) {
  syntax::Walker cursor(root);
  for (;;) {
    TSNode n = cursor.node();
    bool descend = false;
    if (ts_node_is_error(n)) {
      if (given_up.contains(ts_node_start_byte(n))) {
        descend = true;
      } else {
        out.push_back(n);
      }
    } else {
      descend = ts_node_has_error(n);
    }
    if (descend && cursor.first_child()) continue;
    bool moved = false;
    while (!moved) {
      if (cursor.next_sibling()) {
        moved = true;
      } else if (!cursor.parent()) {
        return;
      }
    }
  }
}

bool tokens_balance(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  long depth = 0;
  for (std::size_t k = tokens_before(tokens, from); k < tokens.size() && tokens[k].pos < to; ++k) {
    const char c = tokens[k].kind;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
  }
  return depth == 0;
}

// Rows and byte columns of increasing offsets, counted in one pass.
struct Points {
  SV t;
  std::size_t at = 0;
  std::uint32_t row = 0;
  std::size_t line_start = 0;
  TSPoint to(std::size_t offset) {
    for (; at < offset && at < t.size(); ++at) {
      if (t[at] == '\n') {
        ++row;
        line_start = at + 1;
      }
    }
    return {row, static_cast<std::uint32_t>(offset - line_start)};
  }
};

using Blank = std::pair<std::size_t, std::size_t>;

// Whether the ranges are parts of statements inside the innermost block
// ("{ ... }" of a function or a statement) holding the error: inside its
// braces, and holding no brace themselves.
bool inside_block(SV t, TSNode error, const std::vector<Blank>& ranges) {
  const std::vector<TSNode> above = ancestors(error);
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    const TSNode up = *it;
    if (std::strcmp(ts_node_type(up), "compound_statement") != 0) continue;
    const std::size_t open = ts_node_start_byte(up);
    const std::size_t close = ts_node_end_byte(up);
    return std::all_of(ranges.begin(), ranges.end(), [&](const Blank& b) {
      const SV part = t.substr(b.first, b.second - b.first);
      return b.first > open && b.second < close && part.find_first_of("{}") == SV::npos;
    });
  }
  return false;
}

// Where a call standing alone on the line starting at `p` ends: a name that
// is no statement keyword, its parenthesised arguments on the same line, and
// nothing after them but blanks and comments on that line. None otherwise.
std::optional<std::size_t> bare_call_end(SV t, std::size_t p, std::size_t limit) {
  std::size_t i = p;
  while (i < limit && (t[i] == ' ' || t[i] == '\t')) ++i;
  const std::size_t name = i;
  if (i >= limit || !is_ascii_word(t[i]) || (t[i] >= '0' && t[i] <= '9')) return std::nullopt;
  while (i < limit && is_ascii_word(t[i])) ++i;
  const SV word = t.substr(name, i - name);
  for (const SV k : {"if", "while", "for", "switch", "catch", "return", "sizeof", "else", "do", "noexcept", "throw",
                     "decltype", "alignas", "requires", "static_assert", "__attribute__", "__declspec"})
    if (word == k) return std::nullopt;
  while (i < limit && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= limit || t[i] != '(') return std::nullopt;
  std::size_t depth = 0;
  for (; i < limit && t[i] != '\n'; ++i) {
    // A parenthesis in a literal is none ("trace_begin(check(x, "a(b"))").
    if (t[i] == '"' || t[i] == '\'') {
      i = skip_literal(t, i) - 1;
      continue;
    }
    if (t[i] == '(') ++depth;
    if (t[i] == ')' && --depth == 0) break;
  }
  if (i >= limit || t[i] != ')') return std::nullopt;
  const std::size_t end = ++i;
  for (;;) {
    while (i < limit && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r')) ++i;
    // A note in a block comment after the call ("trace_begin(x) /* why */").
    if (i + 1 >= limit || t[i] != '/' || t[i + 1] != '*') break;
    const std::size_t past = skip_block_comment(t, i);
    if (past > limit || t.substr(i, past - i).find('\n') != SV::npos) return std::nullopt;
    i = past;
  }
  if (i + 1 < limit && t[i] == '/' && t[i + 1] == '/') return end;
  if (i < limit && t[i] != '\n') return std::nullopt;
  return end;
}

// The statement macros used without a semicolon in the block [open, close):
// `log_begin(x)` alone on its line, after a statement, a brace, a label, a
// directive or another such call, and before a statement, a brace or a
// directive. A grammar that meets several of them in one body gives up on
// the whole function, which blanking these lines brings back.
std::vector<Blank> bare_calls(SV t, std::size_t open, std::size_t close) {
  std::vector<Blank> out;
  const std::size_t limit = std::min(close, open + 65536);
  for (std::size_t p = open + 1; p < limit; ++p) {
    if (t[p - 1] != '\n') continue;
    const auto end = bare_call_end(t, p, limit);
    if (!end) continue;
    std::size_t back = p;
    while (back > open && is_space(t[back - 1]) && t[back - 1] != '\v') --back;
    const char before = t[back - 1];
    const bool after_call = !out.empty() && out.back().second == back;
    if (!after_call && before != ';' && before != '{' && before != '}' && before != ':' &&
        !on_directive_line(t, back - 1))
      continue;
    const std::size_t next = skip_space_and_comments(t, *end);
    if (next > close) continue;
    const char c = next < t.size() ? t[next] : '\0';
    if (!is_ascii_word(c) && c != '}' && c != '#') continue;
    std::size_t first = p;
    while (t[first] == ' ' || t[first] == '\t') ++first;
    out.emplace_back(first, *end);
  }
  return out;
}

// Whether the "{" at `open`, its statement starting at `statement`, opens
// code: a function's or a statement's body, after a list ("f(int a) {",
// "for (...) {"), a function's qualifier or a statement word ("else {",
// "do {"), and no namespace's or class's ("namespace std
// _GLIBCXX_VISIBILITY(default) {").
bool opens_code(SV t, std::size_t statement, std::size_t open) {
  std::size_t i = open;
  while (i > 0 && is_space(t[i - 1])) --i;
  if (i == 0 || looks_like_type_head(t.substr(statement, open - statement), false)) return false;
  if (t[i - 1] == ')') return true;
  std::size_t b = i;
  while (b > 0 && is_ascii_word(t[b - 1])) --b;
  const SV w = t.substr(b, i - b);
  return w == "const" || w == "noexcept" || w == "override" || w == "final" || w == "else" || w == "do" ||
         w == "try" || w == "mutable";
}

// The ")" that closes the "(" at `open`, literals passed over; `limit`
// when none does before it.
std::size_t closing_paren(SV t, std::size_t open, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < limit; ++i) {
    if (t[i] == '"' || t[i] == '\'') {
      i = skip_literal(t, i) - 1;
    } else if (t[i] == '(') {
      ++depth;
    } else if (t[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return limit;
}

// Past the ";" of a call of a macro standing at `p`, a line's start: a
// name of capitals, digits and "_" with an "_" in it, its arguments, ";"
// (comments and blanks between). None otherwise, or past `limit`.
std::optional<std::size_t> macro_statement_end(SV t, std::size_t p, std::size_t limit) {
  if (p >= limit || (p > 0 && t[p - 1] != '\n')) return std::nullopt;
  std::size_t i = p;
  bool underscore = false;
  while (i < limit && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= '0' && t[i] <= '9') || t[i] == '_'))
    underscore = t[i++] == '_' || underscore;
  if (i == p || !underscore || t[p] < 'A' || t[p] > 'Z' || i >= limit || t[i] != '(') return std::nullopt;
  i = closing_paren(t, i, limit);
  if (i >= limit) return std::nullopt;
  std::size_t semi = skip_space_and_comments(t, i + 1);
  // Calls on what the macro makes ("ABSL_FLAG(int, f, 1, "").OnUpdate(cb);").
  while (semi < limit && t[semi] == '.') {
    std::size_t j = skip_space_and_comments(t, semi + 1);
    const std::size_t name = j;
    while (j < limit && is_ascii_word(t[j])) ++j;
    j = skip_space_and_comments(t, j);
    if (j == name || j >= limit || t[j] != '(') return std::nullopt;
    j = closing_paren(t, j, limit);
    if (j >= limit) return std::nullopt;
    semi = skip_space_and_comments(t, j + 1);
  }
  if (semi >= limit || t[semi] != ';') return std::nullopt;
  return semi + 1;
}

// Whether the range holds one call of a macro at a line's start and its ";"
// (comments and blanks around).
bool is_macro_statement(SV t, const Blank& b) {
  const auto end = macro_statement_end(t, skip_space_and_comments(t, b.first), b.second);
  return end && skip_space_and_comments(t, *end) >= b.second;
}

// The macro statement of `b` and those that follow it in the error (a run
// of "ABSL_FLAG(int, f, 1, "");" lines the grammar reads as one error),
// each its own range: mended in one pass, not one a pass.
std::vector<Blank> macro_statement_run(SV t, Blank b, std::size_t error_end) {
  std::vector<Blank> out{b};
  for (;;) {
    const std::size_t from = out.back().second;
    const std::size_t p = skip_space_and_comments(t, from);
    if (p >= error_end) break;
    const auto end = macro_statement_end(t, p, t.size());
    if (!end) break;
    out.emplace_back(p, *end);
  }
  return out;
}

// Ranges closer than this are told to the tree as one edit: each edit
// walks the tree, and a file read as one error has thousands of nodes side
// by side (the statement macros of every function in a large test file).
constexpr std::size_t kEditGapBytes = 4096;

// Blanks the ranges (in text order, apart) but for their line ends and tells
// the tree which bytes changed.
void blank_in_tree(TSTree* tree, std::string& text, const std::vector<Blank>& blanks) {
  Points points{text};
  for (std::size_t k = 0; k < blanks.size();) {
    const std::size_t from = blanks[k].first;
    std::size_t to = blanks[k].second;
    for (; k < blanks.size() && blanks[k].first < to + kEditGapBytes; ++k) {
      blank(text, blanks[k].first, blanks[k].second, true);
      to = std::max(to, blanks[k].second);
    }
    TSInputEdit edit{};
    edit.start_byte = static_cast<std::uint32_t>(from);
    edit.old_end_byte = edit.new_end_byte = static_cast<std::uint32_t>(to);
    edit.start_point = points.to(from);
    edit.old_end_point = edit.new_end_point = points.to(to);
    ts_tree_edit(tree, &edit);
  }
}

// Blanks the ranges, writes the words over them and parses the text again:
// the new tree (the old one dropped), null when the parse fails. A parse
// that runs past the deadline leaves the text as it was and gives the old
// tree back, which the edits told of no change in length.
TSTree* blank_and_parse(TSParser* parser, TSTree* tree, std::string& text, const std::vector<Blank>& blanks,
                        const std::vector<std::pair<std::size_t, std::string>>& writes, Deadline& deadline) {
  if (deadline.passed()) return tree;
  std::string before = text;
  blank_in_tree(tree, text, blanks);
  for (const auto& [at, words] : writes) text.replace(at, words.size(), words);
  TSTree* next = deadline.parse(parser, tree, text);
  if (!next && deadline.ran_over()) {
    text = std::move(before);
    return tree;
  }
  syntax::drop_tree(tree);
  return next;
}

// The ranges one error node asks to blank, in text order; none: given up.
// `calls` tells whether they are statement macros of a code block;
// `block_calls` keeps those found per block in the pass, which the other
// errors of that block ask for again.
std::vector<Blank> ranges_for(SV t, TSNode root, TSNode error, const std::vector<Token>& tokens, const Replay& r,
                              bool& calls, bool& rows_of_table, std::map<std::size_t, std::vector<Blank>>& block_calls) {
  calls = false;
  rows_of_table = false;
  const std::size_t es = ts_node_start_byte(error);
  const std::size_t ee = ts_node_end_byte(error);
  bool word = true;
  for (std::size_t i = es; i < ee && i < t.size(); ++i) word = word && is_ascii_word(t[i]);
  if (word) return {};
  const std::size_t i = tokens_before(tokens, es);
  const Before& b = r.before[i];
  // Statement macros without semicolons in the code block holding the
  // error throw the grammar off for the statements around them (a pair
  // "trace_begin(x)" / "trace_begin(y)" reads as a function's head that
  // takes the next function's body, the error then at a later brace): they
  // go, rather than a statement; an error at a directive among them too
  // (the calls are no directive's).
  if (b.brace && r.close[*b.brace]) {
    auto [known, added] = block_calls.try_emplace(*b.brace);
    if (added && opens_code(t, r.before[*b.brace].statement, tokens[*b.brace].pos))
      known->second = bare_calls(t, tokens[*b.brace].pos, tokens[*r.close[*b.brace]].pos);
    calls = !known->second.empty();
    if (calls) return known->second;
  }
  // An error among the rows of an initialiser ("static struct builtin
  // builtins[] = {" and rows made by macros the grammar cannot read:
  // "ROW(f, ("x"), { {1}, (2) })", "builtin(cd, '{', 1)" with no comma):
  // the rows go, the outermost such braces' whole content at once. Mended
  // a piece a pass, the grammar's recovery from each piece took the
  // functions and structs after the table.
  std::optional<std::size_t> table;
  if (b.brace) table = r.table[*b.brace];
  // An error from a file's level over a table (the grammar reads a whole
  // file of a large one as one error): the first table's rows inside it.
  if (!table && !b.brace) {
    std::size_t depth = 0;
    for (std::size_t k = i; k < tokens.size() && tokens[k].pos < ee && !table; ++k) {
      const char c = tokens[k].kind;
      if (c == '{' && depth == 0 && r.close[k] && tokens[*r.close[k]].pos < ee) {
        std::size_t p = tokens[k].pos;
        while (p > 0 && is_space(t[p - 1])) --p;
        if (p > 0 && t[p - 1] == '=') table = k;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    }
  }
  if (table) {
    const Blank rows{tokens[*table].pos + 1, tokens[*r.close[*table]].pos};
    rows_of_table = !only_white(t, rows.first, rows.second);
    if (rows_of_table) return {rows};
  }
  if (i > 0 && tokens[i - 1].kind == '#') return {};
  if (i < tokens.size() && tokens[i].kind == '#' && only_white(t, es, tokens[i].pos)) return {};
  const std::size_t start = b.statement;
  // The statement's end and its block.
  std::size_t d = b.above;
  std::optional<std::size_t> block, block_token;
  std::optional<std::size_t> end;
  for (std::size_t k = i; k < tokens.size() && !end; ++k) {
    const Token& tok = tokens[k];
    switch (tok.kind) {
      case '(':
      case '[':
      case '{':
        if (tok.kind == '{' && d == 0 && !block) {
          block = tok.pos;
          block_token = k;
        }
        ++d;
        break;
      case ')':
      case ']':
        if (d == 0) {
          end = tok.pos;
        } else {
          --d;
        }
        break;
      case '#':
      case '|':
        if (d == 0) end = tok.pos;
        break;
      case '}':
        if (d == 0) {
          end = tok.pos;
        } else if (--d == 0 && !continues_after_brace(t, tok.pos)) {
          end = tok.pos + 1;
        }
        break;
      case ';':
        if (d == 0) end = tok.pos + 1;
        break;
      default:
        break;
    }
  }
  if (!end || es < start || *end <= es) return {};
  // A statement that parsed well is left alone.
  std::size_t open = 0;
  std::size_t close_end = t.size();
  bool enclosed = false;
  if (b.brace && r.close[*b.brace]) {
    open = tokens[*b.brace].pos;
    close_end = tokens[*r.close[*b.brace]].pos + 1;
    enclosed = true;
  }
  TSNode block_node = enclosed ? ts_node_descendant_for_byte_range(root, static_cast<std::uint32_t>(open),
                                                                   static_cast<std::uint32_t>(close_end))
                               : root;
  if (!ts_node_is_null(block_node) && !ts_node_is_error(block_node) &&
      (!enclosed || (ts_node_start_byte(block_node) == open && ts_node_end_byte(block_node) == close_end))) {
    const std::size_t s1 = skip_space_and_comments(t, start);
    const std::size_t s2 = skip_space_and_comments(t, *end);
    auto at = node_starting_at(root, block_node, s1);
    if (at && ts_node_end_byte(*at) == *end) {
      const bool further = s2 + 1 < close_end && !node_starting_at(root, block_node, s2);
      if (!further) return {};
    }
  }
  Blank range{start, *end};
  if (block) {
    const SV head = t.substr(start, *block - start);
    // The statement is a table's ("static struct builtin builtins[N] ="
    // and its rows): its rows go, as for an error among them.
    std::size_t last = *block;
    while (last > start && is_space(t[last - 1])) --last;
    if (last > start && t[last - 1] == '=' && r.close[*block_token]) {
      const Blank rows{*block + 1, tokens[*r.close[*block_token]].pos};
      if (only_white(t, rows.first, rows.second)) return {};
      rows_of_table = true;
      return {rows};
    }
    if (looks_like_type_head(head, false)) {
      if (!tokens_balance(tokens, es, *block) || !looks_like_type_head(head, true)) return {};
      range = {es, *block};
    } else {
      const std::size_t limit = std::min(*block, es + 4096);
      for (std::size_t p = es; p < limit; ++p) {
        if (p == 0 || t[p - 1] != '\n') continue;
        std::size_t q = p;
        while (q < *block && is_space(t[q])) ++q;
        std::size_t back = q;
        while (back > 0 && is_space(t[back - 1])) --back;
        if (back > 0 && (t[back - 1] == ',' || t[back - 1] == '<')) continue;
        if (looks_like_type_head(t.substr(q, *block - q), true)) {
          range = {start, q};
          break;
        }
      }
    }
  }
  if (range.first >= range.second || only_white(t, range.first, range.second)) return {};
  // Rather than a whole function, its statement macros without semicolons.
  if (block && range == Blank{start, *end} && r.close[*block_token]) {
    std::vector<Blank> found = bare_calls(t, *block, tokens[*r.close[*block_token]].pos);
    calls = !found.empty();
    if (calls) return found;
  }
  return {range};
}

}  // namespace

TSTree* repair(TSParser* parser, TSTree* tree, std::string& text, Deadline& deadline) {
  std::set<std::size_t> given_up;
  bool only_bodies = false;
  for (int pass = 0; pass < 4;) {
    TSNode root = ts_tree_root_node(tree);
    if (!ts_node_has_error(root) || deadline.passed()) break;
    const std::vector<Token> tokens = structure_tokens(text);
    const Replay r = replay(text, tokens);
    std::vector<TSNode> errors;
    collect_errors(root, given_up, errors);
    std::vector<Blank> blanks;
    std::map<std::size_t, std::vector<Blank>> block_calls;
    bool gave_up = false;
    bool table_rows = false;
    for (TSNode e : errors) {
      // Each error may look through the rest of the file: the bound holds
      // over the looking too, and a pass cut short parses nothing.
      if (deadline.passed()) break;
      bool calls = false;
      bool rows_of_table = false;
      std::vector<Blank> ranges = ranges_for(text, root, e, tokens, r, calls, rows_of_table, block_calls);
      const bool macro_statement = ranges.size() == 1 && is_macro_statement(text, ranges.front());
      // Statement macros are found in a block by its braces, which a tree
      // read as one error from the file's start no longer shows.
      if (only_bodies && !ranges.empty() && !calls && !inside_block(text, e, ranges) && !macro_statement)
        ranges.clear();
      if (macro_statement) ranges = macro_statement_run(text, ranges.front(), ts_node_end_byte(e));
      if (ranges.empty()) {
        gave_up = given_up.insert(ts_node_start_byte(e)).second || gave_up;
        continue;
      }
      // After a table's rows this pass blanks, a whole statement with a
      // block may only echo that error (the functions after the table): it
      // is looked at again on the next tree, not blanked with them.
      if (table_rows && !rows_of_table && !calls &&
          std::any_of(ranges.begin(), ranges.end(), [&](const Blank& b) {
            const SV part = SV(text).substr(b.first, b.second - b.first);
            return part.find('{') != SV::npos && part.find('}') != SV::npos;
          }))
        continue;
      table_rows = table_rows || rows_of_table;
      for (const Blank& range : ranges) {
        if (!blanks.empty() && range.first < blanks.back().second) continue;
        blanks.push_back(range);
      }
    }
    // An error given up on may hold errors that can be mended (one round
    // the whole file from its include guard on, a statement inside): they
    // are looked at on the same tree, which no reparse changed, but only
    // those in a block and macro calls standing as declarations: blanking
    // a declaration at a class's or a file's level inside the error would
    // lose what the grammar's own recovery kept.
    if (blanks.empty() && gave_up) {
      only_bodies = true;
      continue;
    }
    if (blanks.empty()) break;
    // Macro calls at a line's start used as declarations ("GMOCK_DEFINE_X_(void,
    // );", "DEFINE_X(unsigned char, '\\0');") throw the grammar off for what
    // follows them, whose errors then only echo theirs: they go alone first.
    if (std::any_of(blanks.begin(), blanks.end(), [&](const Blank& b) { return is_macro_statement(text, b); }))
      std::erase_if(blanks, [&](const Blank& b) { return !is_macro_statement(text, b); });
    // Comments are extras to the grammar: blanking them gives it no
    // statement it could read better, so a pass that would blank nothing
    // else gives those errors up without a reparse (a header's licence
    // comment in front of C++ that the C grammar reads as one error, a file
    // read as one error from its first line) and looks inside them as
    // above.
    if (std::all_of(blanks.begin(), blanks.end(),
                    [&](const Blank& b) { return skip_space_and_comments(text, b.first) >= b.second; })) {
      bool more = false;
      for (TSNode e : errors) more = given_up.insert(ts_node_start_byte(e)).second || more;
      if (!more) break;
      only_bodies = true;
      continue;
    }
    // The edited nodes and the new tree are the reading window's, like the
    // first tree: the old one is dropped without a walk.
    const syntax::WindowAllocations in_window;
    TSTree* next = blank_and_parse(parser, tree, text, blanks, {}, deadline);
    if (next == tree) break;
    if (!next) return nullptr;
    tree = next;
    ++pass;
  }
  if (!valid_utf8(text)) {
    syntax::drop_tree(tree);
    return nullptr;
  }
  return tree;
}

namespace {

// The child under a field the grammar names (null: none), through the
// per-thread field-id cache: by name the core scans every field name.
TSNode field_or_null(TSNode n, const char* field) { return syntax::field(n, field).value_or(TSNode{}); }

// Whether `list`, an empty brace list that ends a declaration, stands where
// a function's body would: after a function declarator that names one
// function (through pointer and reference declarators for the return type).
bool initialises_function(TSNode list) {
  const TSNode holder = ts_node_parent(list);
  if (ts_node_is_null(holder)) return false;
  const SV hk = ts_node_type(holder);
  const char* value_field = hk == "init_declarator" ? "value" : hk == "field_declaration" ? "default_value" : nullptr;
  if (!value_field || !ts_node_eq(field_or_null(holder, value_field), list))
    return false;
  // Not in a stretch the grammar could not read ("BOOST_PP_ENUM_PARAMS(N)
  // > {};" after a macro-made class head).
  const TSNode statement = hk == "init_declarator" ? ts_node_parent(holder) : holder;
  if (ts_node_is_null(statement) || ts_node_has_error(statement)) return false;
  for (TSNode up = ts_node_parent(statement); !ts_node_is_null(up); up = ts_node_parent(up))
    if (ts_node_is_error(up)) return false;
  TSNode d = field_or_null(holder, "declarator");
  for (int step = 0; step < 4 && !ts_node_is_null(d); ++step) {
    const SV dk = ts_node_type(d);
    if (dk == "function_declarator") {
      const TSNode name = field_or_null(d, "declarator");
      if (ts_node_is_null(name)) return false;
      const SV nk = ts_node_type(name);
      return nk == "identifier" || nk == "field_identifier" || nk == "qualified_identifier" ||
             nk == "operator_name" || nk == "destructor_name";
    }
    if (dk != "pointer_declarator" && dk != "reference_declarator") return false;
    d = field_or_null(d, "declarator");
  }
  return false;
}

// The type of a definition whose declarator the grammar made a qualified
// name with a missing "::" ("fastfloat_really_inline adjusted_mantissa\n
// compute_error(...)": the scope is the return type, the type a macro).
std::optional<Blank> macro_before_type(TSNode qualified) {
  bool missing = false;
  const std::uint32_t n = ts_node_child_count(qualified);
  for (std::uint32_t i = 0; i < n && !missing; ++i) {
    const TSNode c = ts_node_child(qualified, i);
    missing = ts_node_is_missing(c) && SV(ts_node_type(c)) == "::";
  }
  if (!missing) return std::nullopt;
  const TSNode declarator = ts_node_parent(qualified);
  if (ts_node_is_null(declarator) || SV(ts_node_type(declarator)) != "function_declarator" ||
      !ts_node_eq(field_or_null(declarator, "declarator"), qualified))
    return std::nullopt;
  const TSNode definition = ts_node_parent(declarator);
  if (ts_node_is_null(definition) || !ts_node_eq(field_or_null(definition, "declarator"), declarator))
    return std::nullopt;
  const TSNode type = field_or_null(definition, "type");
  if (ts_node_is_null(type) || SV(ts_node_type(type)) != "type_identifier") return std::nullopt;
  return Blank{ts_node_start_byte(type), ts_node_end_byte(type)};
}

// Pushes the children of `n` that `keep` takes onto the stack `open`, the
// last first, so that they come off it in order. One pass over them: asking
// for the i-th child walks from the first each time, which a node of many
// thousand children (a file of unclosed braces read as one error) makes
// quadratic.
template <class Keep>
void push_children(TSNode n, std::vector<TSNode>& open, Keep&& keep) {
  const std::size_t from = open.size();
  syntax::each_child(n, [&](TSNode c) {
    if (keep(c)) open.push_back(c);
  });
  std::reverse(open.begin() + static_cast<std::ptrdiff_t>(from), open.end());
}

void collect_macros_before_types(TSNode root, std::vector<Blank>& out) {
  std::vector<TSNode> open{root};
  while (!open.empty()) {
    const TSNode n = open.back();
    open.pop_back();
    if (SV(ts_node_type(n)) == "qualified_identifier")
      if (auto b = macro_before_type(n)) out.push_back(*b);
    push_children(n, open, [](TSNode c) { return ts_node_has_error(c) && !ts_node_is_missing(c); });
  }
}

// Where the head of a statement with a condition that the block at `open`
// is the body of starts ("if (x) {", "switch (c)" above "{", "while (n--)",
// "for (...)") when it stands at the line starting at `p`. None otherwise.
std::optional<std::size_t> condition_head_before(SV t, std::size_t p, std::size_t open) {
  std::size_t i = p;
  while (i < open && (t[i] == ' ' || t[i] == '\t')) ++i;
  const std::size_t name = i;
  while (i < open && is_ascii_word(t[i])) ++i;
  const SV word = t.substr(name, i - name);
  if (word != "if" && word != "switch" && word != "while" && word != "for") return std::nullopt;
  while (i < open && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= open || t[i] != '(') return std::nullopt;
  const std::size_t close = closing_paren(t, i, open);
  if (close >= open || skip_space_and_comments(t, close + 1) != open) return std::nullopt;
  return name;
}

// A statement macro before a block in a function's body ("trace_begin(x)"
// on its line, "{" below or after it), which the grammar reads as a nested
// function named after the macro or its argument: the head, from the
// definition's start to the block, when the definition stands in a block,
// has no type of its own (none, a name or a macro's) and no parameter with
// a name, and the calls alone on the lines above it. A nested function with
// a type ("int helper(int a) {") stays.
std::optional<Blank> macro_before_block(SV t, TSNode root, std::size_t open) {
  const auto at = static_cast<std::uint32_t>(open);
  // The brace's block, the definition it is the body of and what holds that.
  const std::vector<TSNode> above = ancestors(ts_node_descendant_for_byte_range(root, at, at + 1));
  if (above.size() < 3) return std::nullopt;
  const TSNode body = above[above.size() - 1];
  if (SV(ts_node_type(body)) != "compound_statement" || ts_node_start_byte(body) != open) return std::nullopt;
  const TSNode definition = above[above.size() - 2];
  if (SV(ts_node_type(definition)) != "function_definition") return std::nullopt;
  const TSNode holder = above[above.size() - 3];
  if (SV(ts_node_type(holder)) != "compound_statement") return std::nullopt;
  const TSNode type = field_or_null(definition, "type");
  if (!ts_node_is_null(type) && SV(ts_node_type(type)) != "type_identifier" &&
      SV(ts_node_type(type)) != "macro_type_specifier")
    return std::nullopt;
  const TSNode declarator = field_or_null(definition, "declarator");
  if (!ts_node_is_null(declarator) && SV(ts_node_type(declarator)) == "function_declarator") {
    const TSNode list = field_or_null(declarator, "parameters");
    for (std::uint32_t k = 0; !ts_node_is_null(list) && k < ts_node_named_child_count(list); ++k)
      if (!ts_node_is_null(field_or_null(ts_node_named_child(list, k), "declarator")))
        return std::nullopt;
  }
  std::size_t from = ts_node_start_byte(definition);
  if (from >= open || t.substr(from, open - from).find_first_of("{};") != SV::npos) return std::nullopt;
  // Only calls alone on their lines stand between the definition's start
  // and the block: a return type on a line of its own ("native_handle_type"
  // above "native_handle()" in a class the grammar lost) is a function's.
  // After them, the head of the statement the block is the body of ("if
  // (x) {", "switch (c)" above "{"), which the grammar took for a macro
  // after the declarator: it stays.
  std::size_t to = open;
  for (std::size_t line = from; line < open;) {
    if (!on_line_start(t, line)) return std::nullopt;
    const std::size_t nl = t.find('\n', line);
    const auto end = bare_call_end(t, line, nl == SV::npos || nl > open ? open : nl);
    if (!end) {
      const auto head = line > from ? condition_head_before(t, line, open) : std::nullopt;
      if (!head) return std::nullopt;
      to = *head;
      break;
    }
    line = skip_space_and_comments(t, *end);
  }
  // Calls alone on the lines just before go too: the grammar reads one of a
  // pair as a statement short of its ";" ("trace_begin(x)" above
  // "trace_end(x)" and the block).
  for (;;) {
    std::size_t back = from;
    while (back > 0 && is_space(t[back - 1]) && t[back - 1] != '\v') --back;
    if (back == from || back == 0 || t[back - 1] != ')') break;
    std::size_t line = t.rfind('\n', back - 1);
    line = line == SV::npos ? 0 : line + 1;
    const auto end = bare_call_end(t, line, from);
    if (!end || *end != back) break;
    from = line;
    while (t[from] == ' ' || t[from] == '\t') ++from;
  }
  return Blank{from, to};
}

// The blocks that follow a call standing alone on an indented line, or on
// the next line ("\ttrace_begin(x)\n\t{"): where a statement macro may
// stand before a block. Its name is not one in capitals.
std::vector<std::size_t> blocks_after_bare_calls(SV t) {
  std::vector<std::size_t> out;
  // The last line end before a brace, found going forward with the braces,
  // and every "/*": looked for backwards, every brace of one long line read
  // the line again.
  std::size_t scanned = 0;
  std::size_t last_newline = SV::npos;
  const auto newline_before = [&](std::size_t to) {
    if (scanned < to) {
      if (const void* nl = memrchr(t.data() + scanned, '\n', to - scanned))
        last_newline = static_cast<std::size_t>(static_cast<const char*>(nl) - t.data());
      scanned = to;
    }
    return last_newline;
  };
  // The last line end before `i`, at or before the brace the scan stands at.
  const auto line_end_before = [&](std::size_t i) {
    return last_newline == SV::npos || last_newline < i ? last_newline : t.rfind('\n', i - 1);
  };
  std::vector<std::size_t> comment_opens;
  for (std::size_t c = t.find("/*"); c != SV::npos; c = t.find("/*", c + 1)) comment_opens.push_back(c);
  // Back over blanks and tabs, and block comments closed on the same line.
  auto back_over_notes = [&](std::size_t i) {
    for (;;) {
      while (i > 0 && (t[i - 1] == ' ' || t[i - 1] == '\t')) --i;
      if (i < 4 || t[i - 1] != '/' || t[i - 2] != '*') return i;
      const std::size_t line = line_end_before(i);
      // The last "/*" at or before i - 3.
      const auto after = std::upper_bound(comment_opens.begin(), comment_opens.end(), i - 3);
      const std::size_t opened = after == comment_opens.begin() ? SV::npos : *(after - 1);
      if (opened == SV::npos || (line != SV::npos && opened < line)) return i;
      i = opened;
    }
  };
  for (std::size_t open = t.find('{'); open != SV::npos; open = t.find('{', open + 1)) {
    newline_before(open);
    // The call's line: the brace's own, or the one above when only notes
    // stand before the brace ("trace_begin(x) // why" above "{").
    std::size_t i = back_over_notes(open);
    std::size_t limit = open;
    if (i > 0 && t[i - 1] == '\n') {
      limit = i;
      --i;
    } else if (i == 0 || t[i - 1] != ')') {
      continue;
    }
    std::size_t line = i == 0 ? SV::npos : line_end_before(i);
    line = line == SV::npos ? 0 : line + 1;
    // The line above, its end `limit` (the start of the line below).
    const auto up = [&] {
      limit = line;
      const std::size_t nl = line < 2 ? SV::npos : t.rfind('\n', line - 2);
      line = nl == SV::npos ? 0 : nl + 1;
      i = limit - 1;
    };
    // The block of a statement with a condition ("switch (c) {", or "{"
    // below it): the call stands above the head.
    if (line > 0 && open - line < 4096 && condition_head_before(t, line, open)) up();
    // Lines the masking blanked (a macro alone on its line) stand between.
    for (int k = 0; k < 8 && line > 0 && only_white(t, line, limit); ++k) up();
    if (line >= i || (t[line] != ' ' && t[line] != '\t')) continue;
    const auto end = bare_call_end(t, line, limit);
    // A macro in capitals ("BOOST_CONCEPT_USAGE(Integer)" in a class a
    // macro makes) is the masking's.
    std::size_t word = line;
    while (t[word] == ' ' || t[word] == '\t') ++word;
    std::size_t caps = word;
    while ((t[caps] >= 'A' && t[caps] <= 'Z') || (t[caps] >= '0' && t[caps] <= '9')) ++caps;
    // Nor one reserved to the implementation ("__catch(...)", libstdc++'s
    // spelling of catch).
    const bool reserved = t[word] == '_' && (t[word + 1] == '_' || (t[word + 1] >= 'A' && t[word + 1] <= 'Z'));
    if (end && !(caps > word && t[caps] == '_') && !reserved) out.push_back(open);
  }
  return out;
}

// A definition whose declarator is a name in parentheses, no function's
// ("mbiCTAS(main_c) {" / "};", a macro making a struct; "g(void) {", a
// definition without a return type): the type is the one word before the
// parentheses, not in capitals (a test macro's "START_TEST(name) {" makes
// the function named inside). Followed by ";", the head goes: what the
// macro makes is no function. A "(void)" list is the named function's,
// written anew with a return type ("int g()"), where the grammar named it
// void. Nested in a preprocessor group or a linkage block too.
void names_in_parentheses(SV t, TSNode root, std::vector<Blank>& blanks, std::vector<std::pair<std::size_t, std::string>>& writes) {
  std::vector<TSNode> open{root};
  while (!open.empty()) {
    const TSNode n = open.back();
    open.pop_back();
    const SV kind = ts_node_type(n);
    if (kind != "function_definition") {
      if (kind == "translation_unit" || is_preproc(n) || kind == "linkage_specification" || kind == "declaration_list")
        push_children(n, open, [](TSNode c) { return ts_node_is_named(c); });
      continue;
    }
    const TSNode type = field_or_null(n, "type");
    const TSNode declarator = field_or_null(n, "declarator");
    const TSNode body = field_or_null(n, "body");
    if (ts_node_is_null(type) || ts_node_is_null(declarator) || ts_node_is_null(body) ||
        SV(ts_node_type(type)) != "type_identifier" || SV(ts_node_type(declarator)) != "parenthesized_declarator" ||
        ts_node_named_child_count(declarator) != 1 || ts_node_start_byte(type) != ts_node_start_byte(n))
      continue;
    const TSNode inner = ts_node_named_child(declarator, 0);
    if (SV(ts_node_type(inner)) != "identifier") continue;
    const SV name = syntax::text(type, t);
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    const std::size_t from = ts_node_start_byte(n);
    const std::size_t head_end = ts_node_end_byte(declarator);
    if (t.substr(from, head_end - from).find('\n') != SV::npos) continue;
    const std::size_t after = skip_space_and_comments(t, ts_node_end_byte(body));
    if (after < t.size() && t[after] == ';') {
      blanks.emplace_back(from, ts_node_start_byte(body));
    } else if (syntax::text(inner, t) == "void") {
      std::string head = "int " + std::string(name) + "()";
      if (head.size() > head_end - from) continue;
      blanks.emplace_back(from, head_end);
      writes.emplace_back(from, std::move(head));
    }
  }
}

}  // namespace

TSTree* misreadings(TSParser* parser, TSTree* tree, std::string& text, Deadline& deadline) {
  const TSNode root = ts_tree_root_node(tree);
  std::vector<Blank> blanks;
  if (ts_node_has_error(root)) collect_macros_before_types(root, blanks);
  for (std::size_t open = text.find('{'); open != SV::npos; open = text.find('{', open + 1)) {
    std::size_t i = open + 1;
    while (i < text.size() && is_space(text[i]) && text[i] != '\v') ++i;
    if (i >= text.size() || text[i] != '}') continue;
    const std::size_t close = i;
    i = skip_space_and_comments(text, close + 1);
    if (i >= text.size() || text[i] != ';') continue;
    const auto at = static_cast<std::uint32_t>(open);
    const TSNode list = ts_node_parent(ts_node_descendant_for_byte_range(root, at, at + 1));
    if (ts_node_is_null(list) || SV(ts_node_type(list)) != "initializer_list" || ts_node_start_byte(list) != open ||
        ts_node_end_byte(list) != close + 1 || !initialises_function(list))
      continue;
    blanks.emplace_back(i, i + 1);
  }
  for (const std::size_t open : blocks_after_bare_calls(text))
    if (auto head = macro_before_block(text, root, open)) blanks.push_back(*head);
  // Written over what is blanked, after it.
  std::vector<std::pair<std::size_t, std::string>> writes;
  names_in_parentheses(text, root, blanks, writes);
  if (blanks.empty()) return tree;
  std::sort(blanks.begin(), blanks.end());
  const syntax::WindowAllocations in_window;
  return blank_and_parse(parser, tree, text, blanks, writes, deadline);
}

bool is_detail_namespace(SV name) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  for (const SV w : {"impl", "detail", "details", "private", "internal", "anonymous"})
    if (lower == w) return true;
  for (const SV w : {"_impl", "_detail", "_details", "_internal", "_private"})
    if (SV(lower).ends_with(w)) return true;
  return false;
}

// Namespaces nested deeper than this are read as plain braces: a file of
// unclosed namespace openers would make names as long as the file, one per
// opener. The walk stops at the same depth.
constexpr std::size_t kMostNamespaceDepth = 200;

std::vector<NamespaceRegion> namespace_regions(SV t) {
  std::vector<NamespaceRegion> out;
  struct Brace {
    std::optional<std::size_t> region;
    // The innermost region open at this brace, its own or one around it,
    // and how many are open there.
    std::optional<std::size_t> innermost;
    std::size_t depth = 0;
  };
  std::vector<Brace> braces;
  std::optional<std::vector<std::string>> pending;
  bool inline_before = false;
  bool inline_namespace = false;
  bool line_start = true;
  const std::size_t n = t.size();
  std::size_t i = 0;
  auto run_before = [&](std::size_t at) {
    std::size_t w = at;
    while (w > 0 && is_ascii_word(t[w - 1])) --w;
    return t.substr(w, at - w);
  };
  while (i < n) {
    const char c = t[i];
    if (is_space(c) && c != '\v') {
      if (c == '\n') line_start = true;
      ++i;
      continue;
    }
    const bool at_start = line_start;
    line_start = false;
    if (c == '#' && at_start) {
      i = directive_end(t, i);
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      const std::size_t nl = t.find('\n', i);
      i = nl == SV::npos ? n : nl;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      i = skip_block_comment(t, i);
    } else if (c == '"') {
      const SV before = run_before(i);
      if (!before.empty() && before.back() == 'R') {
        const std::size_t paren = t.find('(', i + 1);
        if (paren == SV::npos) {
          i = n;
        } else {
          const std::string close = ")" + std::string(t.substr(i + 1, paren - i - 1)) + "\"";
          const std::size_t e = t.find(close, paren);
          i = e == SV::npos ? n : e + close.size();
        }
      } else {
        std::size_t j = i + 1;
        while (j < n) {
          if (t[j] == '\\') {
            j += 2;
          } else if (t[j] == '"') {
            ++j;
            break;
          } else if (t[j] == '\n') {
            ++j;
            break;
          } else {
            ++j;
          }
        }
        i = std::min(j, n);
      }
    } else if (c == '\'') {
      const SV before = run_before(i);
      if (!before.empty() && is_ascii_word(before.front()) && before.front() >= '0' && before.front() <= '9') {
        ++i;
      } else {
        std::size_t j = i + 1;
        while (j < n) {
          if (t[j] == '\\') {
            j += 2;
          } else if (t[j] == '\'' || t[j] == '\n') {
            ++j;
            break;
          } else {
            ++j;
          }
        }
        i = std::min(j, n);
      }
    } else if (is_ascii_word(c) && !(c >= '0' && c <= '9')) {
      std::size_t e = i;
      while (e < n && is_ascii_word(t[e])) ++e;
      const SV word = t.substr(i, e - i);
      if (!pending) {
        if (word == "namespace") {
          pending.emplace();
          inline_namespace = inline_before;
        }
      } else if (word != "inline") {
        pending->emplace_back(word);
      }
      inline_before = word == "inline";
      i = e;
    } else if (c == ';') {
      pending.reset();
      ++i;
    } else if (c == '{') {
      const std::optional<std::size_t> enclosing = braces.empty() ? std::nullopt : braces.back().innermost;
      const std::size_t depth = braces.empty() ? 0 : braces.back().depth;
      if (!pending || depth >= kMostNamespaceDepth) {
        braces.push_back({std::nullopt, enclosing, depth});
        pending.reset();
      } else {
        NamespaceRegion region;
        region.visibility = enclosing ? out[*enclosing].visibility : Visibility::public_;
        region.name = enclosing ? out[*enclosing].name : std::string();
        if (pending->empty()) region.visibility = Visibility::private_;
        for (const auto& part : *pending) {
          if (is_detail_namespace(part)) region.visibility = std::max(region.visibility, Visibility::hidden);
          if (!inline_namespace) {
            if (!region.name.empty()) region.name += '.';
            region.name += part;
          }
        }
        region.start = i + 1;
        region.end = n;
        out.push_back(std::move(region));
        braces.push_back({out.size() - 1, out.size() - 1, depth + 1});
        pending.reset();
      }
      ++i;
    } else if (c == '}') {
      if (!braces.empty()) {
        if (braces.back().region) out[*braces.back().region].end = i;
        braces.pop_back();
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace cv::arch::c
