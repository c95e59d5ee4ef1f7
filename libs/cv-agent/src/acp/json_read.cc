/*
 * Parses JSON text strictly, pulls typed members out of it and words the failures. A record is
 * read in steps: gather gives one slot per member, then the typed readers check each slot and fill
 * an optional that stays empty when the member is absent. The text, values and value readers move
 * content out of the document, so a slot should be read only once.
 */
#include "json_read.h"

#include <set>

#include <fmt/format.h>

#include "cv/platform/outside_json.h"

namespace cv::agent::json_read {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    // The parser stores non-negative integers as unsigned and negative ones as signed; reading
    // each as its stored type keeps large numbers from showing as negative.
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string:
      // dump() adds the quotes and escapes, so the text a"b shows as string "a\"b".
      return "string " + json(v.get_ref<const std::string&>()).dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string type_error(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string missing(std::string_view field) { return fmt::format("missing field `{}`", field); }

// With names {"path", "line"}, the object {"line":3} gives a null slot and then a pointer to 3;
// the array ["x"] with required 1 gives a pointer to "x" and then a null slot. Unknown keys of an
// object are ignored, and `required` is not checked in the object form, where a missing member
// just leaves its slot null. The slots point into v, which must outlive them.
Result<std::vector<json*>, Error> gather(json& v, std::string_view record,
                                         std::initializer_list<const char*> names,
                                         std::size_t required) {
  std::vector<json*> slots(names.size(), nullptr);
  if (v.is_object()) {
    std::size_t i = 0;
    for (const char* name : names) {
      auto it = v.find(name);
      if (it != v.end()) slots[i] = &*it;
      ++i;
    }
    return slots;
  }
  if (v.is_array()) {
    // Has to come before the filling loop, since slots has only names.size() places.
    if (v.size() > names.size())
      return cv::err(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    if (v.size() < required)
      return cv::err(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(),
                                 record, names.size()));
    for (std::size_t i = 0; i < v.size(); ++i) slots[i] = &v[i];
    return slots;
  }
  return cv::err(type_error(v, fmt::format("struct {}", record)));
}

std::optional<std::uint64_t> as_u64(const json& v) {
  // is_number_integer is also true for unsigned values, so the unsigned case is settled first. A
  // negative number gives nullopt, and so does 5.0, which is stored as floating point.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Without this bound 9223372036854775808, one above the largest signed value, would turn
    // negative in the cast.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

Result<void, Error> text(json* slot, std::optional<std::string>& out, bool null_absent) {
  if (!slot || (null_absent && slot->is_null())) return Ok{};
  if (!slot->is_string()) return cv::err(type_error(*slot, "a string"));
  out = std::move(slot->get_ref<std::string&>());
  return Ok{};
}

namespace {

template <class T>
Result<void, Error> unsigned_of(json* slot, std::optional<T>& out, bool null_absent,
                                std::string_view name) {
  if (!slot || (null_absent && slot->is_null())) return Ok{};
  // Signed and unsigned integers both pass, so a number out of range is reported as a bad value,
  // not a bad type. For u32, 4294967296 gives "invalid value: integer `4294967296`, expected u32",
  // while 1.5 gives "invalid type: floating point `1.5`, expected u32".
  if (slot->is_number_integer()) {
    auto u = as_u64(*slot);
    if (!u || *u > std::numeric_limits<T>::max())
      return cv::err(fmt::format("invalid value: {}, expected {}", describe(*slot), name));
    out = static_cast<T>(*u);
    return Ok{};
  }
  return cv::err(type_error(*slot, name));
}

}  // namespace

Result<void, Error> u64(json* slot, std::optional<std::uint64_t>& out, bool null_absent) {
  return unsigned_of(slot, out, null_absent, "u64");
}

Result<void, Error> u32(json* slot, std::optional<std::uint32_t>& out, bool null_absent) {
  return unsigned_of(slot, out, null_absent, "u32");
}

Result<void, Error> values(json* slot, std::optional<std::vector<json>>& out, bool null_absent) {
  if (!slot || (null_absent && slot->is_null())) return Ok{};
  if (!slot->is_array()) return cv::err(type_error(*slot, "a sequence"));
  std::vector<json> list;
  list.reserve(slot->size());
  // The elements are moved out unchecked, which leaves the source array at its length but filled
  // with nulls.
  for (auto& e : *slot) list.push_back(std::move(e));
  out = std::move(list);
  return Ok{};
}

void value(json* slot, std::optional<json>& out) {
  if (slot && !slot->is_null()) out = std::move(*slot);
}

Result<json, Error> parse_strict(std::string_view text) {
  // One set of keys per open object; a key seen twice fails the read.
  std::vector<std::set<std::string>> keys;
  // Holds the first repeated key. Parsing goes on after it, so a depth or syntax error found later
  // is reported in its place.
  std::string duplicate;
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // A set per nesting level lets an inner object reuse an outer key: {"a":{"a":1}} reads,
        // while {"a":1,"a":2} fails with "duplicate field `a`".
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Returning false would make the parser drop the value just seen.
    return true;
  };
  auto read = platform::parse_outside_json(text, platform::kMaxJsonDepth, cb);
  if (read.too_deep) return cv::err(platform::too_deep_text());
  if (read.value.is_discarded()) return cv::err(std::move(read.error));
  if (!duplicate.empty()) return cv::err(fmt::format("duplicate field `{}`", duplicate));
  return std::move(read.value);
}

}  // namespace cv::agent::json_read
