// libFuzzer target for the wire form: the input is read both as a JSON
// WireEvent and as base64 text. Nothing crashes, and base64 that reads is
// the one canonical text of its bytes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cv/model/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::model;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64_decode(text); bytes && base64_encode(*bytes) != text) __builtin_trap();

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  auto wire = WireEvent::from_json(json);
  if (!wire) return 0;
  auto decoded = wire->decode();
  if (!decoded.ok()) return 0;
  const WireEvent again = WireEvent::from_event(
      decoded->event, decoded->payload ? std::optional<ByteView>(*decoded->payload) : std::nullopt);
  if (again != *wire) __builtin_trap();
  return 0;
}
