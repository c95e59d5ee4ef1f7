/*
 * Exact-match tests for the qmake syntax layer: parse turns text into a flat list of statement,
 * open and close pieces, and split_top, split_scopes and words take strings apart. Whole lists are
 * compared, so the order, text and line of the pieces all count.
 */
#include "cv/arch/readers/qmake/syntax.h"

#include <gtest/gtest.h>

namespace cv::arch::qmake::syntax {
namespace {

using Strings = std::vector<std::string>;
using K = Piece::Kind;

Piece st(std::string t, std::uint64_t line) { return {K::statement, std::move(t), line}; }
Piece open(std::string head) { return {K::open, std::move(head), 0}; }
Piece close() { return {K::close, {}, 0}; }

TEST(QmakeSyntax, PiecesOfLogicalLines) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("# only a comment\n\n").empty());
  EXPECT_EQ(parse("A = 1 \\"), (std::vector<Piece>{st("A = 1", 1)}));
  // A continued line keeps its newline and indentation; only the backslash and the carriage return
  // go.
  EXPECT_EQ(parse("SOURCES = a.cpp \\\r\n    b.cpp\r\n"), (std::vector<Piece>{st("SOURCES = a.cpp \n    b.cpp", 1)}));
  EXPECT_EQ(parse("SOURCES += a.cpp \\\n# b.cpp \\\nc.cpp\n"),
            (std::vector<Piece>{st("SOURCES += a.cpp", 1), st("c.cpp", 3)}));
  EXPECT_EQ(parse("win32 { \\\n  A = 1 }\n"), (std::vector<Piece>{open("win32"), st("A = 1", 2), close()}));
  EXPECT_EQ(parse("} else:win32 {"), (std::vector<Piece>{close(), open("else:win32")}));
  // The brace of $${B} stays in the text, while that of ${D} opens a block with the head "C = $".
  EXPECT_EQ(parse("A = $${B}\nC = ${D}"), (std::vector<Piece>{st("A = $${B}", 1), open("C = $"), st("D", 2), close()}));
  EXPECT_EQ(parse("DEFINES += \"X#Y\""), (std::vector<Piece>{st("DEFINES += \"X", 1)}));
  EXPECT_EQ(parse("message(\"{\")"), (std::vector<Piece>{st("message(\"{\")", 1)}));
}

TEST(QmakeSyntax, Splitters) {
  EXPECT_EQ(split_top("", ','), Strings{""});
  EXPECT_EQ(split_top("a,", ','), (Strings{"a", ""}));
  EXPECT_EQ(split_top("f(a,b),c", ','), (Strings{"f(a,b)", "c"}));
  EXPECT_EQ(split_top("win32|unix", '|'), (Strings{"win32", "unix"}));
  EXPECT_EQ(split_top("\"a|b\"", '|'), Strings{"\"a|b\""});
  // Colons split only up to the assignment, so A:B stays whole.
  EXPECT_EQ(split_scopes("win32:debug:DEFINES += A:B"), (Strings{"win32", "debug", "DEFINES += A:B"}));
  EXPECT_EQ(split_scopes("unix:!macx"), (Strings{"unix", "!macx"}));
  EXPECT_EQ(split_scopes("contains(A, b:c):X = 1"), (Strings{"contains(A, b:c)", "X = 1"}));
  EXPECT_EQ(split_scopes("a::b"), (Strings{"a", "", "b"}));
  EXPECT_EQ(words("a.cpp \"my file.cpp\" c.cpp"), (Strings{"a.cpp", "my file.cpp", "c.cpp"}));
  // Quotes protect spaces but do not end a word.
  EXPECT_EQ(words("x\"y z\"w"), Strings{"xy zw"});
  EXPECT_TRUE(words("").empty());
  EXPECT_TRUE(words("\"\"").empty());
}

}  // namespace
}  // namespace cv::arch::qmake::syntax
