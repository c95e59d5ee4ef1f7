// Fuzz target for what a pack server and a pack bring: the index of offers
// (strict JSON) and a pack's pack.toml manifest. A refusal names what was
// wrong; an offer that reads reads back from its written form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/core/packs/packs.h"
#include "cv/platform/strict_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::core::packs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cv::strict::Reader r(text);
  Index index;
  if (read(r, index) && r.end()) {
    for (const auto& offer : index.packs) {
      const std::string written = to_json(offer).dump();
      cv::strict::Reader again(written);
      PackOffer back;
      if (!read(again, back) || !again.end() || !(back == offer)) __builtin_trap();
    }
  } else if (r.error().empty()) {
    __builtin_trap();
  }
  auto manifest = read_manifest(text);
  if (!manifest && manifest.error().empty()) __builtin_trap();
  return 0;
}
