// Settling a change request in the checkout it is read in: the revisions a
// stream, branch or turn scope compares, found from the stream's recorded
// range and the checkout's branches (the stream's own checkout is first
// snapshotted, so uncommitted work is part of the diff). A plain request is
// returned as it is, without git. Runs git without any lock; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/core/diffs/change_query.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"

namespace cv::core::diff {

// A plain request with concrete ends. Refusals are GitError::Other.
cv::git::GitResult<ChangeQuery> changes(const ChangeQuery& query);
// The trees of a request's two ends, (from's, to's).
using EndTrees = std::pair<cv::git::Oid, cv::git::Oid>;
// The same, with the trees of the ends when the resolution read them on the
// way (a turn's two snapshots), else none.
cv::git::GitResult<ChangeQuery> changes(const ChangeQuery& query, std::optional<EndTrees>& trees);

// The options of every worktree snapshot of the diffs.
cv::git::SnapshotOptions default_excludes();

cv::git::GitResult<std::optional<cv::git::Oid>> branch_tip(const StreamRange& range, const cv::git::Repo& repo);
cv::git::GitResult<cv::git::Oid> fork_point(const StreamRange& range, const cv::git::Repo& repo,
                                            const cv::git::Oid& tip);
// A commit or a tree id.
cv::git::GitResult<cv::git::Oid> stream_base(const StreamRange& range, const cv::git::Repo& repo);
cv::git::GitResult<bool> same_tree(const cv::git::Repo& repo, std::string_view revision, const cv::git::Oid& tree);
cv::git::GitResult<std::string> worktree_end(const cv::git::Repo& repo, const cv::git::Snapshot& snapshot,
                                             const std::optional<cv::git::Oid>& head, std::string_view end);

}  // namespace cv::core::diff
