// The merge queue's linear replay: each commit of base..head, oldest first,
// written again on top of another commit with git's object commands only
// (each commit's parent made the merge base by structure), keeping its
// author, date and message bytes; merge commits are refused. Gitlink rules
// say which submodule commits replayed commits must point to. No ref, index
// or work tree of the user is touched. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::git {

struct ReplayOutcome {
  struct Replayed {
    Oid tip;  // the last new commit, or onto's commit when nothing was replayed
    std::vector<std::pair<std::string, Oid>> replaced;  // (old id, new commit)
  };
  struct Conflict {
    std::string commit;              // the commit that did not apply
    std::vector<std::string> paths;  // in git's order
  };
  std::variant<Replayed, Conflict> value;
};

struct GitlinkRule {
  std::optional<std::string> to;                 // used when remap has no entry
  std::map<std::string, std::string> remap;      // old submodule commit -> new
};
using GitlinkRules = std::map<std::string, GitlinkRule>;  // by submodule path

// (path, submodule commit) written as a gitlink.
using GitlinkFix = std::pair<std::string, std::string>;

namespace queue {

GitResult<ReplayOutcome> replay(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto, const GitlinkRules& rules);
GitResult<ReplayOutcome> replay_with_defaults(const Repo& repo, std::string_view base,
                                              std::string_view head, std::string_view onto);
// The tree with the gitlinks set, built in a private index.
GitResult<Oid> fix_gitlinks(const Repo& repo, std::string_view tree,
                            const std::vector<GitlinkFix>& fixes);
// A commit of `tree` on `parent` (none: a root commit) with the source's
// author and date, and `message` + "\n" or else the source's message bytes
// exactly. The committer is the user's, as for any commit.
GitResult<Oid> commit_like(const Repo& repo, std::string_view source, std::string_view tree,
                           const std::optional<Oid>& parent,
                           const std::optional<std::string>& message);

}  // namespace queue
}  // namespace cv::git
