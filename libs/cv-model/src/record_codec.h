// The record machinery behind every header and payload codec: a record type
// lists its fields once (key, member, presence) in a Schema, and one writer
// and one reader serve all records from that list. Private to cv-model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cv/model/cbor.h"
#include "cv/model/header_error.h"
#include "cv/model/hlc.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"

namespace cv::model::detail {

using cbor::Reader;
using cbor::ReadError;
using cbor::ReadResult;
using cbor::Writer;

// Required: a missing key refuses the record. Optional: a std::optional
// member; a missing key, null or undefined read as absent, written as null.
// Default: a missing key leaves the member's default (false, empty), while
// null is refused. omit_empty: the entry is left out of the written map when
// the member is false, empty or absent.
enum class Presence : std::uint8_t { Required, Optional, Default };

// Decides at compile time whether a member can be null on the wire. It matches only a bare
// std::optional, so callers strip const and references first.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Holds a pointer to the member and not to a value, so one constexpr tuple serves every instance
// of R. The reader goes by `presence` and the member's type; `omit_empty` matters only to the
// writer.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  bool omit_empty;
};

template <class R, class M>
constexpr Field<R, M> req(std::string_view key, M R::*member) {
  return {key, member, Presence::Required, false};
}
template <class R, class M>
constexpr Field<R, M> opt(std::string_view key, M R::*member) {
  // read_field takes null by the member's type and not by its presence, so a plain member here
  // would refuse the null that Optional promises to accept.
  static_assert(is_optional<M>::value);
  return {key, member, Presence::Optional, false};
}
template <class R, class M>
constexpr Field<R, M> def(std::string_view key, M R::*member) {
  return {key, member, Presence::Default, false};
}
template <class R, class M>
constexpr Field<R, M> omit(std::string_view key, M R::*member) {
  // The writer may leave this key out, so the reader must accept its absence. Neither presence
  // chosen here is Required.
  return {key, member, is_optional<M>::value ? Presence::Optional : Presence::Default, true};
}

// Specialised per record: `name` ("struct ToolDiff") and `fields`, a tuple
// of Field in declaration order.
template <class R>
struct Schema;

// Declares the schema of record R from its fields, in declaration order.
#define CV_MODEL_SCHEMA(R, ...)                                  \
  template <>                                                    \
  struct Schema<R> {                                             \
    static constexpr std::string_view name = "struct " #R;       \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// Holds only for types with a Schema specialisation, as the primary template is never defined. The
// schema must come before the first use of its type here.
template <class R>
concept Record = requires {
  Schema<R>::fields;
};

// ---- Value forms ----------------------------------------------------------

inline void write_value(Writer& w, const std::string& v) { w.text(v); }
inline void write_value(Writer& w, std::uint64_t v) { w.uint(v); }
inline void write_value(Writer& w, std::uint32_t v) { w.uint(v); }
inline void write_value(Writer& w, std::uint16_t v) { w.uint(v); }
inline void write_value(Writer& w, std::int64_t v) { w.sint(v); }
inline void write_value(Writer& w, bool v) { w.boolean(v); }
inline void write_value(Writer& w, double v) { w.f64(v); }
inline void write_value(Writer& w, const Bytes& v) { w.bytes(v); }
template <class Tag>
void write_value(Writer& w, const Id16<Tag>& v) {
  event::encode_id16(w, v.bytes);
}
template <class Tag>
void write_value(Writer& w, const Digest<Tag>& v) {
  event::encode_bytes32(w, v.bytes);
}
inline void write_value(Writer& w, const Hlc& v) { v.encode(w); }
inline void write_value(Writer& w, const Kind& v) { v.encode(w); }
inline void write_value(Writer& w, const std::vector<std::string>& v) {
  w.array(v.size());
  for (const auto& s : v) w.text(s);
}
// Declared ahead because records nest and write_record calls these before their bodies appear.
// Argument-dependent lookup does not search this namespace for record types outside it, so a later
// declaration would not be found.
template <Record R>
void write_value(Writer& w, const std::vector<R>& v);
template <Record R>
void write_value(Writer& w, const R& v);

// Stores the value only on success, so a failed read leaves `v` as it was. It also bridges the
// type a reader returns and the type of the member.
template <class T, class V>
ReadResult<void> assign(ReadResult<T> got, V& v) {
  if (!got.ok()) return err(std::move(got).error());
  v = std::move(got).value();
  return Ok{};
}
inline ReadResult<void> read_value(Reader& r, std::string& v) { return assign(r.text(), v); }
inline ReadResult<void> read_value(Reader& r, std::uint64_t& v) { return assign(r.u64(), v); }
inline ReadResult<void> read_value(Reader& r, std::uint32_t& v) { return assign(r.u32(), v); }
inline ReadResult<void> read_value(Reader& r, std::uint16_t& v) { return assign(r.u16(), v); }
inline ReadResult<void> read_value(Reader& r, std::int64_t& v) { return assign(r.i64(), v); }
inline ReadResult<void> read_value(Reader& r, bool& v) { return assign(r.boolean(), v); }
inline ReadResult<void> read_value(Reader& r, double& v) { return assign(r.f64(), v); }
inline ReadResult<void> read_value(Reader& r, Bytes& v) { return assign(r.byte_buffer(), v); }
template <class Tag>
ReadResult<void> read_value(Reader& r, Id16<Tag>& v) {
  return assign(event::decode_id16(r), v.bytes);
}
template <class Tag>
ReadResult<void> read_value(Reader& r, Digest<Tag>& v) {
  return assign(event::decode_bytes32(r), v.bytes);
}
inline ReadResult<void> read_value(Reader& r, Hlc& v) { return assign(Hlc::decode(r), v); }
inline ReadResult<void> read_value(Reader& r, Kind& v) { return assign(Kind::decode(r), v); }
inline ReadResult<void> read_value(Reader& r, std::vector<std::string>& v) {
  // Elements are appended, so `v` must be empty on entry.
  CV_TRY_ASSIGN(auto cursor, r.begin_list("a string"));
  for (;;) {
    CV_TRY_ASSIGN(bool more, r.next_element(cursor));
    if (!more) return Ok{};
    CV_TRY_ASSIGN(std::string s, r.text());
    v.push_back(std::move(s));
  }
}
template <Record R>
ReadResult<void> read_value(Reader& r, std::vector<R>& v);
template <Record R>
ReadResult<void> read_value(Reader& r, R& v);

// ---- Records --------------------------------------------------------------

template <class M>
bool is_empty(const M& v) {
  // A false flag, an absent optional and an empty container count as empty. Anything else does
  // not, so a number marked with omit() is written even when it is 0.
  if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (is_optional<M>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;

template <class R>
void write_record(Writer& w, const R& rec) {
  std::apply(
      [&](const auto&... f) {
        // The map head carries the entry count and precedes the entries, so they are counted
        // first. The test here and the one in `one` must agree, or the head would announce a wrong
        // number of entries. A HumanEdit with an empty `written` gives 2.
        std::size_t n = 0;
        ((n += (f.omit_empty && is_empty(rec.*f.member)) ? 0 : 1), ...);
        w.map(n);
        auto one = [&](const auto& field) {
          const auto& v = rec.*field.member;
          if (field.omit_empty && is_empty(v)) return;
          w.text(field.key);
          // An absent optional gets this far only without omit_empty, and is then written as null
          // so that its key stays in the map.
          if constexpr (is_optional<std::decay_t<decltype(v)>>::value) {
            if (v) {
              write_value(w, *v);
            } else {
              w.null();
            }
          } else {
            write_value(w, v);
          }
        };
        (one(f), ...);
      },
      Schema<R>::fields);
}

template <class R, class M>
ReadResult<void> read_field(Reader& r, R& rec, const Field<R, M>& f) {
  M& v = rec.*f.member;
  if constexpr (is_optional<M>::value) {
    // Null has to be tested before the typed read, which would refuse it. For a member that is not
    // optional there is no such test, so null reaches the typed reader.
    CV_TRY_ASSIGN(bool null, r.skip_tags_take_null());
    if (null) {
      v.reset();
      return Ok{};
    }
    // Read into a separate value, so that an error does not leave the member holding half a value.
    typename M::value_type inner{};
    CV_TRY(read_value(r, inner));
    v = std::move(inner);
    return Ok{};
  } else {
    return read_value(r, v);
  }
}

// Turns a run-time index into a compile-time tuple position. The fold compares each position in
// turn and stops at the match: index 2 fails for 0 and 1, reads field 2 and skips the rest. The
// caller passes only indexes that field_index has found.
template <class R, std::size_t... I>
ReadResult<void> read_field_at(Reader& r, R& rec, std::size_t index, std::index_sequence<I...>) {
  ReadResult<void> res = Ok{};
  ((I == index ? (res = read_field(r, rec, std::get<I>(Schema<R>::fields)), true) : false) || ...);
  return res;
}

// Compares the key with the schema's keys in declaration order and gives -1 for one the schema
// does not list.
template <class R, std::size_t... I>
int field_index(std::string_view key, std::index_sequence<I...>) {
  int found = -1;
  ((std::get<I>(Schema<R>::fields).key == key ? (found = static_cast<int>(I), true) : false) ||
   ...);
  return found;
}

template <class R, std::size_t... I>
ReadResult<void> settle(std::uint64_t seen, std::index_sequence<I...>) {
  std::string_view missing;
  ((!(seen >> I & 1) && std::get<I>(Schema<R>::fields).presence == Presence::Required
        ? (missing = std::get<I>(Schema<R>::fields).key, true)
        : false) ||
   ...);
  if (!missing.empty()) return err(ReadError::missing_field(missing));
  return Ok{};
}

// Reads a map into `rec`, which must hold its default values on entry.
template <class R>
ReadResult<void> read_record(Reader& r, R& rec) {
  constexpr std::size_t n = field_count<R>;
  // Each field needs its own bit in the 64-bit `seen`.
  static_assert(n <= 64);
  using Seq = std::make_index_sequence<n>;
  CV_TRY_ASSIGN(auto cursor, r.begin_map());
  std::uint64_t seen = 0;
  std::string_view key;
  for (;;) {
    CV_TRY_ASSIGN(bool more, r.next_key(cursor, key));
    if (!more) break;
    const int index = field_index<R>(key, Seq{});
    if (index < 0) {
      // The value of an unknown key must still be consumed, or the next read would take it for a
      // key. This also lets records with added fields be read here.
      CV_TRY(r.skip());
      continue;
    }
    // Tested before the value is read, so a repeated key refuses the record instead of replacing
    // the first value.
    if (seen >> index & 1) return err(ReadError::duplicate_field(key));
    seen |= std::uint64_t{1} << index;
    CV_TRY(read_field_at(r, rec, static_cast<std::size_t>(index), Seq{}));
  }
  // Keys may come in any order, so missing ones are known only after the whole map has been read.
  return settle<R>(seen, Seq{});
}

template <Record R>
void write_value(Writer& w, const std::vector<R>& v) {
  w.array(v.size());
  for (const auto& e : v) write_record(w, e);
}
template <Record R>
void write_value(Writer& w, const R& v) {
  write_record(w, v);
}
template <Record R>
ReadResult<void> read_value(Reader& r, std::vector<R>& v) {
  CV_TRY_ASSIGN(auto cursor, r.begin_list(Schema<R>::name));
  for (;;) {
    CV_TRY_ASSIGN(bool more, r.next_element(cursor));
    if (!more) return Ok{};
    // A fresh element each time, since read_record needs defaults; reusing one would carry
    // optional or list values over from the element before.
    R e{};
    CV_TRY(read_record(r, e));
    v.push_back(std::move(e));
  }
}
template <Record R>
ReadResult<void> read_value(Reader& r, R& v) {
  return read_record(r, v);
}

// ---- Payload entry points -------------------------------------------------

// An upper estimate of a value's written size, so a record is written into
// one allocation even when it holds a 16 KiB output.
template <class M>
std::size_t size_hint(const M& v) {
  if constexpr (is_optional<M>::value) {
    // An absent optional takes one byte, the null.
    return v ? size_hint(*v) : 1;
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, Bytes>) {
    // Nine bytes is the longest head: one byte plus an eight-byte length.
    return v.size() + 9;
  } else if constexpr (Record<M>) {
    return std::apply(
        [&](const auto&... f) {
          // Counts one byte for the map head, then for each field its key, the key's one-byte head
          // and its value. A field "sha" with a 40-character string adds 3 + 1 + 49 = 53. Entries
          // that omit_empty will drop are counted too.
          return (std::size_t{1} + ... + (f.key.size() + 1 + size_hint(v.*f.member)));
        },
        Schema<M>::fields);
  } else if constexpr (requires {
                         v.begin();
                         v.size();
                       }) {
    std::size_t n = 9;
    // Recurses into the elements, so lists of strings and lists of records are measured by their
    // contents.
    for (const auto& e : v) n += size_hint(e);
    return n;
  } else {
    return 33;  // numbers, ids and digests
  }
}

template <class R>
Bytes encode_record(const R& rec) {
  Bytes out;
  // Reserved before writing starts. The figure affects only allocation, not the bytes written.
  out.reserve(size_hint(rec));
  Writer w(out);
  write_record(w, rec);
  return out;
}

template <class R>
Result<R, HeaderError> decode_record(ByteView bytes) {
  Reader r(bytes);
  // Value-initialised because read_record relies on defaults for the keys that are missing.
  R rec{};
  auto res = read_record(r, rec);
  // The partly filled record is dropped, and the reader's error becomes the text of a HeaderError.
  if (!res.ok()) return err(HeaderError::decode(res.error().to_string()));
  return rec;
}

}  // namespace cv::model::detail

namespace cv::model::event {

// The body is visible only to sources that include this header. Other code can decode a record
// type only if a records source instantiates this for it, through one of the macros below.
template <class R>
Result<R, HeaderError> decode_payload(ByteView bytes) {
  return detail::decode_record<R>(bytes);
}

}  // namespace cv::model::event

// In namespace cv::model::event of a records source: the reader of R, and
// with CODEC also its writer.
#define CV_MODEL_PAYLOAD_READER(R) template Result<R, HeaderError> decode_payload<R>(ByteView);
// Writing is a plain overload for each record type, chosen by the argument. Reading has only bytes
// as its argument, so the type must be named as a template argument and is instantiated
// explicitly. The record's schema must be visible before the macro is used.
#define CV_MODEL_PAYLOAD_CODEC(R)                                                 \
  Bytes encode_payload(const R& record) { return detail::encode_record(record); } \
  CV_MODEL_PAYLOAD_READER(R)
