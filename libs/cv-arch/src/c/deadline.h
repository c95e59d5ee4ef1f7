// The time and the memory one file's reading may spend in the grammar: its
// first parse and the repairs' parses again. A parse that runs past the deadline stops
// there; the reading goes on with what it had by then and is marked cut
// short.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

namespace cv::arch::c {

class Deadline {
 public:
  // From now, by the reading bound in force (none when it is 0).
  Deadline();

  // The tree of `text` (after `old`, which may be null), or null when the
  // parse fails or runs past the deadline; the parser is then ready for a
  // text of its own again. With `as_far_as_it_got`, a parse that runs past
  // the deadline goes on as if the text ended where it had got to, within a
  // bound of the same length again, and gives that tree.
  TSTree* parse(TSParser* parser, const TSTree* old, std::string_view text, bool as_far_as_it_got = false);
  // Whether the deadline has passed; a pass makes the reading cut short.
  bool passed();
  bool ran_over() const { return ran_over_; }

 private:
  // Whether the trees took more than `times` the memory bound.
  bool over_memory(std::size_t times) const;
  static bool stop(TSParseState* state);
  static bool stop_finishing(TSParseState* state);
  static const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read);
  std::size_t memory_ = 0;
  std::chrono::steady_clock::duration bound_{};
  std::optional<std::chrono::steady_clock::time_point> end_;
  std::chrono::steady_clock::time_point finish_end_;
  std::string_view text_;
  std::size_t limit_ = 0;
  std::uint32_t reached_ = 0;
  bool ran_over_ = false;
};

}  // namespace cv::arch::c
