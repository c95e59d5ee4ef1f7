// EventView: one event as the interface shows it, returned by every sealing
// operation and by lib::render_event. Plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cv::core {

// What a kind's renderer makes of a payload.
struct Rendered {
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> turn;
  std::optional<std::string> context;
  std::optional<std::uint32_t> block;  // agent_message and thought entries only
  std::optional<nlohmann::json> data;
};

struct EventView {
  std::string id;      // 64 lower-case hex digits
  std::string kind;    // Kind::name
  std::string author;
  std::string device;  // hyphenated lower-case UUID text
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> turn;
  std::optional<std::string> context;
  std::optional<std::uint32_t> block;
  std::optional<nlohmann::json> data;
  // Whose `author` was when the event was written, once someone else wears
  // that handle: {"id", "name", "email", "nowName"}.
  std::optional<nlohmann::json> author_was;
  std::uint64_t device_seq = 0;
  std::uint64_t wall_ms = 0;
  bool reverted = false;
  bool withheld = false;
  bool turn_is_txn = false;  // turn came from the txn of an event whose payload is missing

  bool operator==(const EventView&) const = default;
};

}  // namespace cv::core
