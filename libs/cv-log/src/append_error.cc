/*
 * Builds the refusals a stream's append hands back and turns them into text. Each factory sets the
 * variant and just the fields that variant uses. text() and debug() then switch on the variant and
 * read those same fields, so a new variant needs a factory and a case in both.
 */
#include "cv/log/append_error.h"

#include <fmt/format.h>

#include "cv/log/id.h"

namespace cv::log {

// Fields the variant doesn't use keep their zero defaults, so the defaulted comparison finds two
// refusals with the same cause equal.
AppendError AppendError::wrong_stream(const StreamId& stream) {
  AppendError e;
  e.variant = Variant::WrongStream;
  e.stream = stream;
  return e;
}

AppendError AppendError::gap(const DeviceId& device, std::uint64_t expected, std::uint64_t got) {
  AppendError e;
  e.variant = Variant::Gap;
  e.device = device;
  e.expected = expected;
  e.got = got;
  return e;
}

AppendError AppendError::fork(const DeviceId& device, std::uint64_t seq) {
  AppendError e;
  e.variant = Variant::Fork;
  e.device = device;
  e.seq = seq;
  return e;
}

AppendError AppendError::bad_prev(const DeviceId& device, std::uint64_t seq) {
  AppendError e;
  e.variant = Variant::BadPrev;
  e.device = device;
  e.seq = seq;
  return e;
}

// PayloadMismatch is the default variant and carries no fields, so a default-built value is
// already complete.
AppendError AppendError::payload_mismatch() { return AppendError{}; }

std::string AppendError::text() const {
  switch (variant) {
    case Variant::WrongStream:
      return fmt::format("event belongs to stream {}", id::to_text(stream));
    case Variant::Gap:
      return fmt::format("device {} expected seq {}, got {}", id::to_text(device), expected, got);
    case Variant::Fork:
      return fmt::format("device {} seq {} already holds a different event", id::to_text(device), seq);
    case Variant::BadPrev:
      return fmt::format("device {} seq {} does not link to the previous event", id::to_text(device), seq);
    case Variant::PayloadMismatch:
      return "payload does not match its header";
  }
  // Reached only if variant holds a value outside the enum, since each case above returns.
  return {};
}

std::string AppendError::debug() const {
  switch (variant) {
    case Variant::WrongStream:
      return fmt::format("WrongStream({})", model::to_string(stream));
    case Variant::Gap:
      // Doubled braces print as single ones: "Gap { device: ..., expected: 3, got: 5 }".
      return fmt::format("Gap {{ device: {}, expected: {}, got: {} }}", model::to_string(device), expected, got);
    case Variant::Fork:
      return fmt::format("Fork {{ device: {}, seq: {} }}", model::to_string(device), seq);
    case Variant::BadPrev:
      return fmt::format("BadPrev {{ device: {}, seq: {} }}", model::to_string(device), seq);
    case Variant::PayloadMismatch:
      return "PayloadMismatch";
  }
  return {};
}

}  // namespace cv::log
