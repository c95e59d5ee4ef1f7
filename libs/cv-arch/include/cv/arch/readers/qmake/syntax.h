// The syntax of qmake project files (.pro, .pri, .prf): logical lines,
// comments, statements and block braces as a flat list of pieces, and the
// splitters for arguments, scope conditions and value words. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::qmake::syntax {

struct Piece {
  enum class Kind : std::uint8_t { statement, open, close };
  Kind kind = Kind::statement;
  // A statement's trimmed text (line feeds where lines were continued), or
  // the trimmed head before a block's "{".
  std::string text;
  // A statement's first physical line; 0 for the braces.
  std::uint64_t line = 0;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> parse(std::string_view text);
// Split at `separator` outside double quotes and parentheses; never empty.
std::vector<std::string> split_top(std::string_view text, char separator);
// cond1:cond2:statement, the statement taken whole from its first "=".
std::vector<std::string> split_scopes(std::string_view text);
// Words at white space, double quotes grouping and dropped.
std::vector<std::string> words(std::string_view text);

}  // namespace cv::arch::qmake::syntax
