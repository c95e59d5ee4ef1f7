/*
 * Compares the commit a parent's index records for a submodule with the one checked out there, and
 * names the difference missing, behind, ahead or diverged. Nothing is returned when the two agree
 * or when either side cannot be read.
 */
#include "cv/core/tracking/submodule_drift.h"

#include <filesystem>
#include <system_error>

namespace cv::core::submodules {

namespace fs = std::filesystem;

std::optional<cv::git::Repo> open_own(const cv::git::Repo& parent, std::string_view path) {
  fs::path folder = parent.root / fs::path(std::string(path));
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return std::nullopt;
  std::error_code a, b;
  fs::path top = fs::canonical(repo->root, a);
  fs::path want = fs::canonical(folder, b);
  // A repository whose root is another folder, such as the parent around an empty submodule
  // folder, must not pass for the submodule.
  if (a || b || top != want) return std::nullopt;
  return std::move(repo).value();
}

std::optional<SubmoduleDrift> state_name(const cv::git::Repo& repo, std::string_view path) {
  auto recorded = repo.index_gitlink(path);
  if (!recorded || !*recorded) return std::nullopt;
  auto sub = open_own(repo, path);
  if (!sub) return std::nullopt;
  auto head = sub->head_oid();
  if (!head || !*head) return std::nullopt;
  std::string checked = (*head)->str();
  const std::string& want = **recorded;
  if (checked == want) return std::nullopt;
  auto ancestor = [&](std::string_view a, std::string_view b) {
    auto r = sub->is_ancestor(a, b);
    return r && *r;
  };
  std::string state;
  // Asked first, because ancestry cannot be worked out for a commit the submodule does not have.
  if (!sub->commit_exists(want))
    state = "missing";
  else if (ancestor(checked, want))
    state = "behind";
  else if (ancestor(want, checked))
    state = "ahead";
  else
    state = "diverged";
  return SubmoduleDrift{std::move(state), want, std::move(checked)};
}

}  // namespace cv::core::submodules
