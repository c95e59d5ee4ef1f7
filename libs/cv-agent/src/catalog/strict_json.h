// The strict reading of the documents the catalog writes itself (the
// registry document, its cache file, agents.json): a JSON tree that keeps
// where each value ends, so that a record-level failure can say its line and
// column, and the record helpers that refuse a known key given twice, a
// missing required key and a value of the wrong type. Internal to the
// catalog; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"

namespace cv::agent::catalog::strict {

struct Node {
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<Node> items;            // array elements, or object values
  std::vector<std::string> keys;      // object keys, beside items
  std::vector<std::size_t> key_ends;  // where each key ends
  std::size_t end = 0;                // offset just after the value
};

// A parsed document: the text it came from (for places) and its one value.
struct Doc {
  std::string_view text;
  Node root;
  std::size_t root_end = 0;  // where reading stopped

  // " at line L column C" for the byte before `offset`.
  std::string place(std::size_t offset) const;
  // The message and its place.
  std::string fail(std::string message, std::size_t offset) const;
  // "trailing characters" when anything but JSON white space follows.
  Result<void, std::string> expect_end() const;
};

// Reads one JSON value at the start of `text` (a byte-order mark refused).
// Keys given twice are kept: records refuse them, maps keep the last.
Result<Doc, std::string> parse(std::string_view text);

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& v);

struct Field {
  const char* name;
  bool required;
};

// The members of a record, from an object by name or from an array by
// position; nullptr where absent. Fails on another type ("struct {record}"),
// a known key given twice, a missing required key, a short or long array.
Result<std::vector<const Node*>, std::string> gather(const Doc& doc, const Node& v,
                                                     std::string_view record,
                                                     std::initializer_list<Field> fields);

// Value readers; `optional` lets null read as absent.
Result<std::optional<std::string>, std::string> text(const Doc& doc, const Node* v, bool optional);
Result<std::vector<std::string>, std::string> texts(const Doc& doc, const Node* v);
Result<std::map<std::string, std::string>, std::string> text_map(const Doc& doc, const Node* v);
Result<std::optional<std::uint64_t>, std::string> u64(const Doc& doc, const Node* v);
// Fails unless `v` is an array ("a sequence") or object ("a map").
Result<void, std::string> expect(const Doc& doc, const Node& v, Node::Type type);

}  // namespace cv::agent::catalog::strict
