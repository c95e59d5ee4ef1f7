// Unified patches per file with added/deleted counts, a binary mark and a
// byte cap, from git's diff: the review diffs of a scope (all files of one
// comparison, in batches on the worker pool), the diff steps' file list
// between two overlay snapshots, one file's hunks between two blobs, and a
// window over a long text. No state; any thread (tasks share only the Repo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/changes.h"
#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/overlay_diff.h"
#include "cv/git/repo.h"

namespace cv::git {

struct FilePatch {
  RawChange change;
  std::string text;  // git's text (lossy UTF-8), possibly cut
  uint64_t additions = 0;
  uint64_t deletions = 0;
  uint64_t lines = 0;  // of the whole text, before any cut
  bool binary = false;
  bool truncated = false;
};

struct TextWindow {
  size_t start = 0;
  size_t end = 0;
  bool complete = false;
  friend bool operator==(const TextWindow&, const TextWindow&) = default;
};

// The review diffs cap each file's text at this many bytes.
inline constexpr uint64_t kReviewPatchLimit = 262144;
// The hunks view asks for windows of at most this many bytes.
inline constexpr size_t kHunkWindowBytes = 1048576;

namespace patch {

// The arguments every diff run shares, ending in "--".
std::vector<std::string> diff_args(std::string_view from, std::string_view to);
// Counts the text and cuts it after its last line break within `limit`.
FilePatch finish_patch(const RawChange& change, std::string text, uint64_t limit);
// One change from a run of its own (both paths of a rename).
GitResult<FilePatch> file_patch(const Repo& repo, std::string_view from, std::string_view to,
                                const RawChange& change, uint64_t limit);
// One patch per change, in order, from one run, with per-file fallbacks.
GitResult<std::vector<FilePatch>> file_patches(const Repo& repo, std::string_view from,
                                               std::string_view to,
                                               const std::vector<RawChange>& changes,
                                               uint64_t limit);
// Batches of at most min(64, ceil(n/8)) changes and ~16 KiB of paths.
std::vector<std::vector<RawChange>> split_batches(const std::vector<RawChange>& changes);
// Every changed file between two revisions, sorted by path.
GitResult<std::vector<FilePatch>> review_patches(const Repo& repo, std::string_view from,
                                                 std::string_view to, uint64_t limit);
// The patches of the given changes between two revisions, batched, sorted
// by path.
GitResult<std::vector<FilePatch>> patches_of(const Repo& repo, std::string_view from, std::string_view to,
                                             std::vector<RawChange> changes, uint64_t limit);
// The patch of one change between two overlay trees.
GitResult<FilePatch> overlay_patch(const Repo& repo, std::string_view from, std::string_view to,
                                   const OverlayChange& change, uint64_t limit);
// The hunks between two blobs (an absent side is the empty blob).
GitResult<std::string> blob_hunks(const Repo& repo, const std::optional<Oid>& old_id,
                                  const std::optional<Oid>& new_id);
// The next part of a long text after `skip_lines` lines, at most `max_bytes`
// (at least one whole line).
TextWindow text_window(std::string_view text, size_t skip_lines, size_t max_bytes);

}  // namespace patch

namespace overlay {
// The patches of every change between two overlay snapshots.
GitResult<std::vector<FilePatch>> changes_for_steps(const Repo& repo, std::string_view a,
                                                    std::string_view b, uint64_t limit);
}  // namespace overlay

}  // namespace cv::git
