/*
 * Walks a store's SQLite write-ahead log frame by frame to tell a normal end from a break in the
 * middle. The header gives the byte order, page size, salt and starting checksum, and each frame's
 * checksum continues from the one before. After the first frame that does not fit, the walk goes
 * on, looking only for a later frame with the header's salt. Finding one means damage, and the log
 * is then copied aside before the result is returned.
 */
#include "cv/store/wal_check.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace cv::store {

namespace {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr std::uint32_t kMagicLittle = 0x377f0682;  // checksums of little-endian words
constexpr std::uint32_t kMagicBig = 0x377f0683;     // checksums of big-endian words

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t little_endian(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// SQLite's running checksum over 8-byte steps.
struct Checksum {
  bool big = false;
  std::uint32_t s0 = 0, s1 = 0;
  // The order matters: s1 takes in the s0 just updated. From zero, the words 1, 2 give s0 = 1, s1
  // = 3; then 3, 4 give s0 = 1 + 3 + 3 = 7, s1 = 3 + 4 + 7 = 14. A tail shorter than 8 bytes is
  // left out, so callers pass multiples of 8.
  void add(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::uint32_t x0 = big ? big_endian(p + i) : little_endian(p + i);
      std::uint32_t x1 = big ? big_endian(p + i + 4) : little_endian(p + i + 4);
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  }
  // Stored sums are big-endian whichever magic the log has; the big flag governs only the summed
  // words.
  bool matches(const unsigned char* p) const { return s0 == big_endian(p) && s1 == big_endian(p + 4); }
};

// Tries ".damaged", then ".damaged.1" to ".damaged.99", so earlier copies are kept. The path is
// empty when all 100 names are taken or the copy fails.
std::filesystem::path keep_copy(const std::filesystem::path& wal) {
  std::error_code ec;
  for (int i = 0; i < 100; ++i) {
    auto name = wal;
    name += i == 0 ? std::string(".damaged") : fmt::format(".damaged.{}", i);
    if (std::filesystem::exists(name, ec)) continue;
    if (std::filesystem::copy_file(wal, name, ec)) return name;
    return {};
  }
  return {};
}

}  // namespace

std::string WalDamage::text() const {
  return fmt::format("the store's write-ahead log is damaged after frame {}: the events written after it were lost",
                     good_frames);
}

std::optional<WalDamage> check_write_ahead_log(const std::filesystem::path& store) {
  auto wal = store;
  wal += "-wal";
  std::ifstream in(wal, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<unsigned char, kHeaderBytes> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  const std::uint32_t magic = big_endian(header.data());
  if (magic != kMagicLittle && magic != kMagicBig) return std::nullopt;
  const std::uint32_t page_size = big_endian(header.data() + 8);
  // Checked before the frame buffer is sized from it: a power of two from 512 to 65536.
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return std::nullopt;
  Checksum sum;
  sum.big = magic == kMagicBig;
  sum.add(header.data(), 24);
  if (!sum.matches(header.data() + 24)) return std::nullopt;  // a log never started: SQLite ignores it
  const unsigned char* salt = header.data() + 16;

  std::vector<unsigned char> frame(kFrameHeaderBytes + page_size);
  std::uint64_t good = 0;
  bool broken = false;
  // A partial frame at the end fails the read and ends the walk without counting as damage.
  while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
    // The salt changes when the log restarts, so a different one marks a leftover of an earlier
    // generation.
    const bool current = std::memcmp(frame.data() + 8, salt, 8) == 0;
    if (broken) {
      // A frame of this generation after the break: it was written, and lost.
      if (current) {
        WalDamage d;
        d.good_frames = good;
        d.kept = keep_copy(wal);
        return d;
      }
      continue;
    }
    Checksum next = sum;
    next.add(frame.data(), 8);
    next.add(frame.data() + kFrameHeaderBytes, page_size);
    // A misfit alone is no damage: it may be a leftover or an unfinished last write.
    if (!current || !next.matches(frame.data() + 16)) {
      broken = true;
      continue;
    }
    sum = next;
    ++good;
  }
  return std::nullopt;
}

}  // namespace cv::store
