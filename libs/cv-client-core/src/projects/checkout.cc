#include "cv/core/projects/checkout.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "git_support.h"

namespace cv::core::checkout {

namespace fs = std::filesystem;
using project_support::folder_project;
using project_support::full_path;
using project_support::or_git;
using project_support::summary_of;
using project_support::short_branch;

Result<StreamSummary, CoreError> adopt(Engine& engine, std::string_view stream, std::string_view folder,
                                       std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(folder))));
  CV_TRY_ASSIGN(auto identity, or_git(repo.identity()));
  const FolderProject project = folder_project(repo, std::move(identity));
  CV_TRY_ASSIGN(model::StreamMeta meta, engine.stream_meta(stream));
  if (meta.project && *meta.project != project.project_id) {
    return err(CoreError::foreign_checkout(std::string(folder)));
  }
  CV_TRY(projects::register_workspace(engine, project, folder, now_ms));
  meta.repo = project.top_level;
  meta.project = project.project_id;
  meta.remote = project.remote;
  CV_TRY(engine.record_stream_meta(stream, std::move(meta), now_ms));

  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));
  CV_TRY_ASSIGN(auto target, or_git(track::target_of(repo)));
  const bool free_branch = branch && (!target || *branch != short_branch(*target)) &&
                           !track::stream_on_branch(engine, project.project_id, project.top_level, *branch);
  if (!free_branch) {
    CV_TRY(track::mark_pending_workspace(engine, project.top_level, stream));
    return summary_of(engine, stream);
  }
  std::optional<std::string_view> target_view;
  if (target) target_view = *target;
  return engine.set_branch(stream, *branch, target_view, now_ms);
}

Result<StreamSummary, CoreError> start_in_checkout(Engine& engine, std::string_view project, std::string_view path,
                                                   std::string_view title, const std::optional<std::string>& branch,
                                                   std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(path));
  const fs::path folder(trimmed);
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (fs::exists(status)) {
    // Anything but an empty folder that can be listed is in the way.
    bool empty = false;
    if (fs::is_directory(fs::status(folder, ec))) {
      fs::directory_iterator it(folder, ec);
      empty = !ec && it == fs::directory_iterator();
    }
    if (!empty) return err(CoreError::refused(fmt::format("{} is not empty; pick another folder", trimmed)));
  }
  CV_TRY_ASSIGN(auto known, engine.store.projects());
  auto found = std::find_if(known.begin(), known.end(), [&](const auto& p) { return p.id == project; });
  if (found == known.end()) {
    return err(CoreError::refused(fmt::format("no project {} on this machine", project)));
  }
  CV_TRY_ASSIGN(auto summary, engine.insert_stream(title, trimmed, std::string(project), found->remote, now_ms));
  nlohmann::ordered_json pending;
  pending["path"] = trimmed;
  std::string_view wanted = branch ? trim_white_space(*branch) : std::string_view{};
  pending["branch"] = wanted.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(wanted);
  CV_TRY(engine.store.meta_set("checkout.pending:" + summary.id, pending.dump()));
  return summary;
}

}  // namespace cv::core::checkout
