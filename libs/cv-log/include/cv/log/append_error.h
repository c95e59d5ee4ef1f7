// AppendError: the stream log's refusal of an event, with its user-facing
// text. Carried by StoreError when a stored stream fails verification. Plain
// value type.
#pragma once

#include <cstdint>
#include <string>

#include "cv/log/model.h"

namespace cv::log {

struct AppendError {
  enum class Variant { WrongStream, Gap, Fork, BadPrev, PayloadMismatch };

  Variant variant = Variant::PayloadMismatch;
  StreamId stream{};        // WrongStream: the event's stream
  DeviceId device{};        // Gap, Fork, BadPrev
  std::uint64_t expected = 0;  // Gap
  std::uint64_t got = 0;       // Gap
  std::uint64_t seq = 0;       // Fork, BadPrev

  static AppendError wrong_stream(const StreamId& stream);
  static AppendError gap(const DeviceId& device, std::uint64_t expected, std::uint64_t got);
  static AppendError fork(const DeviceId& device, std::uint64_t seq);
  static AppendError bad_prev(const DeviceId& device, std::uint64_t seq);
  static AppendError payload_mismatch();

  // "event belongs to stream {}", "device {} expected seq {}, got {}",
  // "device {} seq {} already holds a different event",
  // "device {} seq {} does not link to the previous event",
  // "payload does not match its header".
  std::string text() const;
  // The variant's name and its fields, for logs and test failures.
  std::string debug() const;

  friend bool operator==(const AppendError&, const AppendError&) = default;
};

}  // namespace cv::log
