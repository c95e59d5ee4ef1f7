#include "cv/core/projects/projects.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/git/runner.h"
#include "cv/git/snapshot.h"
#include "git_support.h"

namespace cv::core {

namespace fs = std::filesystem;
using project_support::folder_project;
using project_support::full_path;
using project_support::or_git;

Result<FolderProject, CoreError> GitProjects::project_of(std::string_view folder) const {
  std::string trimmed(trim_white_space(folder));
  auto repo = cv::git::Repo::open(trimmed);
  if (!repo) return err(CoreError::not_a_worktree(trimmed, repo.error().message()));
  // A bare repository opens too, at the folder itself, but has no work tree
  // to be a checkout: git's own refusal of the top-level query says so. A
  // top holding ".git" is a work tree without asking.
  std::error_code ec;
  if (!fs::exists(repo->root / ".git", ec)) {
    if (auto top = cv::git::run(repo->root, {"rev-parse", "--show-toplevel"}); !top) {
      return err(CoreError::not_a_worktree(trimmed, top.error().message()));
    }
  }
  auto identity = repo->identity();
  if (!identity) return err(CoreError::not_a_worktree(trimmed, identity.error().message()));
  return folder_project(*repo, std::move(identity).value());
}

void install_project_services(Engine& engine) { engine.services.projects = std::make_shared<GitProjects>(); }

namespace projects {
namespace {

// A ".git" folder or file, links followed; anything that cannot be examined
// counts as gone.
bool holds_checkout(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path) / ".git", ec);
}

}  // namespace

Result<void, CoreError> remember_checkout(Engine& engine, const FolderProject& found, std::uint64_t now_ms) {
  std::string name = found.name;
  CV_TRY_ASSIGN(auto stored, engine.store.projects());
  for (auto& p : stored)
    if (p.id == found.project_id) name = std::move(p.name);
  std::optional<std::string_view> remote;
  if (found.remote) remote = *found.remote;
  CV_TRY(engine.store.remember_workspace(found.project_id, name, remote, found.top_level,
                                         static_cast<std::int64_t>(now_ms)));
  return Ok{};
}

Result<std::vector<ProjectView>, CoreError> list_projects(Engine& engine) {
  std::unordered_map<std::string, std::uint64_t> counts;
  for (const auto& s : engine.list_streams()) {
    if (s.project) ++counts[*s.project];
  }
  CV_TRY_ASSIGN(auto stored, engine.store.projects());
  std::vector<ProjectView> out;
  out.reserve(stored.size());
  for (auto& p : stored) {
    ProjectView view{std::move(p.id), std::move(p.name), std::move(p.remote), {}, 0};
    view.workspaces.reserve(p.workspaces.size());
    for (auto& w : p.workspaces) {
      const bool exists = holds_checkout(w.path);
      view.workspaces.push_back(WorkspaceView{std::move(w.path), w.last_used_ms, exists});
    }
    if (auto it = counts.find(view.id); it != counts.end()) view.streams = it->second;
    out.push_back(std::move(view));
  }
  return out;
}

Result<ProjectView, CoreError> register_workspace(Engine& engine, const FolderProject& found,
                                                  std::string_view folder, std::uint64_t now_ms) {
  CV_TRY(remember_checkout(engine, found, now_ms));
  CV_TRY_ASSIGN(auto listed, list_projects(engine));
  for (auto& p : listed) {
    if (p.id == found.project_id) return std::move(p);
  }
  return err(CoreError::not_a_worktree(std::string(folder), "not registered"));
}

Result<FolderProject, CoreError> project_of(Engine& engine, std::string_view folder) {
  // git would read a relative path from the program's own folder, and find
  // whatever repository that lies in.
  CV_TRY(full_path(folder));
  auto found = engine.services.projects->project_of(folder);
  if (!found) {
    CoreError e = std::move(found).error();
    if (e.variant == CoreError::Variant::NotAWorktree) e.a = std::string(folder);
    return err(std::move(e));
  }
  return std::move(found).value();
}

Result<ProjectView, CoreError> open_workspace(Engine& engine, std::string_view folder, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(folder));
  std::error_code ec;
  const auto status = fs::status(fs::path(trimmed), ec);
  if (status.type() == fs::file_type::not_found) return err(CoreError::not_a_worktree(std::string(folder), "no such folder"));
  // Told as no worktree, a file would be offered a stream that cannot start in it.
  if (fs::exists(status) && !fs::is_directory(status))
    return err(CoreError::refused(fmt::format("{} is not a folder", trimmed)));
  CV_TRY_ASSIGN(auto found, project_of(engine, folder));
  return register_workspace(engine, found, folder, now_ms);
}

Result<std::pair<ProjectView, std::vector<std::string>>, CoreError> start_project(Engine& engine,
                                                                                 std::string_view path, bool create,
                                                                                 std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(path));
  const fs::path folder(trimmed);
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  const bool there = fs::exists(status);
  if (create && there && checkout::folder_taken(folder)) {
    return err(CoreError::refused(fmt::format("{} is not empty; pick a new folder", trimmed)));
  }
  if (!create && there && !fs::is_directory(status)) {
    return err(CoreError::refused(fmt::format("{} is not a folder", trimmed)));
  }
  // A folder git opens is registered as any opened folder is, so that a
  // bare repository is refused rather than taken for a checkout.
  if (there && !create && cv::git::Repo::open(folder)) {
    CV_TRY_ASSIGN(ProjectView view, open_workspace(engine, path, now_ms));
    return std::pair{std::move(view), std::vector<std::string>{}};
  }
  // A folder outside git, or none yet: a repository of its own whose first
  // commit holds what a snapshot would, and says which it was.
  fs::path last = folder.lexically_normal();
  if (last.filename().empty()) last = last.parent_path();  // "/srv/tool/" is named "tool"
  const std::string name = last.filename().string();
  const std::string message = there && !create ? fmt::format("{} as it was before its first stream", name)
                                                 : fmt::format("Start {}", name);
  CV_TRY_ASSIGN(auto made, or_git(cv::git::snapshot::init_repository(folder, message, engine.author,
                                                                     cv::git::SnapshotOptions::defaults())));
  std::vector<std::string> left_out;
  left_out.reserve(made.second.size());
  for (auto& skipped : made.second) left_out.push_back(std::move(skipped.path));
  CV_TRY_ASSIGN(auto identity, or_git(made.first.identity()));
  const FolderProject project = folder_project(made.first, std::move(identity));
  CV_TRY_ASSIGN(ProjectView view, register_workspace(engine, project, path, now_ms));
  return std::pair{std::move(view), std::move(left_out)};
}

Result<FolderStart, CoreError> start_stream_in_folder(Engine& engine, std::string_view path, std::string_view title,
                                                      const std::optional<std::string>& branch,
                                                      std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto started, start_project(engine, path, /*create=*/false, now_ms));
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(trim_white_space(path)))));
  const std::string top = repo.root.string();
  std::string_view wanted = branch ? trim_white_space(*branch) : std::string_view{};
  if (!wanted.empty()) {
    CV_TRY_ASSIGN(auto target, or_git(track::target_of(repo)));
    track::NewBranch made{std::string(wanted), target.value_or("main")};
    CV_TRY_ASSIGN(auto summary, track::start_stream(engine, top, title, made, now_ms));
    return FolderStart{std::move(summary), std::move(started.second)};
  }
  CV_TRY_ASSIGN(auto fresh, engine.insert_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms));
  CV_TRY_ASSIGN(auto adopted, checkout::adopt(engine, fresh.id, top, now_ms));
  return FolderStart{std::move(adopted.summary), std::move(started.second)};
}

}  // namespace projects
}  // namespace cv::core
