/*
 * Stores coverage as a CBOR map of two integer-keyed maps, line counts and per-function figures,
 * and reads it back. Decoding goes through read_record, which finds the field by name and has
 * read_int_map read its value.
 */
#include "cv/arch/facts/coverage.h"

#include <array>

#include "codec.h"

namespace cv::arch {

using namespace codec;

model::Bytes FileCoverage::encode() const {
  model::Bytes out;
  Writer w(out);
  // The size goes out ahead of the entries, so it must equal the number of name and value pairs
  // that follow.
  w.map(2);
  w.text("lines");
  w.map(lines.size());
  for (const auto& [line, count] : lines) {
    w.uint(line);
    w.uint(count);
  }
  w.text("functions");
  w.map(functions.size());
  for (const auto& [line, coverage] : functions) {
    w.uint(line);
    w.f64(coverage);
  }
  return out;
}

namespace {

// A map keyed by unsigned integers; `read_value` reads each value.
template <class V, class F>
ReadResult<void> read_int_map(Reader& r, std::map<std::uint64_t, V>& out, F&& read_value) {
  CV_TRY_ASSIGN(auto cursor, r.begin_map());
  for (;;) {
    if (cursor.indefinite) {
      CV_TRY_ASSIGN(auto next, r.peek());
      if (next.is_break()) {
        // The break has only been peeked at and must be consumed, or the next read would meet it.
        CV_TRY(r.head());
        break;
      }
    } else {
      if (cursor.left == 0) break;
      --cursor.left;
    }
    CV_TRY_ASSIGN(std::uint64_t key, r.u64());
    CV_TRY_ASSIGN(V value, read_value(r));
    // A repeated line number keeps the last value, whereas a repeated record field fails.
    out.insert_or_assign(key, value);
  }
  r.leave();
  return Ok{};
}

}  // namespace

model::cbor::ReadResult<FileCoverage> FileCoverage::visit_cbor(model::ByteView bytes) {
  static constexpr std::array<std::string_view, 2> kNames = {"lines", "functions"};
  Reader r(bytes);
  FileCoverage v;
  CV_TRY(read_record(r, kNames, 0b11, [&](std::size_t i) -> ReadResult<void> {
    if (i == 0) return read_int_map(r, v.lines, [](Reader& rr) { return rr.u64(); });
    return read_int_map(r, v.functions, [](Reader& rr) { return rr.f64(); });
  }));
  return v;
}

}  // namespace cv::arch
