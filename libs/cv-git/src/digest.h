// BLAKE3-256 fed incrementally, read as a prefix of its lower-case hex text.
#pragma once

#include <blake3.h>

#include <string>
#include <string_view>

namespace cv::git {

class Blake3Hex {
 public:
  Blake3Hex() { blake3_hasher_init(&h_); }
  void update(std::string_view bytes) { blake3_hasher_update(&h_, bytes.data(), bytes.size()); }
  // The first `digits` hex digits of the digest (at most 64).
  std::string hex(size_t digits) {
    uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h_, digest, sizeof digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digits);
    for (size_t i = 0; out.size() < digits && i < sizeof digest; ++i) {
      out += kHex[digest[i] >> 4];
      if (out.size() < digits) out += kHex[digest[i] & 15];
    }
    return out;
  }

 private:
  blake3_hasher h_;
};

}  // namespace cv::git
