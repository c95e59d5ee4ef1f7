#include "cv/arch/siphash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace cv::arch {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The first `n` bytes (below eight) at p, little-endian.
std::uint64_t load_partial(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  while (n != 0) v = (v << 8) | p[--n];
  return v;
}

}  // namespace

// Keys are zero, so the initial state is the bare constants.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL),
      v1_(0x646f72616e646f6dULL),
      v2_(0x6c7967656e657261ULL),
      v3_(0x7465646279746573ULL) {}

void SipHasher13::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += n;
  State s{v0_, v1_, v2_, v3_};
  // The line digests write short pieces: the pending bytes are topped up in
  // one step rather than a byte and a test at a time.
  if (ntail_ != 0) {
    const std::size_t take = std::min(n, 8 - ntail_);
    tail_ |= load_partial(p, take) << (8 * ntail_);
    ntail_ += take;
    p += take;
    n -= take;
    if (ntail_ == 8) {
      s.compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) s.compress(load_le(p));
  if (n != 0) {
    tail_ = load_partial(p, n);
    ntail_ = n;
  }
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write_u64(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

std::uint64_t SipHasher13::finish() const {
  State s{v0_, v1_, v2_, v3_};
  s.compress(tail_ | (length_ << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

}  // namespace cv::arch
