// The file views of a Diff, by blob id, never by path: one version's whole
// text, a window of its bytes, a piece of the hunks between two versions
// (served in order through the process-wide cache behind "hunks lock", 4
// blob pairs), and the next byte range where two versions differ. A blob is
// looked for in the named submodule's checkout first, then in the checkout.
// Run on blocking workers; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::core::diff {

inline constexpr std::uint64_t kTextViewBytes = 2097152;
inline constexpr std::uint64_t kByteWindow = 33554432;
inline constexpr std::uint64_t kHunkPieceBytes = 1048576;
inline constexpr std::size_t kHunkCursors = 4;

struct FoundBlobs {
  cv::git::Repo repo;
  std::vector<std::pair<cv::git::Oid, std::uint64_t>> blobs;  // in the order asked
};

// The submodule's checkout (when it is a gitlink of the checkout with a
// checkout of its own), then the checkout's repository.
cv::git::GitResult<std::vector<cv::git::Repo>> candidates(const std::string& folder,
                                                          const std::optional<std::string>& submodule);
cv::git::GitResult<std::string> file_text(const std::string& folder, const std::optional<std::string>& submodule,
                                          const std::string& blob);
cv::git::GitResult<FoundBlobs> find_blob(const std::string& folder, const std::optional<std::string>& submodule,
                                         const std::vector<std::string>& blobs);
// (total size, the window's bytes).
cv::git::GitResult<std::pair<std::uint64_t, std::string>> file_bytes(
    const std::string& folder, const std::optional<std::string>& submodule, const std::string& blob,
    std::uint64_t offset, std::uint64_t length, const std::optional<std::filesystem::path>& cache);
// (piece, done).
cv::git::GitResult<std::pair<std::string, bool>> file_hunks(const std::string& folder,
                                                            const std::optional<std::string>& submodule,
                                                            const std::optional<std::string>& old_blob,
                                                            const std::optional<std::string>& new_blob,
                                                            std::uint64_t from_line, std::uint64_t length);
cv::git::GitResult<std::optional<std::pair<std::uint64_t, std::uint64_t>>> file_change(
    const std::string& folder, const std::optional<std::string>& submodule, const std::string& old_blob,
    const std::string& new_blob, std::uint64_t from, const std::optional<std::filesystem::path>& cache);

// The 8-byte little-endian size, then the bytes: the file_bytes answer.
std::string bytes_frame(std::uint64_t size, const std::string& bytes);

}  // namespace cv::core::diff
