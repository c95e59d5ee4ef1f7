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
};

struct Assignment {
  std::string name;
  std::vector<std::string> values;
  bool append = false;
};

// The text with its resolvable ${NAME} references replaced, innermost first.
std::string expand(const Scope& scope, std::string_view text);
// The expanded text split at ";", empty items dropped.
std::vector<std::string> expand_list(const Scope& scope, std::string_view text);
// The items of all arguments, with the line of the argument each came from.
std::pair<std::vector<std::string>, std::vector<std::uint64_t>> expand_args(const Scope& scope, const Command& c);
// set, list(APPEND), string(REPLACE|REGEX REPLACE|CONCAT), get_filename_component.
std::optional<Assignment> assignment(const Scope& scope, const Command& c);
void assign(Scope& scope, const Command& c, bool accumulate);

}  // namespace cv::arch::cmake
