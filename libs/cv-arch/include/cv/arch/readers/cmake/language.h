// The CMake language as the CMake reader sees it: a tolerant one-pass parse
// of a file into commands, the end of a block, and the scope of variables
// with ${NAME} expansion and the assignment commands. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/arch/regex.h"

namespace cv::arch::cmake {

struct Command {
  // Lower case.
  std::string name;
  std::vector<std::string> args;
  std::vector<std::uint64_t> arg_lines;
  std::vector<std::uint8_t> quoted;
  std::uint64_t line = 0;
};

// Every command of the text in order; never fails.
std::vector<Command> parse(std::string_view text);

// The index of the command that closes the block opened at `start`, or
// commands.size() when none does.
std::size_t block_end(const std::vector<Command>& commands, std::size_t start,
                      const std::vector<std::string_view>& openers, const std::vector<std::string_view>& closers);

// A value over this many bytes is not stored: its name is hidden instead.
constexpr std::size_t kMaxValueBytes = 1 << 20;

struct Scope {
  std::unordered_map<std::string, std::string> values;
  std::set<std::string> hidden;
  // Variables whose value comes from a text the reading does not hold (a
  // file(READ) of a file outside the build files, or a search in one): what
  // rests on them is not known, and no target is drawn from it.
  std::set<std::string> unread;
  // Variables whose value comes from a file's text that the reading holds:
  // a branch they rule out is one no build takes, whatever its options.
  std::set<std::string> from_text;
};

struct Assignment {
  std::string name;
  std::vector<std::string> values;
  bool append = false;
  // The value rests on an unread one (see Scope::unread).
  bool unread = false;
};

// Whether any of the texts names one of the variables as ${NAME}, or with
// `bare_names` as the bare name a condition reads.
bool mentions(const std::set<std::string>& names, const std::vector<std::string>& texts, bool bare_names);

// A CMake regular expression (^ $ . [] [^] * + ? | () and \ before a
// literal character) compiled as the same expression for PCRE2: "." and
// "[^...]" take newlines too, "$" is the text's very end, braces and
// backslashes inside brackets are literal. Nothing for a pattern CMake
// would refuse (a quantifier after nothing or after another one).
std::optional<Regex> compile_regex(std::string_view cmake_pattern);

// The text with its resolvable ${NAME} references replaced, innermost first.
std::string expand(const Scope& scope, std::string_view text);
// The expanded text split at ";", empty items dropped.
std::vector<std::string> expand_list(const Scope& scope, std::string_view text);
// The items of all arguments, with the line of the argument each came from.
std::pair<std::vector<std::string>, std::vector<std::uint64_t>> expand_args(const Scope& scope, const Command& c);
// set, unset, list(APPEND), string(REPLACE|REGEX REPLACE|REGEX MATCH|FIND|CONCAT),
// get_filename_component.
std::optional<Assignment> assignment(const Scope& scope, const Command& c);
// Whether assignment() reads the command (set, unset, list, string,
// get_filename_component).
bool is_assignment(std::string_view command_name);
void assign(Scope& scope, const Command& c, bool accumulate);

}  // namespace cv::arch::cmake
