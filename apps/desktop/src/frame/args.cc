/*
 * Turns JSON values into typed arguments or into the text that refuses them. The ArgReader
 * specialisations check one value's type, RecordFields looks up the keys of a nested record, and
 * Args does the same for the call itself, wrapping a reader's message with the key and command
 * name. Errors are returned as strings, never thrown on a type mismatch, because each reader tests
 * the type before it converts.
 */
#include "frame/args.h"


#include <fmt/format.h>

#if CV_DESKTOP_WITH_ENGINE
#include "cv/core/id_text.h"
#endif

namespace cv::desktop {
namespace {

// Describes the value found, for the first half of a message. Strings go through dump() so that
// quotes and control characters inside them come out escaped.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", Json(v).dump());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
  }
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

Result<std::string, std::string> ArgReader<std::string>::read(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool, std::string> ArgReader<bool>::read(const Json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// For a type that is right but a number that does not fit: 300 read as an 8-bit unsigned integer
// gives "invalid value: integer `300`, expected u8".
std::string integer_out_of_range(const Json& v, std::string_view type) {
  return fmt::format("invalid value: {}, expected {}", unexpected(v), type);
}

// Integers are accepted too, so 3 reads as 3.0.
Result<double, std::string> ArgReader<double>::read(const Json& v) {
  if (!v.is_number()) return err(invalid_type(v, "f64"));
  return v.get<double>();
}

// Keeps a pointer to `v` and no copy, so the JSON value must outlive the returned reader.
Result<RecordFields, std::string> RecordFields::open(const Json& v, std::string_view record) {
  if (!v.is_object()) return err(invalid_type(v, fmt::format("struct {}", record)));
  return RecordFields(&v);
}

const Json* RecordFields::find(std::string_view key) const {
  auto it = object_->find(std::string(key));
  return it == object_->end() ? nullptr : &*it;
}

// Checks presence only: a key holding null passes here and is left to get or nullable.
Result<void, std::string> RecordFields::require(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys) {
    if (!find(key)) return err(fmt::format("missing field `{}`", key));
  }
  return Ok{};
}

Args::Args(std::string command, Json payload)
    : command_(std::move(command)), payload_(std::move(payload)) {
#if CV_DESKTOP_WITH_ENGINE
  // One stream has one text: every lookup, slot and busy guard behind a
  // command keys on it, so another spelling of the id (upper case, braces)
  // cannot pass a guard as a different stream.
  if (!payload_.is_object()) return;
  // Only a top-level "stream" string is rewritten, in place. Text that does not parse as an id
  // stays as sent, and the command itself has to deal with it.
  auto it = payload_.find("stream");
  if (it == payload_.end() || !it->is_string()) return;
  if (auto id = core::parse_stream_id(it->get_ref<const std::string&>())) *it = id->to_text();
#endif
}

// A payload that is not an object acts like one without keys: required arguments are refused as
// missing and optional ones give none.
const Json* Args::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(std::string(key));
  return it == payload_.end() ? nullptr : &*it;
}

// Used as the reason inside refusal, so the command is named twice: "invalid args `stream` for
// command `undo_turn`: command undo_turn missing required key stream".
std::string Args::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string Args::refusal(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

}  // namespace cv::desktop
