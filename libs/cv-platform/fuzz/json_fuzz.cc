// Fuzz target for the platform's readers of outside JSON: the depth-limited
// parse and its byte scan agree, nothing past the limit is ever built, a
// text that nests within it reads exactly as the plain parser reads it; the
// strict pull reader either reads one whole value or names where it stopped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/platform/outside_json.h"
#include "cv/platform/strict_reader.h"
#include "fuzz_checks.h"

namespace {

using nlohmann::json;

// Reads any value through the strict reader's typed calls, as a record
// reader would: maps and lists walked, text, numbers and literals taken.
bool walk(cv::strict::Reader& r, int depth) {
  if (depth > 200) return r.skip();
  switch (r.peek()) {
    case '{':
      return r.map([&](cv::strict::Reader& rr, const std::string&) { return walk(rr, depth + 1); });
    case '[':
      return r.list([&](cv::strict::Reader& rr) { return walk(rr, depth + 1); });
    case '"': {
      std::string s;
      return r.text(s);
    }
    case 't':
    case 'f': {
      bool b = false;
      return r.boolean(b);
    }
    case 'n':
      return r.take_null();
    default: {
      std::uint64_t u = 0;
      cv::strict::Reader probe(r.source());
      probe.rewind(r.offset());
      if (probe.u64(u)) return r.u64(u);
      return r.skip();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLimit = 16;

  auto read = cv::platform::parse_outside_json(text, kLimit);
  if (read.too_deep != cv::platform::json_nests_deeper(text, kLimit)) __builtin_trap();
  if (!read.value.is_discarded() && cv::fuzz::depth_of(read.value) > kLimit) __builtin_trap();
  if (!read.too_deep) {
    auto plain = json::parse(text, nullptr, false);
    if (plain.is_discarded() != read.value.is_discarded()) __builtin_trap();
    if (!plain.is_discarded() && plain != read.value && plain == plain) __builtin_trap();
  }
  auto ordered = cv::platform::parse_outside_json<nlohmann::ordered_json>(text, kLimit);
  if (ordered.value.is_discarded() != read.value.is_discarded()) __builtin_trap();

  cv::strict::Reader skipper(text);
  if (skipper.skip() && skipper.end()) {
    if (!skipper.error().empty()) __builtin_trap();
  } else if (skipper.error().empty()) {
    __builtin_trap();
  }
  cv::strict::Reader walker(text);
  if (!(walk(walker, 0) && walker.end()) && walker.error().empty()) __builtin_trap();
  return 0;
}
