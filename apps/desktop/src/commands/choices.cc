/*
 * Matches a choice's text against fixed spellings and builds the variant that carries its values,
 * or fails with the text that came in.
 */
#include "commands/choices.h"

namespace cv::desktop {

Result<GitAction, std::string> parse_git_action(const std::string& action, const std::optional<std::string>& branch,
                                                const std::optional<std::string>& from) {
  using namespace git_action;
  // These seven need no values, so a branch sent along is ignored: "fetch" with branch "main" is
  // still a plain Fetch.
  if (action == "fetch") return GitAction{Fetch{}};
  if (action == "pull") return GitAction{Pull{}};
  if (action == "push") return GitAction{Push{}};
  if (action == "force-push") return GitAction{ForcePush{}};
  if (action == "pull-rebase") return GitAction{PullRebase{}};
  if (action == "continue") return GitAction{Continue{}};
  if (action == "abort") return GitAction{Abort{}};
  // A known action that lacks its value falls through to the refusal: "switch" without a branch
  // gives "unknown git action switch". Only presence is tested, so an empty branch counts as
  // given.
  if (branch) {
    if (action == "switch") return GitAction{Switch{*branch}};
    if (action == "delete-branch") return GitAction{DeleteBranch{*branch}};
    if (action == "create" && from) return GitAction{Create{*branch, *from}};
  }
  return err("unknown git action " + action);
}

Result<StartChoice, std::string> parse_start(const std::string& start, const std::optional<std::string>& branch,
                                             const std::optional<std::string>& from) {
  using namespace start_choice;
  if (start == "current-branch") return StartChoice{CurrentBranch{}};
  if (start == "later") return StartChoice{Later{}};
  // "new-branch" without from ends as "unknown start new-branch".
  if (start == "new-branch" && branch && from) return StartChoice{NewBranch{*branch, *from}};
  return err("unknown start " + start);
}

}  // namespace cv::desktop
