/*
 * Reads TOML nodes into plain C++ values and words the error when a node has the wrong shape. A
 * parsed tree goes through fields_of, which pairs nodes with key positions, and then through the
 * typed readers, which convert single nodes. The pairs, like the pointer from sequence, borrow
 * from the tree, so it has to outlive them.
 */
#include "cv/core/review/toml_fields.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace cv::core::toml_fields {

std::string SyntaxError::full() const {
  return fmt::format("{} at line {} column {}", description, line, column);
}

Result<toml::table, SyntaxError> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The description is copied into a string because the exception that holds it ends with this
    // handler.
    return err(SyntaxError{std::string(e.description()), e.source().begin.line, e.source().begin.column});
  }
}

namespace {

// Quotes a string the way the messages show it: backslash escapes for the
// quote, the backslash and control characters.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and pass
    // the control character test below.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // The continue belongs to the for loop, so a byte escaped here skips the generic handling
      // after the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));  // C1 controls
      ++i;
    } else {
      // Other bytes pass through unchanged, which keeps multi-byte UTF-8 characters whole.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The shortest text that reads back as the same number, with ".0" on whole
// values.
std::string float_text(double v) {
  // NaN and infinities return early, since the code below would add ".0" to their names.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation has no exponent, so the text can be long: 309 digits for the largest double and
  // about 327 characters for tiny negative ones.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // 3.0 is printed as "3" and becomes "3.0"; 0.5 has its point already.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

template <class T>
std::string streamed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// An integer 5 where text is wanted gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const toml::node& node, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(node), expected);
}

}  // namespace

std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + toml_fields::quoted(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::date: return "date `" + streamed(node.as_date()->get()) + "`";
    case toml::node_type::time: return "time `" + streamed(node.as_time()->get()) + "`";
    case toml::node_type::date_time: return "datetime `" + streamed(node.as_date_time()->get()) + "`";
    case toml::node_type::none: break;
  }
  return "unit";
}

// Each pair holds an index into keys and the node found for it. For a table, unknown keys are
// skipped, absent ones are not reported, and the pairs follow the table's own order, so a caller
// has to go by the index. The required count is checked only for arrays.
Result<Fields, std::string> fields_of(const toml::node& node, std::string_view type,
                                      std::span<const std::string_view> keys, std::size_t required) {
  Fields out;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (key.str() == keys[i]) out.emplace_back(i, &value);
    }
    return out;
  }
  if (const auto* array = node.as_array()) {
    // With three keys and two required, an array of one element is refused, while one of two gives
    // the pairs 0 and 1.
    if (array->size() < required)
      return err(fmt::format("invalid length {}, expected struct {} with {} elements", array->size(), type,
                             keys.size()));
    // In an array the position stands for the key; elements past the last key are ignored.
    for (std::size_t i = 0; i < array->size() && i < keys.size(); ++i) out.emplace_back(i, array->get(i));
    return out;
  }
  return err(invalid_type(node, fmt::format("struct {}", type)));
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

Result<std::string, std::string> text(const toml::node& node) {
  if (const auto* s = node.as_string()) return std::string(s->get());
  return err(invalid_type(node, "a string"));
}

Result<bool, std::string> boolean(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return err(invalid_type(node, "a boolean"));
}

Result<std::uint32_t, std::string> u32(const toml::node& node) {
  const auto* i = node.as_integer();
  if (!i) return err(invalid_type(node, "u32"));
  const std::int64_t v = i->get();
  // The range is checked on the 64-bit value before the cast, which would otherwise wrap
  // 4294967296 to 0.
  if (v < 0 || v > 4294967295LL) return err(fmt::format("invalid value: integer `{}`, expected u32", v));
  return static_cast<std::uint32_t>(v);
}

Result<double, std::string> f64(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return f->get();
  // Whole numbers are accepted too, so 1 reads as 1.0; beyond 2^53 the conversion may round.
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  return err(invalid_type(node, "f64"));
}

Result<const toml::array*, std::string> sequence(const toml::node& node) {
  if (const auto* a = node.as_array()) return a;
  return err(invalid_type(node, "a sequence"));
}

Result<std::vector<std::string>, std::string> texts(const toml::node& node) {
  CV_TRY_ASSIGN(const toml::array* a, sequence(node));
  std::vector<std::string> out;
  for (const auto& element : *a) {
    // The first element that is not a string fails the whole list, and the message does not say
    // which one it was. An empty array gives an empty vector.
    CV_TRY_ASSIGN(auto s, text(element));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace cv::core::toml_fields
