// The canonical CBOR writer and the tolerant CBOR reader under every stored
// record: event headers, payloads and their nested values. The writer always
// gives definite lengths, shortest heads, shortest exact floats and no tags;
// the reader accepts any valid encoding and reports failures with the texts
// users see. Each Writer/Reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/model/bytes.h"
#include "cv/platform/result.h"

namespace cv::model::cbor {

// Appends canonical CBOR items to a caller-owned buffer; cannot fail.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void head(std::uint8_t major, std::uint64_t n);
  void uint(std::uint64_t v) { head(0, v); }
  void sint(std::int64_t v);
  void boolean(bool v) { out_.push_back(v ? 0xf5 : 0xf4); }
  void null() { out_.push_back(0xf6); }
  void f64(double v);
  void text(std::string_view s);
  void bytes(ByteView b);
  void array(std::size_t n) { head(4, n); }
  void map(std::size_t n) { head(5, n); }
  Bytes& buffer() { return out_; }

 private:
  Bytes& out_;
};

// The reader's error: one of four alternatives whose rendered text (to_string)
// is part of the interface, e.g. `Semantic(None, "missing field `turn_id`")`.
struct ReadError {
  enum class Type { EndOfInput, Syntax, Semantic, RecursionLimit };
  Type type = Type::EndOfInput;
  std::size_t offset = 0;         // Syntax: offending head
  std::optional<std::size_t> at;  // Semantic: offset, for "expected bool"
  std::string message;            // Semantic: the message

  static ReadError end_of_input() { return {}; }
  static ReadError syntax(std::size_t offset) { return {Type::Syntax, offset, {}, {}}; }
  static ReadError semantic(std::string message, std::optional<std::size_t> at = {}) {
    return {Type::Semantic, 0, at, std::move(message)};
  }
  static ReadError recursion() { return {Type::RecursionLimit, 0, {}, {}}; }
  static ReadError missing_field(std::string_view key);
  static ReadError duplicate_field(std::string_view key);
  static ReadError invalid_type(std::string_view found, std::string_view expected);
  static ReadError invalid_value(std::string_view found, std::string_view expected);
  static ReadError invalid_length(std::uint64_t count, std::string_view expected);

  std::string to_string() const;
};

template <class T>
using ReadResult = Result<T, ReadError>;

// One decoded item head.
struct Head {
  std::uint8_t major = 0;   // 0..7
  std::uint8_t info = 0;    // additional information, 0..31
  std::uint64_t arg = 0;    // length, value, tag number or float bits
  bool indefinite = false;  // major 2-5 with info 31
  std::size_t offset = 0;   // where the head starts

  bool is_break() const { return major == 7 && info == 31; }
  bool is_null_or_undefined() const { return major == 7 && (info == 22 || info == 23); }
  bool is_float() const { return major == 7 && info >= 25 && info <= 27; }
  double float_value() const;
  // How an unexpected item is named in error texts ("integer `5`", "map").
  std::string describe() const;
};

// Reads one input forward with a nesting budget of 256 maps and arrays and
// a 4096-byte bound on keys. Every method leaves the position after what it
// consumed; after an error the reader must not be used further.
class Reader {
 public:
  static constexpr int kNestingBudget = 256;
  static constexpr std::size_t kScratchBytes = 4096;

  explicit Reader(ByteView in) : in_(in) {}

  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= in_.size(); }

  ReadResult<Head> head();
  ReadResult<Head> peek();
  // The next head that is not a tag (tags are consumed).
  ReadResult<Head> head_skipping_tags();
  // Consumes tags and, when the next item is null or undefined, that item;
  // gives true in that case. Leaves a big-number tag (2, 3) unread.
  ReadResult<bool> skip_tags_take_null();

  // Nesting budget: enter when opening a map or an array, leave on closing.
  ReadResult<void> enter();
  void leave() { ++budget_; }

  // Value rules. `expected` names the wanted item in invalid-type errors.
  ReadResult<std::string> text();
  ReadResult<std::uint64_t> u64();
  ReadResult<std::uint32_t> u32();
  ReadResult<std::uint16_t> u16();
  ReadResult<std::uint8_t> u8();
  ReadResult<std::int64_t> i64();
  ReadResult<bool> boolean();
  ReadResult<double> f64();
  // A byte string (chunks joined) or an array of integers below 256.
  ReadResult<Bytes> byte_buffer();
  // A definite byte string of at most 4096 bytes, else invalid type `expected`.
  ReadResult<ByteView> small_bytes(std::string_view expected);
  // Skips one whole item, checking that it is well-formed.
  ReadResult<void> skip();

  // Map walking: begin_map skips tags, wants a map and takes a nesting unit;
  // next_key gives false (and gives the unit back) at the end of the map.
  struct MapCursor {
    bool indefinite = false;
    std::uint64_t left = 0;
  };
  ReadResult<MapCursor> begin_map();
  ReadResult<bool> next_key(MapCursor& cursor, std::string_view& key);

  // List walking: an array (definite or indefinite), or a definite byte
  // string of at most 4096 bytes whose bytes stand as integer elements.
  struct ListCursor {
    enum class Form { Array, Bytes } form = Form::Array;
    bool indefinite = false;
    std::uint64_t left = 0;
    ByteView bytes;
  };
  // `element` names the elements' expectation for the byte-string form.
  ReadResult<ListCursor> begin_list(std::string_view element);
  // False at the end of the list (giving the nesting unit back).
  ReadResult<bool> next_element(ListCursor& cursor);

 private:
  struct Integer {
    bool negative = false;  // value is -1 - magnitude
    unsigned __int128 magnitude = 0;
  };
  ReadResult<Integer> integer();
  // Whether a container has another item; consumes an indefinite one's break.
  ReadResult<bool> another(bool indefinite, std::uint64_t& left);
  ReadResult<void> take(std::uint64_t n, ByteView& out);
  ReadResult<void> text_chunk(const Head& h, std::string* out);
  ReadResult<void> bytes_chunks(const Head& h, Bytes* out);

  ByteView in_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
};

// True when `s` is well-formed UTF-8.
bool valid_utf8(ByteView s);

}  // namespace cv::model::cbor
