// The password verifier kept for signing in offline: Argon2id (version 19,
// 19456 KiB, 2 passes, 1 lane, 32-byte hash) in the PHC string form, salted
// with the 16 bytes of a fresh random UUID v4. The password itself is never
// kept. Pure apart from the random salt; any thread.
#pragma once

#include <string>
#include <string_view>

#include "cv/platform/result.h"
#include "cv/sync/error.h"

namespace cv::sync {

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", or Refused with the
// hashing library's text.
Result<std::string, SyncError> password_verifier(std::string_view password);
// Whether `password` matches `verifier`, checked with the parameters the
// verifier names; false for a verifier that does not read.
bool password_matches(std::string_view verifier, std::string_view password);

}  // namespace cv::sync
