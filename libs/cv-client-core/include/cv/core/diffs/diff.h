// The change view every diff of the system is delivered as (Diff): the two
// revisions, one FileDiff per changed file, one SubmoduleDiff per submodule
// with something to show, and an optional note; and the readers of what
// changed inside submodules, between two pointer commits or in a
// submodule's own checkout, four levels deep at most. The readers never
// fail: a missing checkout or commit becomes the submodule's note. They only
// run git; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/tracking/workspace_status.h"
#include "cv/git/oid.h"
#include "cv/git/patches.h"
#include "cv/git/repo.h"

namespace cv::core::diff {

struct FileDiff {
  std::string path;  // from the top checkout
  std::optional<std::string> old_path;
  std::string op;  // "A", "D", "M", "R" or "T"
  std::optional<std::string> source;
  bool binary = false;
  std::string patch;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool truncated = false;
  std::uint64_t patch_lines = 0;
  std::optional<std::string> submodule;
  bool uncommitted = false;
  bool pointer = false;
  std::optional<std::string> new_blob;
  std::optional<std::string> old_blob;
  bool operator==(const FileDiff&) const = default;
};

struct SubmoduleDiff {
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::vector<std::string> commits;  // "<short> <subject>", newest first, at most 50
  bool unrecorded = false;
  std::uint64_t uncommitted = 0;
  std::optional<std::string> note;
  bool operator==(const SubmoduleDiff&) const = default;
};

struct Diff {
  std::string from;
  std::string to;
  std::vector<FileDiff> files;
  std::optional<std::string> note;
  std::vector<SubmoduleDiff> submodules;
  bool operator==(const Diff&) const = default;
};

// One submodule pointer to read: its path and the two commits.
struct SubmoduleDescent {
  std::string path;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

inline constexpr unsigned kSubmoduleDepth = 3;  // levels 0 to 3 are read
inline constexpr std::uint32_t kSubmoduleCommits = 50;
inline constexpr std::size_t kSubmoduleThreads = 8;
// The note of a working folder's submodule that is no checkout of its own.
inline constexpr std::string_view kNotCheckedOut = "not checked out here";

// `prefix` + the patch's paths; no source unless given.
FileDiff change_entry(const std::string& prefix, cv::git::FilePatch patch, std::optional<std::string> source,
                      bool uncommitted);
std::string short_id(const cv::git::Oid& id);
std::string short_id(std::string_view id);

// What changed inside the submodule at `prefix` between two of its commits.
void tree_changes(const cv::git::Repo& repo, const std::string& prefix, const std::optional<cv::git::Oid>& from,
                  const std::optional<cv::git::Oid>& to, unsigned depth, Diff& target);
// What a submodule's own checkout holds that its parent does not record.
void worktree_changes(const cv::git::Repo& parent, const std::string& prefix, const git::FileEntry& entry,
                      unsigned depth, Diff& target);
std::vector<Diff> tree_changes_all(const cv::git::Repo& repo, const std::vector<SubmoduleDescent>& items);
std::vector<Diff> worktree_changes_all(const cv::git::Repo& repo, const std::vector<git::FileEntry>& entries);
// Appends the files and submodules of `parts` in order.
void merge_parts(Diff& into, std::vector<Diff> parts);

// Whether a folder holds a checkout of its own: a submodule that is not
// initialised would open its enclosing work tree instead.
std::optional<cv::git::Repo> open_own_checkout(const std::filesystem::path& folder);

}  // namespace cv::core::diff
