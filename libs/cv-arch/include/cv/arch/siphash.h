// SipHash-1-3 with both 64-bit keys zero: the one 64-bit digest of the
// architecture facts (line digests, function digests, node ids). Fed in
// pieces; the result depends only on the concatenated bytes. One hasher per
// thread; the free function is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cv::arch {

class SipHasher13 {
 public:
  SipHasher13();

  void write(const void* data, std::size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  // One byte, most often into the pending ones without a compression (every
  // line digest ends a line with one).
  void write_u8(std::uint8_t b) {
    if (ntail_ < 7) {
      tail_ |= std::uint64_t{b} << (8 * ntail_);
      ++ntail_;
      ++length_;
      return;
    }
    write(&b, 1);
  }
  // Eight bytes, little-endian.
  void write_u64(std::uint64_t v);

  // The digest of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes);

}  // namespace cv::arch
