// Readers of JSON members with the messages the agent sees when a request's
// params do not read ("missing field `path`", "invalid type: ..."). Internal
// to the agent client.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"

namespace cv::agent::json_read {

using nlohmann::json;
using Error = std::string;

// What a value is, in the words of the messages: "null", "integer `5`",
// "string \"x\"", "sequence", "map" and so on.
std::string describe(const json& v);
std::string type_error(const json& found, std::string_view expected);
std::string missing(std::string_view field);

// The members of a record, by name from an object or by position from an
// array; nullptr where a member is absent. `required` is how many leading
// members must be there in the array form.
Result<std::vector<json*>, Error> gather(json& v, std::string_view record,
                                         std::initializer_list<const char*> names,
                                         std::size_t required);

// Each reader leaves `out` empty for an absent member; `null_absent` makes a
// JSON null read as absent, otherwise null is a type error.
Result<void, Error> text(json* slot, std::optional<std::string>& out, bool null_absent);
Result<void, Error> u64(json* slot, std::optional<std::uint64_t>& out, bool null_absent);
Result<void, Error> u32(json* slot, std::optional<std::uint32_t>& out, bool null_absent);
Result<void, Error> values(json* slot, std::optional<std::vector<json>>& out, bool null_absent);
// Any value; null reads as absent.
void value(json* slot, std::optional<json>& out);

template <class T>
Result<T, Error> need(std::optional<T>& v, std::string_view field) {
  if (!v) return cv::err(missing(field));
  return std::move(*v);
}

// A JSON integer written without fraction or exponent that fits the type.
std::optional<std::uint64_t> as_u64(const json& v);
std::optional<std::int64_t> as_i64(const json& v);

// Reads text that must hold exactly one JSON value, refusing a member given
// twice in one object; the error is the reader's message.
Result<json, Error> parse_strict(std::string_view text);

}  // namespace cv::agent::json_read
