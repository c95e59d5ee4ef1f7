// The two commit writers under the commit replay, the history edits and the
// program's own refs: a commit like another (its author, date and message)
// and a commit of the program's own identity. Both use git's commit-tree
// only; no work tree, index or ref is touched. Private to the library; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git::ops {

// A commit of `tree` with the source commit's author and date, and the given
// message (written followed by "\n") or the source's own.
GitResult<Oid> commit_like(const Repo& repo, std::string_view source, std::string_view tree,
                           const std::optional<Oid>& parent,
                           const std::optional<std::string>& message);

// A commit of the program's own identity, never signed.
GitResult<Oid> product_commit(const Repo& repo, const Oid& tree, const std::vector<Oid>& parents,
                              std::string_view message);

}  // namespace cv::git::ops
