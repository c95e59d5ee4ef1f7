// The text scans that the reader's steps share: literals, comments,
// directives, brackets, and where a function's body is.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "cv/arch/c/reader.h"
#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// Whether the name before the list opened at `paren` is a macro's: it
// starts with capitals and digits and an "_" ("BOOST_concept", "TEST_F").
bool looks_like_macro_head(SV t, std::size_t paren) {
  std::size_t e = paren;
  while (e > 0 && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  std::size_t b = e;
  while (b > 0 && is_ascii_word(t[b - 1])) --b;
  std::size_t i = b;
  while (i < e && ((t[i] >= 'A' && t[i] <= 'Z') || is_digit(t[i]))) ++i;
  // Both parts are needed: "TEST_F" stops the scan at its "_" after four capitals and counts,
  // while "_TEST", "Test_F" and "ASSERT" do not.
  return i > b && i < e && t[i] == '_';
}

}  // namespace

bool on_directive_line(SV t, std::size_t offset) {
  // A "\n" at `offset` itself ends the line being asked about, so the search starts one byte
  // earlier; at offset 0 that would wrap round.
  const std::size_t nl = offset == 0 ? SV::npos : t.rfind('\n', offset - 1);
  std::size_t i = nl == SV::npos ? 0 : nl + 1;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i < t.size() && t[i] == '#';
}

// Climbs from the line of `offset` through the lines joined to it by a trailing "\", and answers
// true as soon as one starts with "#". The line after "#define A \" is thus part of the directive.
bool in_directive(SV t, std::size_t offset) {
  std::size_t nl = offset == 0 ? SV::npos : t.rfind('\n', offset - 1);
  for (;;) {
    if (on_directive_line(t, nl == SV::npos ? 0 : nl + 1)) return true;
    // The line above, when it goes on into this one ("\" at its end).
    if (nl == SV::npos || nl == 0) return false;
    std::size_t e = nl;
    if (t[e - 1] == '\r') --e;
    if (e == 0 || t[e - 1] != '\\') return false;
    nl = t.rfind('\n', e - 1);
  }
}

// Overwrites bytes with spaces but leaves "\n" (and "\r" with `keep_cr`) in place, so that length,
// offsets and line numbers stay as they were.
void blank(std::string& s, std::size_t from, std::size_t to, bool keep_cr) {
  to = std::min(to, s.size());
  // A run at a time up to the next byte that stays: a licence comment is
  // most of some headers.
  char* p = s.data();
  while (from < to) {
    std::size_t end = to;
    if (auto* nl = static_cast<char*>(std::memchr(p + from, '\n', to - from))) end = static_cast<std::size_t>(nl - p);
    if (keep_cr)
      if (auto* cr = static_cast<char*>(std::memchr(p + from, '\r', end - from))) end = static_cast<std::size_t>(cr - p);
    std::memset(p + from, ' ', end - from);
    from = end + 1;
  }
}

// Gives the offset of the bracket that closes the one at `open`, or t.size() when there is none.
// The three kinds share one depth count, so "(]" counts as closed. `open` must stand on an opening
// bracket, since the count starts there.
std::size_t close_of(SV t, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_literal(t, i) - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
      return i;
    } else if (c == ';' && depth == 1 && t[open] == '(') {
      // A ";" directly inside an outer "(" ends the search as unclosed: "f(a; b)" gives t.size(),
      // while a ";" in braces within the list is at depth 2 and passes.
      return t.size();
    }
  }
  return t.size();
}

bool on_line_start(SV t, std::size_t at) {
  while (at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t')) --at;
  return at == 0 || t[at - 1] == '\n';
}

// Tells for the start of each range whether the innermost brace open there holds code. The ranges
// must ascend by start, since one pass answers them with a single cursor; those it does not reach
// keep false.
std::vector<bool> in_code(SV t, const std::vector<Range>& at, bool macro_heads) {
  std::vector<bool> out(at.size(), false);
  std::vector<bool> open;  // per open brace: whether it is code
  std::vector<std::size_t> parens;  // the open parentheses
  std::size_t last_list = SV::npos;  // where the list the last ")" closed opened
  const std::size_t n = t.size();
  std::size_t next = 0;
  std::size_t last = SV::npos;  // the last character outside literals and directives
  bool line_start = true;
  std::size_t i = 0;
  auto word_before = [&](std::size_t end) {
    std::size_t b = end + 1;
    while (b > 0 && is_ascii_word(t[b - 1])) --b;
    return t.substr(b, end + 1 - b);
  };
  while (i < n && next < at.size()) {
    while (next < at.size() && at[next].first <= i) out[next++] = !open.empty() && open.back();
    if (line_start) {
      line_start = false;
      if (directive_at(t, i)) {
        i = directive_end(t, i);
        continue;
      }
      if (i >= n) break;
    }
    const char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_literal(t, i);
      // The closing quote counts as the last character, so the brace in `extern "C" {` follows
      // neither ")" nor a word and does not open code.
      last = i - 1;
      continue;
    }
    if (c == '{') {
      // A brace within code is code too. Elsewhere the text before it decides: "int f() {" opens
      // code, "struct S {" does not, and a method's brace inside S is judged afresh.
      bool code = !open.empty() && open.back();
      if (!code && last != SV::npos) {
        if (t[last] == ')') {
          code = macro_heads || last_list == SV::npos || !looks_like_macro_head(t, last_list);
        } else if (is_ascii_word(t[last])) {
          const SV w = word_before(last);
          code = w == "const" || w == "noexcept" || w == "override";
        }
      }
      open.push_back(code);
    } else if (c == '}') {
      if (!open.empty()) open.pop_back();
    } else if (c == '(') {
      parens.push_back(i);
    } else if (c == ')' && !parens.empty()) {
      last_list = parens.back();
      parens.pop_back();
    }
    if (!is_space(c)) last = i;
    ++i;
  }
  return out;
}

bool valid_utf8(SV s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // Copied because p + i need not be aligned for a 64-bit read. A set top bit in one of the
      // bytes means non-ASCII and leaves the fast path.
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Returns `s` itself when it is valid, otherwise a view into `storage`, which must then outlive
// the result.
SV blank_invalid_utf8(SV s, std::string& storage) {
  if (valid_utf8(s)) return s;
  storage.assign(s);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::int32_t from = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT has already moved i past the bytes it rejected; one space for each keeps later
    // offsets right.
    if (c < 0) std::fill(storage.begin() + from, storage.begin() + i, ' ');
  }
  return storage;
}

// Gives the offset after the closing quote, or that of the "\n" that cuts an unclosed literal
// short. A "\" takes the next character with it, which may step past the end, hence the final
// t.size().
std::size_t skip_literal(SV t, std::size_t i) {
  const char q = t[i];
  std::size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == q) return j + 1;
    if (t[j] == '\n') return j;
    ++j;
  }
  return t.size();
}

std::size_t skip_block_comment(SV t, std::size_t i) {
  // By both bytes at once: "*" begins many of a comment's lines.
  const std::size_t end = syntax::find_text(t, "*/", i + 2);
  return end == SV::npos ? t.size() : end + 2;
}

bool directive_at(SV t, std::size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i < t.size() && t[i] == '#';
}

// Stops on the "\n" and not after it, so that in_code meets it and marks a new line start.
std::size_t directive_end(SV t, std::size_t i) {
  while (i < t.size()) {
    if (t[i] == '\\') {
      i += 2;
      continue;
    }
    if (t[i] == '\n') return i;
    ++i;
  }
  return t.size();
}

SV strip_comments(SV text, std::string& storage) {
  if (!has(text, "//") && !has(text, "/*")) return text;
  storage.assign(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const std::uint64_t w = eight_bytes(text, i);
      if (!has_byte(w, '/') && !has_byte(w, '"') && !has_byte(w, '\'')) {
        i += 8;
        continue;
      }
    }
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_literal(text, i);
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = skip_block_comment(text, i);
      blank(storage, i, end, false);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == SV::npos ? n : nl;
      blank(storage, i, end, false);
      i = end;
    } else {
      ++i;
    }
  }
  // Bad bytes inside comments are spaces by now. If others remain, the result is the text with its
  // comments still in it.
  if (!valid_utf8(storage)) storage.assign(text);
  return storage;
}

}  // namespace cv::arch::c
