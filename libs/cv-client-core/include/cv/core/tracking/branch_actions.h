// One named branch action of the Git page in a checkout (fetch, pull, push,
// force-push, switch, create, pull-rebase, continue, abort, delete-branch):
// git's output, with the submodules that followed a pull, switch, create or
// pull-rebase named after it. No engine; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/git/git_error.h"

namespace cv::core::git {

struct GitAction {
  std::string kind;    // one of the ten action words
  std::string branch;  // switch, create, delete-branch
  std::string from;    // create
};

// None for an unknown word or a needed argument that is missing.
std::optional<GitAction> parse_git_action(std::string_view action, const std::optional<std::string>& branch,
                                          const std::optional<std::string>& from);

cv::git::GitResult<std::string> run_action(std::string_view workspace, const GitAction& action);

}  // namespace cv::core::git
