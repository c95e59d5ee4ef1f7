// A strict JSON pull reader that fills records straight from a text, with
// no document tree: keys matched exactly in any order, unknown keys skipped
// (still checked for well-formed JSON), a known key given twice refused, the
// first missing required key named, a record's array form accepted, and
// unsigned numbers read by strict rules. Every refusal is a message and the
// line and column where the reader stood. Used by the team server's records
// and the agent catalog's files. One reader per text; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv::strict {

// How a record's field may be left out. Optional: a missing key (object
// form) and null read as absent, but the array form must hold a value.
// Defaulted: may be left out in both forms, keeping the record's default.
enum class Presence { Required, Optional, Defaulted };

struct FieldSpec {
  std::string_view key;
  Presence presence = Presence::Required;
};

struct RecordSpec {
  std::string_view name;  // "struct Accepted"
  std::span<const FieldSpec> fields;
  bool array_form = true;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool ok() const { return !failed_; }
  // The message and " at line L column C"; empty while no error was met.
  std::string error() const;
  const std::string& message() const { return message_; }
  std::size_t error_offset() const { return error_offset_; }

  // Sets the error (the first one stays) at the current place; false.
  bool fail(std::string message);
  bool fail_at(std::string message, std::size_t offset);

  // After a value was read: only white space may follow.
  bool end();

  // Values. Each reads one value of its kind or fails with the reader's
  // invalid-type or invalid-value message.
  bool text(std::string& out);
  bool optional_text(std::optional<std::string>& out);
  bool u64(std::uint64_t& out);
  bool boolean(bool& out);
  bool skip();        // any well-formed value, dropped
  bool take_null();   // consumes a null when one comes next
  // One of `names` exactly, as a string or as {"name": null}.
  bool enumeration(std::span<const std::string_view> names, std::size_t& index);

  // A JSON array; `element(*this)` reads each element. "a sequence".
  template <class F>
  bool list(F&& element) {
    if (!open('[', "a sequence")) return false;
    bool first = true;
    while (true) {
      int step = next_item(']', first, "EOF while parsing a list", "expected `,` or `]`");
      if (step < 0) return false;
      if (step == 0) break;
      first = false;
      if (!element(*this)) return false;
    }
    --depth_;
    return true;
  }

  // A JSON object read as a map; `entry(*this, key)` reads each value.
  template <class F>
  bool map(F&& entry) {
    if (!open('{', "a map")) return false;
    bool first = true;
    std::string key;
    while (true) {
      int step = next_key(first, key);
      if (step < 0) return false;
      if (step == 0) break;
      first = false;
      if (!entry(*this, key)) return false;
    }
    --depth_;
    return true;
  }

  // A record in object or array form; `field(*this, index)` reads the value
  // of the field at `index` of `spec.fields`. Fields not given keep what the
  // caller put there (the defaults).
  template <class F>
  bool record(const RecordSpec& spec, F&& field) {
    int c = peek();
    if (c == '{') return record_object(spec, field);
    if (c == '[' && spec.array_form) return record_array(spec, field);
    return invalid_type(spec.name);
  }

  // Object form only, with keys the record does not know handed to
  // `other(*this, key, value_start)`, which must read (or skip) the value.
  template <class F, class G>
  bool record_object(const RecordSpec& spec, F&& field, G&& other) {
    if (!open('{', spec.name)) return false;
    std::uint32_t seen = 0;
    bool first = true;
    std::string key;
    while (true) {
      int step = next_key(first, key);
      if (step < 0) return false;
      if (step == 0) break;
      first = false;
      std::size_t index = find(spec, key);
      if (index == spec.fields.size()) {
        if (!other(*this, std::string_view(key))) return false;
        continue;
      }
      if (seen & (1u << index)) return fail_at(duplicate(key), key_end_);
      seen |= 1u << index;
      if (!field(*this, index)) return false;
    }
    --depth_;
    return missing(spec, seen);
  }

  // Low level.
  int peek();  // the next byte after white space, -1 at the end
  std::size_t offset() const { return pos_; }
  // Back to `offset`, where this reader stood before at the same depth, to
  // read a value again (a record whose shape one of its keys decides).
  void rewind(std::size_t offset) { pos_ = offset; }
  std::string_view source() const { return text_; }
  // The invalid-type message for the value that comes next.
  bool invalid_type(std::string_view expected);

  static std::string duplicate(std::string_view key);
  std::size_t key_end() const { return key_end_; }
  static std::string array_text(const RecordSpec& spec);

 private:
  template <class F>
  bool record_object(const RecordSpec& spec, F& field) {
    return record_object(spec, field, [](Reader& r, std::string_view) { return r.skip(); });
  }

  template <class F>
  bool record_array(const RecordSpec& spec, F& field) {
    ++pos_;
    if (!enter()) return false;
    const std::size_t n = spec.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
      int c = peek();
      if (c == ']') {
        for (std::size_t j = i; j < n; ++j)
          if (spec.fields[j].presence != Presence::Defaulted) {
            ++pos_;
            return fail("invalid length " + std::to_string(j) + ", expected " + array_text(spec));
          }
        ++pos_;
        --depth_;
        return true;
      }
      if (i > 0) {
        if (c < 0) return fail("EOF while parsing a list");
        if (c != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        if (peek() == ']') return fail_here("trailing comma");
      }
      if (!field(*this, i)) return false;
    }
    return close_array();
  }

  bool open(char bracket, std::string_view expected);
  bool enter();
  bool close_array();
  bool fail_here(std::string message);  // at the byte looked at
  // 1: an item follows, 0: the closing bracket was taken, -1: failed.
  int next_item(char close, bool first, const char* eof, const char* expected);
  int next_key(bool first, std::string& key);
  bool missing(const RecordSpec& spec, std::uint32_t seen);
  static std::size_t find(const RecordSpec& spec, std::string_view key);

  struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  bool number(Number& out);
  bool string_body(std::string& out);  // after the opening quote
  bool literal(std::string_view word);
  std::string found(bool& ok);         // describes (and reads) the next value

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t key_end_ = 0;  // just after the last key read
  bool failed_ = false;
  std::string message_;
  std::size_t error_offset_ = 0;
};

// Reads a whole text with `read(reader)`; only white space may follow.
template <class F>
bool read_whole(Reader& reader, F&& read) {
  return read(reader) && reader.end();
}

// "floating point" numbers as messages show them: 1e3 is 1000.0.
std::string float_text(double value);
// A string as messages show it: in double quotes, escaped.
std::string quoted(std::string_view text);

}  // namespace cv::strict
