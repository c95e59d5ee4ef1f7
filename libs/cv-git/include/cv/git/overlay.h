// Overlay trees: a snapshot folds every submodule with uncommitted work in as
// a plain folder of its changed files, their base versions under
// ".corvane-base" and a ".corvane-submodule" marker, all objects copied into
// the superproject. Also the blob entries of chosen paths in a tree. Called by
// the snapshot between its "add" passes and "write-tree". No state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"

namespace cv::git::overlay {

inline constexpr std::string_view kMarkerName = ".corvane-submodule";
inline constexpr std::string_view kBaseFolder = ".corvane-base";

// (mode, blob id) of a tree entry.
using BlobEntry = std::pair<uint32_t, Oid>;

// The blob entries at `paths` in `tree` (folders, gitlinks and absent paths
// left out), asked 500 paths per git run; no git for an empty list.
GitResult<std::map<std::string, BlobEntry>> tree_blobs(const Repo& repo, std::string_view tree,
                                                       const std::vector<std::string>& paths);

// Whether the real index holds any gitlink: only gitlinks get a submodule
// state in status, so without one the status walk (the costliest step of a
// large snapshot) is not needed.
GitResult<bool> has_gitlinks(const Repo& repo);
// The same for the index or the tree `base` (a submodule removed from the
// index but still in HEAD keeps its submodule entry in the status).
GitResult<bool> has_gitlinks(const Repo& repo, const Oid& base);

// Rewrites the private index: each submodule with modified or untracked
// content becomes a folder. One skipped record per submodule that failed.
// Nothing runs but has_gitlinks when the index holds no gitlink.
GitResult<std::vector<SkippedPath>> build(const Repo& repo,
                                          const std::filesystem::path& private_index,
                                          const SnapshotOptions& options);

// "<octal mode> <id>\t<dir>/<name>" and a NUL.
void push_index_line(std::string& buffer, std::string_view dir, uint32_t mode, const Oid& id,
                     std::string_view name);

// "hash-object -w --stdin" of the bytes.
GitResult<Oid> store_blob(const Repo& repo, std::string_view bytes);

struct ClassifiedPaths {
  std::vector<std::string> files;
  std::vector<bool> executable;  // per file: the owner may run it (kept as 100755)
  std::vector<std::string> links;
  std::vector<std::string> missing;
};
// By the work-tree entry under `root` (not following links); folders dropped.
ClassifiedPaths classify_paths(const std::filesystem::path& root,
                               const std::vector<std::string>& paths);

}  // namespace cv::git::overlay
