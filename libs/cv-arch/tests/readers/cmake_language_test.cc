/*
 * Checks the small CMake interpreter in three stages. parse turns text into commands with
 * lower-case names, arguments, quote flags and line numbers; block_end finds where a nested block
 * closes. expand, expand_list and expand_args then replace variable references from a Scope, and
 * assign runs the commands that change that Scope. Commands must be assigned in source order,
 * since later ones read the values left by earlier ones.
 */
#include "cv/arch/readers/cmake/language.h"

#include <gtest/gtest.h>

namespace cv::arch::cmake {
namespace {

using Strings = std::vector<std::string>;

Strings args_of(std::string_view text) {
  const auto cmds = parse(text);
  return cmds.empty() ? Strings{"<none>"} : cmds[0].args;
}

TEST(CmakeParse, NamesArgumentsQuotesAndComments) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("# only\n#[[ a ]]\n").empty());
  for (const char* t : {"SET(X 1)", "set (X 1)", "set\t(X 1)"}) {
    const auto c = parse(t);
    ASSERT_EQ(c.size(), 1u) << t;
    EXPECT_EQ(c[0].name, "set");
  }
  // Spaces and tabs may stand between name and parenthesis, but a line break may not.
  EXPECT_TRUE(parse("set\n(X 1)").empty());
  EXPECT_EQ(parse("foo bar(x)")[0].name, "bar");
  EXPECT_EQ(args_of("add_executable(app main.cpp util.cpp)"), (Strings{"app", "main.cpp", "util.cpp"}));
  EXPECT_EQ(args_of("f(X \"a b\" c)"), (Strings{"X", "a b", "c"}));
  EXPECT_EQ(parse("f(X \"a b\" c)")[0].quoted, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(args_of("f(X \"\")"), (Strings{"X", ""}));
  // A quote inside an unquoted argument is plain text, so the space still splits it. In the next
  // case a closing quote ends the argument even with no space after it.
  EXPECT_EQ(args_of("f(a\"b c\")"), (Strings{"a\"b", "c\""}));
  EXPECT_EQ(args_of("f(\"a\"b)"), (Strings{"a", "b"}));
  // The comment runs to the end of its line without ending the argument, so a and b join.
  EXPECT_EQ(args_of("set(X a#c\nb)"), (Strings{"X", "ab"}));
  EXPECT_EQ(args_of("f(a #[[x]] b)"), (Strings{"a", "]", "b"}));
  // A missing closing parenthesis still yields the arguments read up to the end of the text.
  EXPECT_EQ(args_of("add_library(foo a.cpp"), (Strings{"foo", "a.cpp"}));
  EXPECT_EQ(args_of("set(X a\\ b)"), (Strings{"X", "a b"}));
  EXPECT_EQ(args_of("set(X a\\;b)"), (Strings{"X", "a;b"}));
  EXPECT_EQ(args_of("if((A) OR B)"), (Strings{"A", "OR", "B"}));
  // Inner parentheses are dropped but do not split; in the case above it was the spaces that did.
  EXPECT_EQ(args_of("f(a(b)c)"), (Strings{"abc"}));
  EXPECT_EQ(args_of("f(\"q\\\"x\\\\\")"), (Strings{"q\"x\\"}));
}

TEST(CmakeParse, LinesOfCommandsAndArguments) {
  const auto c = parse("# one\r\n\r\nadd_library(x\r\n  a.cpp \"b\r\nc\")\r\n");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].line, 3u);
  EXPECT_EQ(c[0].arg_lines, (std::vector<std::uint64_t>{3, 4, 4}));
  EXPECT_EQ(c[0].args[2], "b\r\nc");
}

TEST(CmakeParse, BlockEnd) {
  const auto c = parse("function(a)\nmacro(b)\nendmacro()\nendfunction()\n");
  const std::vector<std::string_view> open{"function", "macro"}, close{"endfunction", "endmacro"};
  // The endmacro at index 2 closes the inner macro, so the function ends at index 3.
  EXPECT_EQ(block_end(c, 0, open, close), 3u);
  const auto cut = parse("function(a)\nmacro(b)\nendmacro()\n");
  // Here 3 is the number of commands, returned because the block never closes. A start past the
  // end and an empty list of closing names give the command count too.
  EXPECT_EQ(block_end(cut, 0, open, close), 3u);
  EXPECT_EQ(block_end(c, 9, open, close), 4u);
  EXPECT_EQ(block_end(c, 0, open, {}), 4u);
}

TEST(CmakeVariables, Expansion) {
  Scope s;
  EXPECT_EQ(expand(s, "${X}"), "${X}");
  s.values = {{"X", "1"}, {"kind", "static"}, {"lib_static", "foo"}, {"v", "v"}, {"R", "${Y}"}, {"Y", "2"}, {"L", "a;b"}};
  EXPECT_EQ(expand(s, "a${X}b"), "a1b");
  // The inner reference goes first: kind gives static, and lib_static then gives foo. If the inner
  // one is unknown, the whole text stays as written.
  EXPECT_EQ(expand(s, "${lib_${kind}}"), "foo");
  EXPECT_EQ(expand(s, "${lib_${nope}}"), "${lib_${nope}}");
  EXPECT_EQ(expand(s, "${}"), "${}");
  EXPECT_EQ(expand(s, "}${v}}"), "}v}");
  EXPECT_EQ(expand(s, "${X"), "${X");
  // A substituted value is not expanded again, so a value that refers to itself cannot loop.
  EXPECT_EQ(expand(s, "${R}"), "${Y}");
  EXPECT_EQ(expand(s, "$ENV{HOME} $${X}"), "$ENV{HOME} $1");
  EXPECT_EQ(expand_list(s, ";a;;b;"), (Strings{"a", "b"}));
  EXPECT_EQ(expand_list(s, " a ; b "), (Strings{" a ", " b "}));
  const auto c = parse("f(\"${L}\" \"\"\n x)")[0];
  const auto [items, lines] = expand_args(s, c);
  EXPECT_EQ(items, (Strings{"a", "b", "x"}));
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 1, 2}));
}

TEST(CmakeVariables, AssignmentCommands) {
  struct Case {
    const char* commands;
    const char* name;
    const char* want;  // null: not set
  };
  // Values are joined with semicolons and repeats dropped: "a b a" gives "a;b", and appending "b
  // c" to it adds just c. CACHE with what follows and PARENT_SCOPE are not part of the value.
  const Case cases[] = {
      {"set(X a b;c CACHE STRING doc)", "X", "a;b;c"},
      {"set(X a b a)", "X", "a;b"},
      {"set(X a PARENT_SCOPE)", "X", "a"},
      {"set(X PARENT_SCOPE)", "X", ""},
      {"set(X a b)\nlist(APPEND X b c)", "X", "a;b;c"},
      {"set(X a)\nlist(REMOVE_ITEM X a)\nlist(append X b)", "X", "a"},
      {"string(REPLACE . _ OUT a.b.c)", "OUT", "a_b_c"},
      {"string(REPLACE x y OUT a b)", "OUT", "a;b"},
      {"string(REPLACE \"\" - OUT ab)", "OUT", "-a-b-"},
      {"string(REPLACE \"\" - OUT \"é\")", "OUT", "-é-"},  // before every character, not every byte
      {"string(CONCAT OUT a b)", "OUT", "ab"},
      {"string(REGEX REPLACE \"([a-z])([0-9])\" \"\\\\2\\\\1\" OUT a1-b2 c3)", "OUT", "1a-2b;3c"},
      {"string(REGEX REPLACE \"^x\" \"\" OUT xyx)", "OUT", "yx"},
      {"string(REGEX REPLACE \"(\" y OUT x)", "OUT", nullptr},  // a pattern that does not compile
      {"string(REGEX MATCH a OUT a)", "OUT", nullptr},
      {"string(TOUPPER a OUT)", "OUT", nullptr},
      {"get_filename_component(N src/lib.tar.gz NAME_WE)", "N", "lib"},
      {"get_filename_component(N src/lib.tar.gz DIRECTORY)", "N", "lib.tar.gz"},
      {"set(P foo)\nset(${P}_DIR x)", "foo_DIR", "x"},
  };
  for (const auto& c : cases) {
    // A fresh scope keeps one case's variables out of the next.
    Scope s;
    for (const auto& cmd : parse(c.commands)) assign(s, cmd, false);
    auto it = s.values.find(c.name);
    // Null means the name must be absent, which differs from "", a variable set to an empty value.
    if (!c.want) {
      EXPECT_EQ(it, s.values.end()) << c.commands;
    } else {
      ASSERT_NE(it, s.values.end()) << c.commands;
      EXPECT_EQ(it->second, c.want) << c.commands;
    }
  }
}

TEST(CmakeVariables, OversizedValuesAreHiddenAndAccumulationKeepsOldItems) {
  Scope s;
  const std::string big(600 * 1024, 'x');
  assign(s, parse("set(X " + big + ")")[0], false);
  // The final y makes this item differ from the first, so it is not skipped as a repeat.
  assign(s, parse("list(APPEND X " + big + "y)")[0], false);
  EXPECT_FALSE(s.values.count("X"));
  EXPECT_TRUE(s.hidden.count("X"));
  assign(s, parse("set(X small)")[0], false);
  EXPECT_EQ(s.values.at("X"), "small");
  // A later small value is readable again, but the hidden mark stays.
  EXPECT_TRUE(s.hidden.count("X"));
  Scope t;
  assign(t, parse("set(Y a)")[0], false);
  // With true as the last argument, set adds to the old items instead of replacing them, and marks
  // the variable hidden.
  assign(t, parse("set(Y b)")[0], true);
  EXPECT_EQ(t.values.at("Y"), "a;b");
  EXPECT_TRUE(t.hidden.count("Y"));
}

}  // namespace
}  // namespace cv::arch::cmake
