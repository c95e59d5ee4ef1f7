// Fuzz target for the relay routes' records, which the console bridge posts:
// each reader over the input, a refusal with its text, and every record
// that reads written and read back to the same record; the spool's lines
// read without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/core/relay/records.h"
#include "fuzz_checks.h"

namespace {

using namespace cv::core::relay;

template <class Read>
void one(std::string_view text, Read read) {
  cv::fuzz::round_trip(text, read, [](const auto& record) { return write(record); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  one(text, read_observation);
  one(text, read_session_ask);
  one(text, read_prompt_ask);
  one(text, read_session_add_ons);
  one(text, read_prompt_add_ons);
  one(text, read_bridge);
  for (const auto& o : parse_spool(text)) {
    auto again = read_observation(spool_line(o));
    if (!again || write(*again) != write(o)) __builtin_trap();
  }
  return 0;
}
