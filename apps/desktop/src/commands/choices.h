// The choice texts that the git_action and start_stream commands carry, read
// into what they ask for before any work is done. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cv/platform/result.h"

namespace cv::desktop {

namespace git_action {
struct Fetch {};
struct Pull {};
struct Push {};
struct ForcePush {};
struct Switch {
  std::string branch;
};
struct Create {
  std::string branch;
  std::string from;
};
struct PullRebase {};
struct Continue {};
struct Abort {};
struct DeleteBranch {
  std::string branch;
};
}  // namespace git_action

using GitAction = std::variant<git_action::Fetch, git_action::Pull, git_action::Push, git_action::ForcePush,
                               git_action::Switch, git_action::Create, git_action::PullRebase,
                               git_action::Continue, git_action::Abort, git_action::DeleteBranch>;

namespace start_choice {
struct CurrentBranch {};
struct Later {};
struct NewBranch {
  std::string branch;
  std::string from;
};
}  // namespace start_choice

using StartChoice = std::variant<start_choice::CurrentBranch, start_choice::Later, start_choice::NewBranch>;

// "fetch", "pull", "push", "force-push", "switch" (branch), "create" (branch
// and from), "pull-rebase", "continue", "abort", "delete-branch" (branch),
// exactly; anything else, or a needed value missing, is refused with
// "unknown git action " and the text as given.
Result<GitAction, std::string> parse_git_action(const std::string& action, const std::optional<std::string>& branch,
                                                const std::optional<std::string>& from);

// "current-branch", "later", "new-branch" (branch and from), exactly; else
// "unknown start " and the text as given.
Result<StartChoice, std::string> parse_start(const std::string& start, const std::optional<std::string>& branch,
                                             const std::optional<std::string>& from);

}  // namespace cv::desktop
