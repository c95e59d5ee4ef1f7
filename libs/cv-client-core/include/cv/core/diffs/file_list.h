// The changed-file lists shown as a Diff: the files between the two trees of
// a resolved request (with sources, submodule pointers and the files inside
// submodules), the rebased-version notes, a checkout's uncommitted changes
// (workspace_diff, which never touches the user's index), the trim of a
// stream's diff to the submodule files it made, and the recent-diffs cache
// through which stream diffs are computed. Git runs without any lock; the
// cache's own mutex "recent diffs" is held only around its list. Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/diff.h"
#include "cv/core/diffs/resolve.h"
#include "cv/git/repo.h"

namespace cv::core::diff {

inline constexpr std::size_t kRecentDiffs = 16;

// `trees`, when given, are the trees of the request's ends, already read.
cv::git::GitResult<Diff> file_list(const cv::git::Repo& repo, const ChangeQuery& query, bool descend,
                                   const std::optional<EndTrees>& trees = std::nullopt);
// The tree the changes start from, and the note when a rebase could not be
// taken out.
cv::git::GitResult<std::pair<std::string, std::optional<std::string>>> rebased_note(const cv::git::Repo& repo,
                                                                                    const ChangeQuery& query);
// The uncommitted changes of the checkout holding `folder`, submodules too.
cv::git::GitResult<Diff> workspace_diff(const std::string& folder);
// The snapshot's diff and the checkout's status files, read side by side.
std::pair<cv::git::GitResult<Diff>, cv::git::GitResult<std::vector<git::FileEntry>>> worktree_status(
    const cv::git::Repo& repo, const std::string& folder, const cv::git::Oid& base);
// The "path" values of .gitmodules, in file order.
std::vector<std::string> gitmodules_paths(const cv::git::Repo& repo);
Diff limit_to_made(Diff diff, const std::set<std::string>& made);
std::string conflict_note(const std::vector<std::string>& names);

// The request's Diff, from the cache when it names fixed revisions.
cv::git::GitResult<Diff> cached_changes(const ChangeQuery& query);
void forget_recent_diffs();
// "path" NUL "source" per entry, in the map's order.
std::vector<std::string> source_keys(const std::map<std::string, std::string>& sources);
// The cache key of a request, none when it is not cached.
std::optional<std::string> recent_key(const ChangeQuery& query);

}  // namespace cv::core::diff
