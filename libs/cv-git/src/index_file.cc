#include "index_file.h"

#include <cstring>

#include <openssl/evp.h>

#include "file_bytes.h"

namespace cv::git {

namespace {

constexpr size_t kOidBytes = 20;
constexpr size_t kStatBytes = 40;  // ten 32-bit fields
constexpr uint16_t kValidFlag = 0x8000;
constexpr uint16_t kExtendedFlag = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0fff;

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool index_bytes_intact(std::string_view bytes) {
  for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
    const size_t n = static_cast<size_t>(EVP_MD_get_size(md));
    if (bytes.size() < 12 + n) continue;
    // git may be told to leave the sum out ("index.skipHash"): all zeros.
    std::string_view trailer = bytes.substr(bytes.size() - n);
    if (trailer.find_first_not_of('\0') == std::string_view::npos) return true;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size() - n, sum, &len, md, nullptr) == 1 && len == n &&
        std::memcmp(sum, bytes.data() + bytes.size() - n, n) == 0)
      return true;
  }
  return false;
}

std::optional<bool> index_file_intact(const std::filesystem::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  return index_bytes_intact(*bytes);
}

StatData StatData::of(const struct stat& st) {
  StatData d;
  d.ctime_s = static_cast<uint32_t>(st.st_ctim.tv_sec);
  d.ctime_ns = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  d.mtime_s = static_cast<uint32_t>(st.st_mtim.tv_sec);
  d.mtime_ns = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  d.dev = static_cast<uint32_t>(st.st_dev);
  d.ino = static_cast<uint32_t>(st.st_ino);
  d.mode = static_cast<uint32_t>(st.st_mode);
  d.uid = static_cast<uint32_t>(st.st_uid);
  d.gid = static_cast<uint32_t>(st.st_gid);
  d.size = static_cast<uint32_t>(st.st_size);
  return d;
}

std::optional<IndexFile> read_index_entries(const std::filesystem::path& file, bool checked) {
  int error = 0;
  IndexFile index;
  auto read = read_file_bytes(file, &error);
  if (!read) {
    if (error == ENOENT) return index;
    return std::nullopt;
  }
  // The entries' paths point into the bytes, which a move keeps in place
  // only for heap storage: a short string is never a valid index anyway.
  index.bytes = std::move(*read);
  const std::string* bytes = &index.bytes;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  const size_t n = bytes->size();
  if (n < 12 + kOidBytes || std::memcmp(b, "DIRC", 4) != 0) return std::nullopt;
  uint32_t version = be32(b + 4);
  if (version != 2 && version != 3) return std::nullopt;
  uint32_t count = be32(b + 8);
  const size_t end = n - kOidBytes;  // the trailing checksum
  std::vector<IndexEntry>& out = index.entries;
  out.reserve(count);
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t start = at;
    if (end - at < kStatBytes + kOidBytes + 2 || at > end) return std::nullopt;
    IndexEntry e;
    const unsigned char* p = b + at;
    e.stat.ctime_s = be32(p);
    e.stat.ctime_ns = be32(p + 4);
    e.stat.mtime_s = be32(p + 8);
    e.stat.mtime_ns = be32(p + 12);
    e.stat.dev = be32(p + 16);
    e.stat.ino = be32(p + 20);
    e.stat.mode = be32(p + 24);
    e.stat.uid = be32(p + 28);
    e.stat.gid = be32(p + 32);
    e.stat.size = be32(p + 36);
    at += kStatBytes + kOidBytes;
    uint16_t flags = be16(b + at);
    at += 2;
    if (flags & kStageMask) return std::nullopt;
    e.assume_unchanged = (flags & kValidFlag) != 0;
    if (flags & kExtendedFlag) {
      // Intent-to-add and skip-worktree entries live here: git decides about them.
      if (version < 3 || end - at < 2) return std::nullopt;
      if (be16(b + at) != 0) return std::nullopt;
      at += 2;
    }
    const void* nul = std::memchr(b + at, '\0', end - at);
    if (!nul) return std::nullopt;
    size_t len = static_cast<const unsigned char*>(nul) - (b + at);
    if ((flags & kNameMask) != kNameMask && (flags & kNameMask) != len) return std::nullopt;
    e.path = std::string_view(reinterpret_cast<const char*>(b + at), len);
    // Each entry is NUL-padded to a multiple of eight bytes (at least one NUL).
    size_t size = at + len - start;
    size_t padded = (size + 8) & ~size_t{7};
    at = start + padded;
    if (at > end) return std::nullopt;
    out.push_back(e);
  }
  // Extensions up to the checksum; a walk that does not land on it means the
  // file is not what was read (another hash length, say).
  while (at < end) {
    if (end - at < 8) return std::nullopt;
    uint32_t size = be32(b + at + 4);
    if (end - at - 8 < size) return std::nullopt;
    if (std::memcmp(b + at, "sdir", 4) == 0) return std::nullopt;  // a sparse index
    at += 8 + size;
  }
  // A file cut short or damaged in between is never taken for an index.
  if (checked && !index_bytes_intact(*bytes)) return std::nullopt;
  return index;
}

bool stat_unchanged(const IndexEntry& entry, const StatData& now, uint32_t racy_s) {
  const StatData& s = entry.stat;
  if (s.size == 0 || s.mtime_s >= racy_s) return false;
  if (s.size != now.size || s.mtime_s != now.mtime_s || s.mtime_ns != now.mtime_ns ||
      s.ctime_s != now.ctime_s || s.ctime_ns != now.ctime_ns || s.ino != now.ino ||
      s.dev != now.dev || s.uid != now.uid || s.gid != now.gid)
    return false;
  if (S_ISLNK(now.mode)) return s.mode == 0120000;
  if (!S_ISREG(now.mode)) return false;
  return s.mode == ((now.mode & 0100) ? 0100755u : 0100644u);
}

}  // namespace cv::git
