#include "cv/core/projects/checkout.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "git_support.h"

namespace cv::core::checkout {

namespace fs = std::filesystem;
using project_support::full_path;
using project_support::or_git;
using project_support::short_branch;

namespace {

// A working branch: not the branch the target stands for.
bool is_target_branch(const std::optional<std::string>& target, std::string_view branch) {
  return target && short_branch(*target) == branch;
}

bool branch_free(Engine& engine, std::string_view project, std::string_view root, std::string_view branch) {
  return !track::stream_on_branch(engine, project, root, branch);
}

// A fresh clone sits on the target's branch; the branch the user named at
// the start is made there (or taken from origin) so that the adoption finds
// the stream's working branch. Failing that, the stream waits for a branch
// as after any other clone.
void start_on_branch(const std::string& folder, const std::string& branch) {
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return;
  auto current = repo->current_branch();
  if (!current || (*current && **current == branch)) return;
  auto remote = repo->rev_parse_verify("refs/remotes/origin/" + branch);
  if (remote && *remote) {
    (void)repo->switch_branch("origin/" + branch);
  } else {
    (void)repo->switch_branch(branch, std::string_view("HEAD"));
  }
}

// Missing, or a folder that lists without an entry.
bool free_folder(const fs::path& folder) { return !folder_taken(folder); }

}  // namespace

Result<Adopted, CoreError> adopt(Engine& engine, std::string_view stream, std::string_view folder,
                                 std::uint64_t now_ms) {
  CV_TRY_ASSIGN(model::StreamMeta meta, engine.stream_meta(stream));
  CV_TRY_ASSIGN(FolderProject found, projects::project_of(engine, folder));
  if (meta.project && *meta.project != found.project_id) {
    // A clone whose HEAD names a branch it lacks (the remote's HEAD named
    // one that was never pushed) has no history to tell its project by.
    if (auto opened = cv::git::Repo::open(found.top_level)) {
      if (auto head = opened->head_oid(); head && !*head)
        return err(CoreError::refused(fmt::format(
            "{} has no commit checked out, so it cannot be told to be a checkout of this project: switch it to a "
            "branch it has (git switch main, say) and use it again",
            found.top_level)));
    }
    return err(CoreError::foreign_checkout(found.top_level));
  }
  CV_TRY(projects::register_workspace(engine, found, folder, now_ms));
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(found.top_level)));
  CV_TRY_ASSIGN(auto target, or_git(track::target_of(repo)));
  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));

  meta.repo = found.top_level;
  meta.project = found.project_id;
  // A folder without a remote says nothing about where the stream's work
  // goes: the stream's own remote stays.
  if (found.remote) meta.remote = found.remote;
  CV_TRY_ASSIGN(StreamSummary summary, engine.record_stream_meta(stream, std::move(meta), now_ms));

  if (branch && !is_target_branch(target, *branch) &&
      branch_free(engine, found.project_id, found.top_level, *branch)) {
    std::optional<std::string_view> target_view;
    if (target) target_view = *target;
    CV_TRY_ASSIGN(summary, engine.set_branch(stream, *branch, target_view, now_ms));
  } else {
    CV_TRY(track::mark_pending_workspace(engine, found.top_level, stream));
  }
  return Adopted{found.top_level, std::move(summary)};
}

Result<StreamSummary, CoreError> start_in_checkout(Engine& engine, std::string_view project, std::string_view path,
                                                   std::string_view title, const std::optional<std::string>& branch,
                                                   std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(path));
  if (!free_folder(fs::path(trimmed))) {
    return err(CoreError::refused(fmt::format("{} is not empty; pick another folder", trimmed)));
  }
  CV_TRY_ASSIGN(auto known, projects::list_projects(engine));
  const projects::ProjectView* found = nullptr;
  for (const auto& p : known) {
    if (p.id == project) found = &p;
  }
  if (!found) return err(CoreError::refused(fmt::format("no project {} on this machine", project)));
  CV_TRY_ASSIGN(auto summary, engine.insert_stream(title, trimmed, std::string(project), found->remote, now_ms));
  std::string_view wanted = branch ? trim_white_space(*branch) : std::string_view{};
  PendingCheckout pending{trimmed, wanted.empty() ? std::nullopt : std::optional<std::string>(wanted)};
  CV_TRY(engine.store.meta_set(std::string(kPendingPrefix) + summary.id, pending_json(pending)));
  summary.checkout = trimmed;
  return summary;
}

Result<std::optional<PendingCheckout>, CoreError> pending_checkout(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto stored, engine.store.meta_get(std::string(kPendingPrefix) + std::string(stream)));
  if (!stored) return std::optional<PendingCheckout>();
  return read_pending(*stored);
}

bool clone_ready(std::string_view folder) {
  std::error_code ec;
  const fs::path path(folder);
  if (!fs::exists(fs::symlink_status(path / ".git", ec))) return false;
  auto repo = cv::git::Repo::open(path);
  if (!repo) return false;
  auto head = repo->head_oid();
  return head && head->has_value();
}

Result<std::optional<std::string>, CoreError> claim_pending(Engine& engine, std::string_view stream,
                                                            std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto pending, pending_checkout(engine, stream));
  if (!pending || !clone_ready(pending->path)) return std::optional<std::string>();
  if (pending->branch) start_on_branch(pending->path, *pending->branch);
  CV_TRY_ASSIGN(Adopted adopted, adopt(engine, stream, pending->path, now_ms));
  CV_TRY(engine.store.meta_set(std::string(kPendingPrefix) + std::string(stream), std::nullopt));
  return std::optional<std::string>(std::move(adopted.root));
}

}  // namespace cv::core::checkout
