// Fuzz target for the publisher's minisign key and signature texts: the
// input is split at its first NUL into a key text and a signature text.
// Reading never crashes, a signature is never accepted for a key it was not
// made with, and a refusal is the "<name>: <reason>" text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/sync/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nul = text.find('\0');
  const std::string_view key = text.substr(0, nul);
  const std::string_view sig = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);

  (void)decode_text(text);
  (void)read_release_key(text);
  if (auto s = read_signature(text)) (void)comment_entry(*s, "file:");
  auto checked = verify_signature(key, sig, "corvane.deb", std::string("1.0.0"));
  if (!checked) {
    if (checked.error().to_string().empty()) __builtin_trap();
    return 0;
  }
  // Only a forged signature gets this far, so the file's check must fail.
  StreamCheck check(*checked);
  check.update(text);
  if (check.finish()) __builtin_trap();
  return 0;
}
