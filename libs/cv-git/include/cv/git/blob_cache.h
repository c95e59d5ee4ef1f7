// Blob bytes for the file views: a blob's size, a byte range of a blob, and
// where two versions first differ. Blobs over 1 MiB are fetched once into a
// cache folder (at most 16 files and 2 GiB, pruned after every fetch, newest
// kept) and read from there by seeking; smaller ones are streamed from git.
// A BlobReader belongs to one thread at a time; the functions are safe from
// any thread (concurrent fetches never share a part file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"
#include "cv/platform/process.h"

namespace cv::git {

inline constexpr uint64_t kBlobCacheThreshold = 1048576;
inline constexpr size_t kBlobCacheFiles = 16;
inline constexpr uint64_t kBlobCacheBytes = 2147483648ull;
inline constexpr uint64_t kDifferenceMax = 1048576;
inline constexpr uint64_t kDifferenceGap = 32;

// A readable byte stream of one blob from a starting offset: a running
// "cat-file blob" (killed and reaped on release) or an open cache file.
class BlobReader {
 public:
  BlobReader(BlobReader&&) noexcept;
  BlobReader& operator=(BlobReader&&) noexcept;
  ~BlobReader();

  bool cached() const { return fd_ >= 0; }
  // Up to `n` bytes; 0 at the end of the blob.
  GitResult<size_t> read(char* out, size_t n);
  // The buffered bytes, reading more when none are left; empty at the end.
  GitResult<std::string_view> fill();
  void consume(size_t n) { pos_ += n; }

 private:
  friend struct BlobReaderAccess;
  BlobReader() = default;
  std::optional<cv::platform::Child> child_;
  int fd_ = -1;  // a cache file, or the git child's stdout
  int stream_fd_ = -1;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
};

namespace bytes {

// Absent when the object is missing or not a blob.
GitResult<std::optional<uint64_t>> blob_size(const Repo& repo, const Oid& id);
GitResult<BlobReader> read_blob(const Repo& repo, const Oid& id, uint64_t size, uint64_t offset,
                                const std::optional<std::filesystem::path>& cache);
// min(size - offset, max) bytes from `offset`; nothing runs when that is 0.
GitResult<std::string> read_blob_to(const Repo& repo, const Oid& id, uint64_t size,
                                    uint64_t offset, uint64_t max,
                                    const std::optional<std::filesystem::path>& cache);
// The first differing stretch [start, end) at or after `from`.
GitResult<std::optional<std::pair<uint64_t, uint64_t>>> next_difference(
    const Repo& repo, const Oid& old_id, uint64_t old_size, const Oid& new_id, uint64_t new_size,
    uint64_t from, const std::optional<std::filesystem::path>& cache);
// Keeps the 16 newest files within 2 GiB, and `keep` in any case.
void prune_cache(const std::filesystem::path& folder, const std::filesystem::path& keep);

}  // namespace bytes
}  // namespace cv::git
