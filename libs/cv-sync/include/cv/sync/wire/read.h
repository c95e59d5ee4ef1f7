// How every team server record is read: one strict pull reader over the
// whole reply text (at most 10 MiB), filling the record directly. Each
// record family declares `read(strict::Reader&, T&)`; `read_text` reads a
// whole text into any of them, or into a list of them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"
#include "cv/platform/strict_reader.h"

namespace cv::sync {

using strict::FieldSpec;
using strict::Presence;
using strict::Reader;
using strict::RecordSpec;

// A JSON array of records, each read by its own reader.
template <class T>
bool read(Reader& r, std::vector<T>& out) {
  out.clear();
  return r.list([&](Reader& rr) {
    out.emplace_back();
    return read(rr, out.back());
  });
}

namespace wire {

using strict::FieldSpec;
using strict::Presence;
using strict::Reader;
using strict::RecordSpec;

// The record (or list) in `text`, or the reader's message with its place.
template <class T>
Result<T, std::string> read_text(std::string_view text) {
  Reader r(text);
  T value{};
  if (read(r, value) && r.end()) return value;
  return cv::err(r.error());
}

}  // namespace wire
}  // namespace cv::sync
