// The system's own commits and refs: unsigned commits of the product
// identity ("Corvane"), snapshots of reported trees, review markers on
// refs/corvane/heads/<stream>, the ref names under refs/corvane/, and the
// move of refs left under the former prefix refs/morrowfell/. Callers: the
// snapshot, the tracking pass, the watch loop, the turn driver, undo/redo,
// sync. Any thread: the program's writers of these refs in one repository
// take turns, and git's old-value check keeps other writers apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"

namespace cv::git::review {

// "commit-tree --no-gpg-sign" with the product identity for author and
// committer, whatever the user's configuration says.
GitResult<Oid> product_commit(const Repo& repo, const Oid& tree, const std::vector<Oid>& parents,
                              std::string_view message);
// A Snapshot (no skipped paths) of a tree or a commit's tree.
GitResult<Snapshot> snapshot_commit(const Repo& repo, std::string_view tree,
                                    const std::optional<Oid>& parent, std::string_view message);
// A new review marker (head tree; parents: the previous marker, then a base
// commit of the base tree) put on `ref` only if nobody moved it meanwhile.
GitResult<Oid> base_head_commit(const Repo& repo, std::string_view ref, std::string_view head,
                                std::string_view base);
// Moves refs/morrowfell/* to refs/corvane/*; the number of refs handled.
GitResult<uint64_t> migrate_legacy_refs(const Repo& repo);

std::string streams_ref(std::string_view key);   // "refs/corvane/streams/" + key
std::string heads_ref(std::string_view key);     // "refs/corvane/heads/" + key
std::string branches_ref(std::string_view key);  // "refs/corvane/branches/" + key

}  // namespace cv::git::review
