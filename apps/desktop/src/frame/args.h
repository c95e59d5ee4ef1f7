// Reading a command's arguments from the JSON object of its call, under their
// camelCase keys, with the refusal texts the interface shows ("invalid args
// `key` for command `name`: ..."). A later command module adds readers for its
// own records by specialising ArgReader. Plain value; any thread.
#pragma once

#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "frame/app_handle.h"
#include "cv/platform/result.h"

namespace cv::desktop {

// The JSON reader's message for a value of the wrong type, e.g.
// "invalid type: string \"yes\", expected a boolean".
std::string invalid_type(const Json& value, std::string_view expected);

// ArgReader<T>::read(value) gives the T or the reader's message.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string, std::string> read(const Json& v);
};
template <>
struct ArgReader<bool> {
  static Result<bool, std::string> read(const Json& v);
};
// Integers of every width, refused outside the type's range.
std::string integer_out_of_range(const Json& v, std::string_view type);
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
struct ArgReader<T> {
  static Result<T, std::string> read(const Json& v) {
    if (!v.is_number_integer()) return err(invalid_type(v, name()));
    if (v.is_number_unsigned() ? !fits(v.get<std::uint64_t>()) : !fits(v.get<std::int64_t>()))
      return err(integer_out_of_range(v, name()));
    return v.get<T>();
  }
  static std::string name() { return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8); }
  template <class V>
  static bool fits(V x) {
    return std::in_range<T>(x);
  }
};
template <>
struct ArgReader<double> {
  static Result<double, std::string> read(const Json& v);
};
template <>
struct ArgReader<Json> {
  static Result<Json, std::string> read(const Json& v) { return v; }
};
template <class T>
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>, std::string> read(const Json& v) {
    if (!v.is_array()) return err(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = ArgReader<T>::read(item);
      if (!r) return err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

// Reading one argument record: the value must be an object ("invalid type:
// ..., expected struct <Name>"); listed keys are read by their type's reader
// (a present key must hold its type, null included), unknown keys are
// skipped, and after the reads the first required key that did not occur is
// refused with "missing field `<key>`".
class RecordFields {
 public:
  static Result<RecordFields, std::string> open(const Json& v, std::string_view record);

  // The key's value when present; absent gives none. Null is read by T's
  // reader, so it is refused unless T takes it.
  template <class T>
  Result<std::optional<T>, std::string> get(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<T>{};
    auto r = ArgReader<T>::read(*v);
    if (!r) return err(std::move(r).error());
    return std::optional<T>(std::move(r).value());
  }
  // "X or null": absent and null both give none.
  template <class T>
  Result<std::optional<T>, std::string> nullable(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    return get<T>(key);
  }
  // The first of `keys` (in the record's order) that did not occur.
  Result<void, std::string> require(std::initializer_list<std::string_view> keys) const;

 private:
  explicit RecordFields(const Json* object) : object_(object) {}
  const Json* find(std::string_view key) const;
  const Json* object_;
};

class Args {
 public:
  Args(std::string command, Json payload);

  const std::string& command() const { return command_; }
  const Json& payload() const { return payload_; }

  // A required argument: missing, null or of the wrong type is refused.
  template <class T>
  Result<T, std::string> get(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return err(refusal(key, missing_key(key)));
    auto r = ArgReader<T>::read(*v);
    if (!r) return err(refusal(key, r.error()));
    return std::move(r).value();
  }

  // An optional argument: a missing key and null both give none.
  template <class T>
  Result<std::optional<T>, std::string> get_optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = ArgReader<T>::read(*v);
    if (!r) return err(refusal(key, r.error()));
    return std::optional<T>(std::move(r).value());
  }

  // "invalid args `key` for command `name`: reason".
  std::string refusal(std::string_view key, std::string_view reason) const;
  std::string missing_key(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  std::string command_;
  Json payload_;
};

}  // namespace cv::desktop
