// Byte buffers shared by the record codecs: owned bytes, borrowed views and
// their lower-case hex text. Plain values; safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::model {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Two lower-case hex digits per byte, high nibble first, no separators.
std::string to_hex(ByteView bytes);

// Reads exactly `out.size()` bytes of hex text (either case); false on any
// other length or a non-hex character.
bool parse_hex(std::string_view text, std::span<std::uint8_t> out);

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace cv::model
