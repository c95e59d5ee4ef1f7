// Small helpers shared by the cv-model tests: hex byte literals and CBOR
// building blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/model/bytes.h"
#include "cv/model/cbor.h"
#include "cv/model/records.h"

namespace cv::model::testing {

// "a2 61 76 01" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The canonical CBOR text string.
inline Bytes txt(std::string_view s) {
  Bytes out;
  cbor::Writer(out).text(s);
  return out;
}

inline Bytes uint_(std::uint64_t v) {
  Bytes out;
  cbor::Writer(out).uint(v);
  return out;
}

// A map built from (key, value bytes) entries in the given order.
using Entries = std::vector<std::pair<std::string, Bytes>>;

inline Bytes map_of(const Entries& entries) {
  Bytes out;
  cbor::Writer(out).map(entries.size());
  for (const auto& [k, v] : entries) {
    auto key = txt(k);
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// `entries` with `key` set to `value` (appended when new), or removed when
// `value` is nullopt.
inline Entries with(Entries e, const std::string& key, std::optional<Bytes> value) {
  auto it = std::find_if(e.begin(), e.end(), [&](const auto& p) { return p.first == key; });
  if (!value) {
    if (it != e.end()) e.erase(it);
  } else if (it == e.end()) {
    e.emplace_back(key, *value);
  } else {
    it->second = *value;
  }
  return e;
}

// Encodes, decodes and encodes again: the record and its bytes must survive.
template <class R>
void expect_round_trip(const R& record) {
  const Bytes bytes = event::encode_payload(record);
  auto back = event::decode_payload<R>(bytes);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, record);
  EXPECT_EQ(event::encode_payload(*back), bytes);
}

// "ok" or the display text of the decode error.
template <class R>
std::string decode_text(const Bytes& bytes) {
  auto r = event::decode_payload<R>(bytes);
  return r.ok() ? "ok" : r.error().to_string();
}

inline std::string semantic(std::string_view message) {
  return "header decode failed: Semantic(None, \"" + std::string(message) + "\")";
}

// The "expected bool" error of a map whose last byte is the offending value.
inline std::string bool_error_at_end(const Bytes& bytes) {
  return "header decode failed: Semantic(Some(" + std::to_string(bytes.size() - 1) +
         "), \"expected bool\")";
}

}  // namespace cv::model::testing
