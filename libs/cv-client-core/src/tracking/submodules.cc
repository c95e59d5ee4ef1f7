/*
 * Resolves submodule paths and sorts a commit's chosen files by the repository that holds them.
 * Paths are relative to the top checkout, whose own key is the empty string. Grouping puts nested
 * repositories before the ones around them, because a parent can record a submodule's new commit
 * only once it exists. Opening and branching refuse anything that is not clearly the submodule
 * asked for.
 */
#include "cv/core/tracking/submodules.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "../projects/git_support.h"
#include "cv/git/runner.h"

namespace cv::core::git {
namespace {

namespace fs = std::filesystem;
using project_support::or_git;

// Counts path components: "a/b/c" has two slashes and so three parts.
std::size_t parts(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1; }

std::string key_of(std::string_view submodule) {
  while (!submodule.empty() && submodule.front() == '/') submodule.remove_prefix(1);
  while (!submodule.empty() && submodule.back() == '/') submodule.remove_suffix(1);
  return std::string(submodule);
}

}  // namespace

bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound includes the end, so that "a/" yields an empty last part and is refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> innermost_repo(std::string_view path, const std::set<std::string>& repos) {
  std::optional<std::string> best;
  for (const auto& f : repos) {
    // The length test comes first, so the index stays in range. The slash test keeps "lib" from
    // claiming "library/x", and a repository's own path is not inside itself.
    if (f.empty() || path.size() <= f.size() || !path.starts_with(f) || path[f.size()] != '/') continue;
    if (!best || f.size() > best->size()) best = f;
  }
  return best;
}

std::vector<std::string> submodule_repos(const std::set<std::string>& repos) {
  std::vector<std::string> out;
  for (const auto& f : repos)
    if (!f.empty()) out.push_back(f);
  return out;
}

void deepest_first(std::vector<std::string>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return parts(a) > parts(b); });
}

// The path is checked as text, then resolved through links, and everything after that uses the
// resolved folder.
Result<cv::git::Repo, CoreError> open_submodule(const cv::git::Repo& top, std::string_view path) {
  auto refused = [&] { return CoreError::git(fmt::format("{} is not a submodule of this checkout", path)); };
  if (!plain_relative(path)) return err(refused());
  std::error_code ec;
  const fs::path top_folder = fs::canonical(top.root, ec);
  if (ec) return err(refused());
  const fs::path folder = fs::canonical(top_folder / std::string(path), ec);
  if (ec) return err(refused());
  // The repository that holds the folder must record it as a gitlink.
  auto holder = cv::git::Repo::open(folder.parent_path());
  if (!holder) return err(refused());
  const fs::path holder_root = fs::canonical(holder->root, ec);
  if (ec) return err(refused());
  // Compared component by component: the holder must be the top checkout or lie beneath it. A link
  // that leads out of the checkout ends here.
  auto [end, at] = std::mismatch(top_folder.begin(), top_folder.end(), holder_root.begin(), holder_root.end());
  if (end != top_folder.end()) return err(refused());
  auto link = holder->index_gitlink(folder.lexically_relative(holder_root).generic_string());
  if (!link || !*link) return err(refused());
  auto sub = cv::git::Repo::open(folder);
  if (!sub) return err(project_support::git_failure(sub.error()));
  // Opening may find a repository around the folder; only one rooted exactly there is the
  // submodule.
  if (fs::canonical(sub->root, ec) != folder || ec) return err(refused());
  return std::move(sub).value();
}

Result<SelectionPlan, CoreError> group_selections(const std::vector<RepoPaths>& selections) {
  SelectionPlan plan;
  for (const auto& s : selections) {
    if (s.paths.empty()) continue;
    auto& list = plan.paths[key_of(s.submodule)];
    list.insert(list.end(), s.paths.begin(), s.paths.end());
  }
  if (plan.paths.empty()) return err(CoreError::git("choose at least one file to commit"));
  for (const auto& [key, list] : plan.paths)
    if (!key.empty()) plan.order.push_back(key);
  deepest_first(plan.order);
  std::set<std::string> keys(plan.order.begin(), plan.order.end());
  for (const auto& key : plan.order) {
    auto parent = innermost_repo(key, keys);
    std::string rel = parent ? key.substr(parent->size() + 1) : key;
    // Each submodule is itself a path to commit in its nearest chosen parent. With "a" and "a/b"
    // chosen, the order is "a/b", "a"; "a" also gets "b", and the top gets "a". This may add the
    // empty key to `paths`, so the loop runs over `order`, which has no entry for the top.
    plan.paths[parent.value_or("")].push_back(std::move(rel));
  }
  return plan;
}

Result<void, CoreError> branch_submodule(const cv::git::Repo& repo, std::string_view path, std::string_view branch) {
  CV_TRY(or_git(cv::git::check_branch_name(repo.root, branch)));
  CV_TRY_ASSIGN(auto existing, or_git(repo.rev_parse_verify(fmt::format("refs/heads/{}", branch))));
  if (!existing) {
    CV_TRY(or_git(repo.switch_branch(branch, std::string_view("HEAD"))));
    return Ok{};
  }
  CV_TRY_ASSIGN(auto head, or_git(repo.head_oid()));
  // An existing branch is taken only if it points at the current head, so switching to it changes
  // no commit. Elsewhere, the switch would leave the commit checked out now.
  if (!head || *head != *existing) {
    return err(CoreError::git(fmt::format("{} already has a branch {} somewhere else; name another branch", path, branch)));
  }
  CV_TRY(or_git(repo.switch_branch(branch)));
  return Ok{};
}

}  // namespace cv::core::git
