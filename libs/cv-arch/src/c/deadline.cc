/*
 * Holds a reading to a time bound and a memory bound, both kept in process-wide atomics that
 * scoped objects swap and put back. A Deadline copies the two when it is built, so a later swap
 * does not touch it. Its parse gives tree-sitter one callback for text and one for progress, with
 * the Deadline as payload; the progress callback asks passed(), which latches once a bound is
 * exceeded. A stopped parse can then be finished over a text cut at the byte it had reached.
 */
#include "deadline.h"

#include <algorithm>
#include <atomic>

#include "cv/arch/c/reader.h"
#include "cv/arch/syntax/parse_window.h"


namespace cv::arch::c {
namespace {

std::atomic<std::int64_t>& bound_ms() {
  static std::atomic<std::int64_t> ms{kReadingBound.count()};
  return ms;
}

std::atomic<std::size_t>& memory_bound() {
  static std::atomic<std::size_t> bytes{kReadingMemory};
  return bytes;
}

}  // namespace

ReadingMemoryBound::ReadingMemoryBound(std::size_t bytes) : before_(memory_bound().exchange(bytes)) {}
// Puts back the value found at construction, so nested bounds must end in reverse order of their
// making.
ReadingMemoryBound::~ReadingMemoryBound() { memory_bound().store(before_); }

ReadingBound::ReadingBound(std::chrono::milliseconds bound)
    : before_(std::chrono::milliseconds(bound_ms().exchange(bound.count()))) {}
ReadingBound::~ReadingBound() { bound_ms().store(before_.count()); }

Deadline::Deadline() : memory_(memory_bound().load()) {
  const std::int64_t ms = bound_ms().load();
  if (ms <= 0) return;
  bound_ = std::chrono::milliseconds(ms);
  end_ = std::chrono::steady_clock::now() + bound_;
}

bool Deadline::stop(TSParseState* state) {
  auto* self = static_cast<Deadline*>(state->payload);
  self->reached_ = state->current_byte_offset;
  return self->passed();
}

bool Deadline::stop_finishing(TSParseState* state) {
  const auto* self = static_cast<Deadline*>(state->payload);
  // The finishing parse has as much memory again as the first one had.
  return std::chrono::steady_clock::now() >= self->finish_end_ || self->over_memory(2);
}

bool Deadline::over_memory(std::size_t times) const {
  if (memory_ == 0) return false;
  // Either sum is enough: this window's trees against the Deadline's own bound, or those of all
  // windows against the shared one.
  return syntax::window_bytes() > times * memory_ || syntax::windows_bytes() > times * kReadingMemoryAll;
}

const char* Deadline::read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const auto* self = static_cast<const Deadline*>(payload);
  if (byte >= self->limit_) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(self->limit_ - byte);
  return self->text_.data() + byte;
}

bool Deadline::passed() {
  // Once set, ran_over_ stays set, even if memory is given back later.
  if (end_ && !ran_over_ && std::chrono::steady_clock::now() >= *end_) ran_over_ = true;
  if (!ran_over_ && over_memory(1)) ran_over_ = true;
  return ran_over_;
}

TSTree* Deadline::parse(TSParser* parser, const TSTree* old, std::string_view text, bool as_far_as_it_got) {
  if (passed()) return nullptr;
  text_ = text;
  limit_ = text.size();
  const TSInput input{this, read_text, TSInputEncodingUTF8, nullptr};
  if (!end_ && memory_ == 0) return ts_parser_parse(parser, old, input);
  // With only a memory bound, stop_finishing still compares against finish_end_, so it must lie
  // out of reach.
  if (!end_) finish_end_ = std::chrono::steady_clock::time_point::max();
  TSTree* tree = ts_parser_parse_with_options(parser, old, input, TSParseOptions{this, stop});
  if (!tree && ran_over_ && as_far_as_it_got) {
    // The stopped parse goes on from where it stands, the text ending
    // there: what is left is closing what is open.
    limit_ = std::min<std::size_t>(std::max<std::uint32_t>(reached_, 1), text.size());
    if (end_) finish_end_ = std::chrono::steady_clock::now() + bound_;
    tree = ts_parser_parse_with_options(parser, old, input, TSParseOptions{this, stop_finishing});
  }
  // A stopped parse would go on from where it stood at the next call.
  if (!tree) ts_parser_reset(parser);
  return tree;
}

}  // namespace cv::arch::c
