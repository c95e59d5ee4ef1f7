// What the C and C++ reader's steps share inside the library: the compiled
// pattern table and the small text scans that masking, repair and the
// reader all use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/regex.h"

namespace cv::arch::c {

enum class Pattern : std::size_t {
  class_macros,
  class_with_body,
  member_macro_line,
  define_name,
  quoted_path,
  macro_line,
  signals_section,
  qt_keyword,
  macro_before_decl,
  macro_before_function,
  template_arg_macro,
  try_catch_macro,
  export_macro,
  if_macro,
  has_include,
  namespace_macro,
  type_head,
  access_macro,
  macro_before_name,
  knr_definition,
  asm_block,
  trailing_macro,
  parameter_macro,
  return_macro,
  declspec_call,
  class_name_macro,
  block_macro_call,
  constructor_macro,
  return_type_argument,
};

// The compiled table; null when a pattern does not compile (reported once
// on stderr: the reader then reads unmasked text and skips the pattern
// facts).
const std::vector<Regex>* patterns();
const Regex& pattern(const std::vector<Regex>& table, Pattern p);
// What the pattern's find_all finds in `t`, searched only where its matches
// can start when the pattern allows it.
std::vector<Regex::Match> find_all(const std::vector<Regex>& table, Pattern p, std::string_view t);

// Where the searches over one text may start, each set found when first
// asked and kept for the text's next search: several patterns start at the
// same words.
class Starts {
 public:
  explicit Starts(std::string_view t) : text_(t) {}
  std::string_view text() const { return text_; }
  // Where a word starts with no ASCII word character before it, ascending.
  const std::vector<std::size_t>& class_struct();
  const std::vector<std::size_t>& class_struct_union();
  // The starts of the lines holding a name "[A-Z][A-Z0-9]*_", and where
  // such names start.
  const std::vector<std::size_t>& macro_name_lines();
  const std::vector<std::size_t>& macro_name_starts();
  // The starts of the lines holding a capital followed by a capital, a
  // digit or "_", ascending.
  const std::vector<std::size_t>& capital_pair_lines();
  // The starts of the lines whose first character other than blanks and
  // tabs is "#", ascending.
  const std::vector<std::size_t>& directive_lines();

 private:
  void find_macro_names();
  std::string_view text_;
  std::optional<std::vector<std::size_t>> class_struct_, class_struct_union_, name_lines_, name_starts_, pair_lines_,
      directive_lines_;
};
std::vector<Regex::Match> find_all(const std::vector<Regex>& table, Pattern p, Starts& starts);

// Past a quoted literal opened at `i` (to the same quote, included, or in
// front of the line feed; a backslash takes the next byte along).
std::size_t skip_literal(std::string_view t, std::size_t i);
// Past a block comment opened at `i` ("/*"): after the first "*/" whose "*"
// lies two bytes or more after the slash, or the text's end.
std::size_t skip_block_comment(std::string_view t, std::size_t i);
// The end of a directive starting at `i`: in front of the first line feed
// not escaped by a backslash, or the text's end.
std::size_t directive_end(std::string_view t, std::size_t i);

// At a line start: moves `i` past blanks and tabs and tells whether a
// directive ("#") starts there.
bool directive_at(std::string_view t, std::size_t& i);

bool valid_utf8(std::string_view s);
// The text with the bytes of each invalid UTF-8 sequence as blanks (a
// Latin-1 name in a comment), in `storage`; the text itself when valid.
std::string_view blank_invalid_utf8(std::string_view s, std::string& storage);
// Always inline: the scans of the masking and the repair ask them at nearly
// every character, and in the large batches the library compiles in the
// compiler stops inlining them by itself.
[[gnu::always_inline]] inline bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Blank, tab, line feed, form feed, carriage return, vertical tab.
[[gnu::always_inline]] inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// Eight bytes at a time, for the scans over a whole text that look at only a
// few kinds of byte: the eight from `i` (there must be as many).
inline std::uint64_t eight_bytes(std::string_view t, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, t.data() + i, 8);
  return word;
}
// Whether one of the eight bytes is `c`.
inline bool has_byte(std::uint64_t x, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t y = x ^ (ones * static_cast<unsigned char>(c));
  return ((y - ones) & ~y & (ones * 0x80)) != 0;
}
// Whether one of the eight bytes lies from `low` to `high` (ASCII, both
// included; a byte of 0x80 or more never does).
inline bool has_byte_in(std::uint64_t x, char low, char high) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t seven = x & (ones * 127);
  return ((ones * static_cast<std::uint64_t>(127 + high + 1) - seven) & ~x &
          (seven + ones * static_cast<std::uint64_t>(127 - (low - 1))) & (ones * 128)) != 0;
}

// The masking of `mask` given what the reader has already found: the text
// (with the searches' starts in it), the text with comments blanked and the
// CLASS_MACROS matches in it.
std::string_view mask(Starts& on_text, Starts& stripped, const std::vector<Regex::Match>& class_macros,
                      std::string& storage);

// Whether TYPE_HEAD matches at the start of `text` (and, when a name is
// needed, a name follows the keyword).
bool looks_like_type_head(std::string_view text, bool need_name);

class Deadline;

// The repaired text and tree; null when a re-parse fails or the text ends
// as invalid UTF-8. `text` is changed in place (same length). Past the
// deadline, the tree and text of the last pass that ended in time.
TSTree* repair(TSParser* parser, TSTree* tree, std::string& text, Deadline& deadline);

// Shapes the grammar reads without an error, or with a missing token only,
// but wrongly: `void f() {};`, an empty body followed by ";" read as a
// brace initialiser of a function declarator (the ";" goes), and a macro
// word before a definition's return type read as the type, the return type
// as a scope ("macro_inline result\nname(...)": the macro goes). The text is
// changed in place and parsed again; the tree itself when nothing changed
// or the parse runs past the deadline (the text then as it was), null when
// the parse fails.
TSTree* misreadings(TSParser* parser, TSTree* tree, std::string& text, Deadline& deadline);

}  // namespace cv::arch::c
