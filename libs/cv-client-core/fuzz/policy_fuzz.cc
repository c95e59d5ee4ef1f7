// Fuzz target for a repository's review policy TOML: parsing, the checks
// across keys and the description the page shows never crash, a refusal
// has its message, and a text that validates also parses to the same policy.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cv/core/review/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using cv::core::review::Policy;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = Policy::parse(text);
  if (!parsed && parsed.error().empty()) __builtin_trap();
  auto valid = Policy::validate(text);
  if (!valid && valid.error().empty()) __builtin_trap();
  if (valid && (!parsed || !(*parsed == *valid))) __builtin_trap();
  (void)Policy::describe(text);
  return 0;
}
