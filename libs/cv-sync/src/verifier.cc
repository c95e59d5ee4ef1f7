/*
 * Turns a password into an Argon2id verifier string and checks passwords against such strings. The
 * encoded string carries its own salt and cost settings, so checking needs nothing but the string
 * and the password.
 */
#include "cv/sync/verifier.h"

#include <argon2.h>
#include <sodium.h>

#include <array>
#include <vector>

namespace cv::sync {

namespace {
// Changing these costs affects new verifiers only, since argon2id_verify takes the settings from
// the stored string. The memory is in KiB: 19456 is 19 MiB.
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kHashBytes = 32;
}  // namespace

Result<std::string, SyncError> password_verifier(std::string_view password) {
  if (sodium_init() < 0) return cv::err(SyncError::refused("the random source cannot be used"));
  // The salt is a UUID v4: random bits with the version and variant bits set.
  std::array<std::uint8_t, 16> salt;
  randombytes_buf(salt.data(), salt.size());
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF at byte 8.
  salt[6] = static_cast<std::uint8_t>((salt[6] & 0x0F) | 0x40);
  salt[8] = static_cast<std::uint8_t>((salt[8] & 0x3F) | 0x80);
  std::size_t length = argon2_encodedlen(kPasses, kMemoryKib, kLanes, salt.size(), kHashBytes, Argon2_id);
  std::vector<char> encoded(length);
  int rc = argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  sodium_memzero(salt.data(), salt.size());
  if (rc != ARGON2_OK) return cv::err(SyncError::refused(argon2_error_message(rc)));
  return std::string(encoded.data());
}

bool password_matches(std::string_view verifier, std::string_view password) {
  // A string of another kind is a plain mismatch, not an error.
  if (verifier.rfind("$argon2id$", 0) != 0) return false;
  std::string v(verifier);
  return argon2id_verify(v.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace cv::sync
