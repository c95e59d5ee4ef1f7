// The publisher's signature of an installer, in minisign's format: the
// release key (base64 of a public-key file's text), the detached signature
// (base64 of a signature file's text) with its trusted comment, and the
// streaming check of the file as it is saved. The global signature over the
// trusted comment is verified before any entry of the comment is believed.
// Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "cv/platform/result.h"
#include "cv/sync/error.h"

namespace cv::sync {

struct ReleaseKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

struct CheckedSignature {
  ReleaseKey key;
  Signature signature;
  std::optional<std::string> signed_version;
};

// Surrounding white space removed, then strict base64 to UTF-8 text.
std::optional<std::string> decode_text(std::string_view text);
// The rest of the first tab-separated entry of the trusted comment that
// begins with `prefix`.
std::optional<std::string> comment_entry(const Signature& signature, std::string_view prefix);

std::optional<ReleaseKey> read_release_key(std::string_view key_text);
std::optional<Signature> read_signature(std::string_view signature_text);

// The checks before a download; each refusal is Refused "<name>: <reason>".
Result<CheckedSignature, SyncError> verify_signature(std::string_view key_text, std::string_view signature_text,
                                                     std::string_view file_name,
                                                     const std::optional<std::string>& offered_version);

// The file's BLAKE2b-512 hash as it streams, then the signature over it.
class StreamCheck {
 public:
  explicit StreamCheck(const CheckedSignature& checked);
  void update(std::string_view piece);
  bool finish();

 private:
  const CheckedSignature& checked_;
  crypto_generichash_state state_;
};

}  // namespace cv::sync
