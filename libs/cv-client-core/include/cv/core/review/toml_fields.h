// A typed reading of TOML documents over toml++'s tree: the document is
// parsed once, then each record takes its fields by key (or by position when
// written as an array) and each field checks its TOML type, with messages in
// one fixed wording ("invalid type: integer `5`, expected a string"). Shared
// by the review policy and the language pack manifest. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "cv/platform/result.h"

namespace cv::core::toml_fields {

// A document the reader refused: its own description and where it stopped.
struct SyntaxError {
  std::string description;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // "{description} at line {line} column {column}", for readers that show
  // the position (the pack manifest).
  std::string full() const;
};

// Parses the whole text. Syntax errors, keys and tables defined twice are
// the reader's.
Result<toml::table, SyntaxError> parse(std::string_view text);

// How a value is named in a message: `string "a\"b"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "sequence", "map", and
// "datetime `1979-05-27T07:32:00Z`" (also "date `…`" and "time `…`").
std::string found(const toml::node& node);

// The fields of a record in the order they are visited: a table's known
// keys in its own (byte) order, or an array's elements by position. Unknown
// keys and elements past the last key are left out.
using Fields = std::vector<std::pair<std::size_t, const toml::node*>>;

// Fails with "invalid type: {found}, expected struct {type}" for a node that
// is neither a table nor an array, and with "invalid length {n}, expected
// struct {type} with {keys} elements" for an array shorter than `required`.
Result<Fields, std::string> fields_of(const toml::node& node, std::string_view type,
                                      std::span<const std::string_view> keys, std::size_t required = 0);

// "missing field `{key}`".
std::string missing(std::string_view key);

// Field readers: each fails with "invalid type: {found}, expected {what}".
Result<std::string, std::string> text(const toml::node& node);          // a string
Result<bool, std::string> boolean(const toml::node& node);              // a boolean
Result<std::uint32_t, std::string> u32(const toml::node& node);         // u32; range: invalid value
Result<double, std::string> f64(const toml::node& node);                // f64; integers widen
Result<std::vector<std::string>, std::string> texts(const toml::node& node);  // a sequence of strings

// The array elements of a sequence field ("expected a sequence" otherwise).
Result<const toml::array*, std::string> sequence(const toml::node& node);

}  // namespace cv::core::toml_fields
