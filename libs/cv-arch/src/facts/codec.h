// Reading and writing helpers of the facts cache form: one record map read
// against its field names, lists, enumerations by name, optional values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/shared_text.h"
#include "cv/model/cbor.h"

namespace cv::arch::codec {

using model::cbor::ReadError;
using model::cbor::Reader;
using model::cbor::ReadResult;
using model::cbor::Writer;

// Reads one record map whose fields are `names`, in declared order. Unknown
// keys are skipped with their values; a field given twice fails as a
// duplicate; at the end the first field of `required` (bit i for names[i])
// that did not come fails as missing. `on_field(i)` reads field i's value.
template <std::size_t N, class F>
ReadResult<void> read_record(Reader& r, const std::array<std::string_view, N>& names,
                             std::uint32_t required, F&& on_field) {
  static_assert(N <= 32);
  CV_TRY_ASSIGN(auto cursor, r.begin_map());
  std::uint32_t seen = 0;
  for (;;) {
    std::string_view key;
    CV_TRY_ASSIGN(bool more, r.next_key(cursor, key));
    if (!more) break;
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    if (i == N) {
      CV_TRY(r.skip());
      continue;
    }
    if (seen & (1u << i)) return err(ReadError::duplicate_field(names[i]));
    seen |= 1u << i;
    CV_TRY(on_field(i));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if ((required >> i & 1u) && !(seen >> i & 1u)) return err(ReadError::missing_field(names[i]));
  }
  return Ok{};
}

// Reads an array (definite or indefinite) into `out`, one element with
// `read_one(r)` returning ReadResult<T>.
template <class T, class F>
ReadResult<void> read_list(Reader& r, std::vector<T>& out, F&& read_one) {
  CV_TRY_ASSIGN(auto cursor, r.begin_list("a record"));
  for (;;) {
    CV_TRY_ASSIGN(bool more, r.next_element(cursor));
    if (!more) return Ok{};
    CV_TRY_ASSIGN(T v, read_one(r));
    out.push_back(std::move(v));
  }
}

ReadResult<std::vector<std::string>> read_texts(Reader& r);

// A text or byte string holding a variant name, matched exactly against
// `names` (declared order); the error lists them all.
ReadResult<std::size_t> read_variant(Reader& r, const std::string_view* names, std::size_t n);

template <class E, std::size_t N>
ReadResult<E> read_enum(Reader& r, const std::array<std::string_view, N>& names) {
  CV_TRY_ASSIGN(std::size_t i, read_variant(r, names.data(), N));
  return static_cast<E>(i);
}

// null or undefined give none.
ReadResult<SharedText> read_shared_text_opt(Reader& r);
ReadResult<std::optional<std::string>> read_text_opt(Reader& r);
ReadResult<std::optional<bool>> read_bool_opt(Reader& r);
ReadResult<std::optional<std::uint64_t>> read_u64_opt(Reader& r);

inline void key(Writer& w, std::string_view k) { w.text(k); }
void shared_text_opt(Writer& w, const SharedText& t);
void text_opt(Writer& w, const std::optional<std::string>& t);

}  // namespace cv::arch::codec
