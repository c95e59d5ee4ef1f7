#include "deadline.h"

#include <atomic>

#include "cv/arch/c/reader.h"
#include "cv/arch/syntax/parse_window.h"

namespace cv::arch::c {
namespace {

std::atomic<std::int64_t>& bound_ms() {
  static std::atomic<std::int64_t> ms{kReadingBound.count()};
  return ms;
}

const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const auto* text = static_cast<const std::string_view*>(payload);
  if (byte >= text->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text->size() - byte);
  return text->data() + byte;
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

bool Deadline::passed() {
  if (end_ && !ran_over_ && std::chrono::steady_clock::now() >= *end_) ran_over_ = true;
  return ran_over_;
}

TSTree* Deadline::parse(TSParser* parser, const TSTree* old, std::string_view text) {
  if (passed()) return nullptr;
  TSInput input{&text, read_text, TSInputEncodingUTF8, nullptr};
  TSTree* tree = end_ ? ts_parser_parse_with_options(parser, old, input, TSParseOptions{this, stop})
                      : ts_parser_parse(parser, old, input);
  // A stopped parse would go on from where it stood at the next call.
  if (!tree) ts_parser_reset(parser);
  return tree;
}

TSTree* Deadline::parse_reached(TSParser* parser, std::string_view text) {
  if (!ran_over_ || reached_ == 0) return nullptr;
  Deadline again;
  again.end_ = std::chrono::steady_clock::now() + bound_;
  again.bound_ = bound_;
  return again.parse(parser, nullptr, text.substr(0, std::min<std::size_t>(reached_, text.size())));
}

}  // namespace cv::arch::c
