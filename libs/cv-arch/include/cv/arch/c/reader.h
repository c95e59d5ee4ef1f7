// The C and C++ analyser: the facts of one C or C++ file from its syntax
// tree. Macro-heavy text is masked first (blanks written over export
// macros, Qt words, unbalanced preprocessor branches, number tables ...)
// without moving any byte or line break, a damaged tree is repaired by
// blanking what confused the parser, and the declaration, class, function
// and body walkers fill the record. Pure; the only shared state is the
// compiled pattern table, built once and then only read, so any thread may
// read any file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/regex.h"
#include "cv/arch/syntax/grammars.h"

namespace cv::arch::c {

// The language table's slots: the same reading with the C or C++ grammar.
// Never fail: a text without a tree gives only what was read before parsing
// (exporters, export macros, paths).
Facts read_c(std::string_view path, std::string_view text);
Facts read_cpp(std::string_view path, std::string_view text);
Facts read(std::string_view path, std::string_view text, syntax::Grammar grammar);

// How long the grammar may take over one file (its parse and the repairs'
// parses again): a file that runs over is read as far as the parse got, its
// facts marked `cut_short`.
inline constexpr std::chrono::milliseconds kReadingBound{10'000};
// Another bound for every thread while one lives (0: none), the one before
// back after it.
class ReadingBound {
 public:
  explicit ReadingBound(std::chrono::milliseconds bound);
  ~ReadingBound();
  ReadingBound(const ReadingBound&) = delete;
  ReadingBound& operator=(const ReadingBound&) = delete;

 private:
  std::chrono::milliseconds before_;
};

// The memory the grammar's trees may take for one file, and for every file
// read at once together: a file whose parse would take more (a huge or
// hostile file) is read as far as the parse got, as past the time bound,
// rather than the program running out of memory.
inline constexpr std::size_t kReadingMemory = std::size_t{2} << 30;
inline constexpr std::size_t kReadingMemoryAll = std::size_t{8} << 30;
// Another bound of one file's memory for every thread while one lives (0:
// none), the one before back after it.
class ReadingMemoryBound {
 public:
  explicit ReadingMemoryBound(std::size_t bytes);
  ~ReadingMemoryBound();
  ReadingMemoryBound(const ReadingMemoryBound&) = delete;
  ReadingMemoryBound& operator=(const ReadingMemoryBound&) = delete;

 private:
  std::size_t before_;
};

// Whether the path's last extension is one of the header extensions
// (exact case).
bool is_header(std::string_view path);

// The text with its comments blanked (line breaks kept); `text` itself when
// it holds neither "//" nor "/*", else a view of `storage`.
std::string_view strip_comments(std::string_view text, std::string& storage);

// The masked text: same length, same line breaks; `text` itself when
// nothing is masked (or when the pattern table could not be compiled),
// else a view of `storage`.
std::string_view mask(std::string_view text, std::string& storage);

// A pattern of the table rewritten for PCRE2: ASCII word characters,
// blanks, digits and word boundaries, CR/LF/CRLF line ends for "(?mR)".
std::string ascii_pattern(std::string_view pattern);
// The table's patterns as written, in table order (for the compile test).
const std::vector<std::string_view>& pattern_table();
// What `pattern.find_all(t)` finds, for a pattern whose every match stands
// within one line and holds a name "[A-Z][A-Z0-9]*_": only the lines
// holding such a name are searched.
std::vector<Regex::Match> find_all_in_named_lines(const Regex& pattern, std::string_view t);
// What the table's pattern `index` finds in `t` as the masking searches it
// (the same as its find_all, searched only where a match can start).
std::vector<Regex::Match> find_all_of(std::size_t index, std::string_view t);

struct NamespaceRegion {
  std::string name;
  std::size_t start = 0;  // just after the opening brace
  std::size_t end = 0;    // the closing brace, or the text's length
  Visibility visibility = Visibility::public_;
  friend bool operator==(const NamespaceRegion&, const NamespaceRegion&) = default;
};

// The namespace blocks of a text by its braces, in the order they open.
std::vector<NamespaceRegion> namespace_regions(std::string_view text);
bool is_detail_namespace(std::string_view name);

}  // namespace cv::arch::c
