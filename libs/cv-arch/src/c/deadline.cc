#include "deadline.h"

#include <algorithm>
#include <atomic>

#include "cv/arch/c/reader.h"


namespace cv::arch::c {
namespace {

std::atomic<std::int64_t>& bound_ms() {
  static std::atomic<std::int64_t> ms{kReadingBound.count()};
  return ms;
}

}  // namespace

ReadingBound::ReadingBound(std::chrono::milliseconds bound)
    : before_(std::chrono::milliseconds(bound_ms().exchange(bound.count()))) {}
ReadingBound::~ReadingBound() { bound_ms().store(before_.count()); }

Deadline::Deadline() {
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
  return std::chrono::steady_clock::now() >= static_cast<Deadline*>(state->payload)->finish_end_;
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
  if (end_ && !ran_over_ && std::chrono::steady_clock::now() >= *end_) ran_over_ = true;
  return ran_over_;
}

TSTree* Deadline::parse(TSParser* parser, const TSTree* old, std::string_view text, bool as_far_as_it_got) {
  if (passed()) return nullptr;
  text_ = text;
  limit_ = text.size();
  const TSInput input{this, read_text, TSInputEncodingUTF8, nullptr};
  if (!end_) return ts_parser_parse(parser, old, input);
  TSTree* tree = ts_parser_parse_with_options(parser, old, input, TSParseOptions{this, stop});
  if (!tree && ran_over_ && as_far_as_it_got) {
    // The stopped parse goes on from where it stands, the text ending
    // there: what is left is closing what is open.
    limit_ = std::min<std::size_t>(std::max<std::uint32_t>(reached_, 1), text.size());
    finish_end_ = std::chrono::steady_clock::now() + bound_;
    tree = ts_parser_parse_with_options(parser, old, input, TSParseOptions{this, stop_finishing});
  }
  // A stopped parse would go on from where it stood at the next call.
  if (!tree) ts_parser_reset(parser);
  return tree;
}

}  // namespace cv::arch::c
