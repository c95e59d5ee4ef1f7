/*
 * Connects folders on disk to projects and streams: it recognises a folder's repository, makes one
 * where there is none, and starts or attaches streams there. start_stream_in_folder runs the whole
 * path, from start_project to either track::start_stream or checkout::adopt. A stream that cannot
 * take a branch yet is left with a pending mark in the store's meta table. Functions taking an
 * Engine use it without locking, so the caller must hold it for the whole call.
 */
#include "commands/projects.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/core/id_text.h"
#include "cv/git/snapshot.h"
#include "cv/log/id.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
using core::CoreError;
using core::Engine;

CoreError git_failure(const cv::git::GitError& e) { return CoreError::git(e.message()); }

// Turns a git result into a CoreError result, so that CV_TRY can pass git failures up through
// functions that return CoreError. The void case needs its own branch because there is no value to
// move out.
template <class T>
Result<T, CoreError> or_git(cv::git::GitResult<T> r) {
  if (!r) return err(git_failure(r.error()));
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(r).value();
  }
}

core::FolderProject folder_project(const cv::git::Repo& repo, cv::git::RepoIdentity identity) {
  return {repo.root.string(), std::move(identity.id), std::move(identity.name), std::move(identity.remote)};
}

// The branch name a target stands for: what follows its first "/".
std::string_view target_branch(std::string_view target) {
  // "origin/main" gives "main" and "origin/feature/x" gives "feature/x", since the cut is at the
  // first slash. A target without a slash is returned whole. The result views the caller's string
  // and must not outlive it.
  auto slash = target.find('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

// The path trimmed; refused unless it is a full path.
Result<std::string, CoreError> full_path(std::string_view path) {
  // " /srv/tool " becomes "/srv/tool", while "tool" is refused. Whether the folder exists is left
  // to the callers, which treat a missing one differently from one in the way.
  std::string trimmed(core::trim_white_space(path));
  if (!fs::path(trimmed).is_absolute()) return err(CoreError::refused(fmt::format("{} is not a full path", trimmed)));
  return trimmed;
}

Result<core::StreamSummary, CoreError> summary_of(Engine& engine, std::string_view stream) {
  // Looks the stream up again by id, so the summary shows what was written just before the call.
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  return engine.summarize_stream(*s);
}

}  // namespace

// A folder that does not open and a repository without a readable identity give the same kind of
// error, each with git's own message, so callers handle one case.
Result<core::FolderProject, CoreError> GitProjects::project_of(std::string_view folder) const {
  std::string trimmed(core::trim_white_space(folder));
  auto repo = cv::git::Repo::open(trimmed);
  if (!repo) return err(CoreError::not_a_worktree(trimmed, repo.error().message()));
  auto identity = repo->identity();
  if (!identity) return err(CoreError::not_a_worktree(trimmed, identity.error().message()));
  return folder_project(*repo, std::move(identity).value());
}

void install_project_services(Engine& engine) { engine.services.projects = std::make_shared<GitProjects>(); }

namespace track {

Result<StreamStart, std::string> parse_start(std::string_view start, const std::optional<std::string>& branch,
                                             const std::optional<std::string>& from) {
  if (start == "current-branch") return StreamStart{CurrentBranch{}};
  if (start == "later") return StreamStart{Later{}};
  // A new branch needs both its name and its starting point. If either is missing the call falls
  // through to the error below and reads "unknown start new-branch".
  if (start == "new-branch" && branch && from) return StreamStart{NewBranch{*branch, *from}};
  return err(fmt::format("unknown start {}", start));
}

cv::git::GitResult<std::optional<std::string>> target_of(const cv::git::Repo& repo) {
  CV_TRY_ASSIGN(auto found, repo.default_branch());
  if (!found) return std::optional<std::string>{};
  // The git layer falls back to local branch names; only a remote's branch
  // is where work lands.
  CV_TRY_ASSIGN(auto remotes, repo.remotes());
  for (const auto& r : remotes) {
    // The slash test keeps a remote from matching on a mere prefix: with remote "origin",
    // "origin/main" has '/' at index 6 and matches, while "origin-old/main" has '-' there and does
    // not. The size test comes first so that the index stays inside the string.
    if (found->size() > r.size() && found->starts_with(r) && (*found)[r.size()] == '/') return found;
  }
  return std::optional<std::string>{};
}

// Finds the stream that already works on this branch of the project, or nullopt. Among several,
// one in this very folder wins, then the latest updated, then the greater id, so the answer does
// not depend on list order. A stream here updated at 100 beats one elsewhere updated at 900,
// because the tuple compares the folder first.
std::optional<std::string> stream_on_branch(Engine& engine, std::string_view project, std::string_view folder,
                                            std::string_view branch) {
  const core::StreamSummary* best = nullptr;
  auto rank = [&](const core::StreamSummary& s) {
    return std::make_tuple(s.repo && *s.repo == folder, s.updated_ms, std::string_view(s.id));
  };
  // Kept in a local because best points into it and the ranks view its ids. The id is copied out
  // on return.
  auto listed = engine.list_streams();
  for (const auto& s : listed) {
    if (!s.own || s.earlier || s.project != project || s.branch != branch) continue;
    if (!best || rank(s) > rank(*best)) best = &s;
  }
  if (!best) return std::nullopt;
  return best->id;
}

// Records that a stream waits for a branch in this checkout, and which branch was checked out at
// the time. With main checked out in /srv/tool, "workspace.pending:/srv/tool" holds the stream and
// "workspace.pending-from:/srv/tool" holds main. The repository's root is the key, not the folder
// passed in, so readers must use the root too.
Result<void, CoreError> mark_pending_workspace(Engine& engine, std::string_view folder, std::string_view stream) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(folder))));
  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));
  const std::string top = repo.root.string();
  CV_TRY(engine.store.meta_set("workspace.pending:" + top, stream));
  std::optional<std::string_view> from;
  // On a detached HEAD from stays without a value, and the second key is still set, so it does not
  // keep the branch of an earlier mark.
  if (branch) from = *branch;
  CV_TRY(engine.store.meta_set("workspace.pending-from:" + top, from));
  return Ok{};
}

// Settles the branch first and creates the stream after, so a detached HEAD, a taken branch or a
// failed switch returns before any stream exists. Of the three starts, Later matches neither
// branch of the if and leaves branch empty, which leads to the pending mark.
Result<core::StreamSummary, CoreError> start_stream(Engine& engine, std::string_view workspace, std::string_view title,
                                                    const StreamStart& start, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(workspace))));
  const std::string top = repo.root.string();
  CV_TRY_ASSIGN(auto target, or_git(target_of(repo)));
  std::optional<std::string> branch;
  if (std::holds_alternative<CurrentBranch>(start)) {
    CV_TRY_ASSIGN(branch, or_git(repo.current_branch()));
    if (!branch) return err(CoreError::git("HEAD is detached"));
    // With target "origin/main" and main checked out, the start is refused, as the stream would
    // work directly on the branch it lands on. Without a target there is nothing to compare, and
    // the current branch is accepted.
    if (target && *branch == target_branch(*target)) {
      return err(CoreError::git(fmt::format("{} is where work lands; start on a new branch", *branch)));
    }
    CV_TRY_ASSIGN(auto identity, or_git(repo.identity()));
    if (auto other = stream_on_branch(engine, identity.id, top, *branch)) {
      return err(CoreError::branch_taken(*branch, *other));
    }
  } else if (const auto* made = std::get_if<NewBranch>(&start)) {
    std::string name(core::trim_white_space(made->branch));
    CV_TRY(or_git(repo.switch_branch(name, std::string_view(made->from))));
    branch = std::move(name);
  }
  CV_TRY_ASSIGN(auto summary, engine.create_stream(title, std::string_view(top), now_ms));
  if (!branch) {
    CV_TRY(mark_pending_workspace(engine, top, summary.id));
    return summary;
  }
  // Views target, which outlives the call below. Without a remote's default branch the stream is
  // given no target.
  std::optional<std::string_view> target_view;
  if (target) target_view = *target;
  return engine.set_branch(summary.id, *branch, target_view, now_ms);
}

}  // namespace track

namespace checkout {

// Attaches an existing stream to a checkout. Where start_stream refuses a detached HEAD, the
// landing branch or a branch another stream holds, this falls back to a pending mark and still
// succeeds.
Result<core::StreamSummary, CoreError> adopt(Engine& engine, std::string_view stream, std::string_view folder,
                                             std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(folder))));
  CV_TRY_ASSIGN(auto identity, or_git(repo.identity()));
  const core::FolderProject project = folder_project(repo, std::move(identity));
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  model::StreamMeta meta = core::lib::latest_meta(*s).value_or(model::StreamMeta{});
  // A stream without a project may take any checkout, and one that has a project stays in it. The
  // test stands before the first write, so a foreign checkout leaves both the workspaces and the
  // stream as they were.
  if (meta.project && *meta.project != project.project_id) {
    return err(CoreError::foreign_checkout(std::string(folder)));
  }
  CV_TRY(projects::register_workspace(engine, project, folder, now_ms));
  // Only these three fields change. The rest comes from the latest meta read above, which starting
  // from an empty StreamMeta would lose.
  meta.repo = project.top_level;
  meta.project = project.project_id;
  meta.remote = project.remote;
  CV_TRY(engine.set_meta(stream, meta, model::TxnId::from_bytes(id::new_v7()), now_ms));

  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));
  CV_TRY_ASSIGN(auto target, or_git(track::target_of(repo)));
  // The order matters: branch is tested before it is dereferenced, and the stream list is read
  // only for a branch that is not the landing one. With target "origin/main", main gives a pending
  // mark, and an unclaimed "fix" becomes the stream's branch.
  const bool free_branch = branch && (!target || *branch != target_branch(*target)) &&
                           !track::stream_on_branch(engine, project.project_id, project.top_level, *branch);
  if (!free_branch) {
    CV_TRY(track::mark_pending_workspace(engine, project.top_level, stream));
    return summary_of(engine, stream);
  }
  std::optional<std::string_view> target_view;
  if (target) target_view = *target;
  return engine.set_branch(stream, *branch, target_view, now_ms);
}

// Creates the stream and a note of the checkout still to be made. Neither the folder nor the
// repository is touched here.
Result<core::StreamSummary, CoreError> start_in_checkout(Engine& engine, std::string_view project,
                                                         std::string_view path, std::string_view title,
                                                         const std::optional<std::string>& branch,
                                                         std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(path));
  const fs::path folder(trimmed);
  std::error_code ec;
  // Does not follow a link, so a link to nowhere counts as existing. The status call below does
  // follow it, finds no folder, and the path is refused as not empty.
  const auto status = fs::symlink_status(folder, ec);
  if (fs::exists(status)) {
    // Anything but an empty folder that can be listed is in the way.
    bool empty = false;
    if (fs::is_directory(fs::status(folder, ec))) {
      fs::directory_iterator it(folder, ec);
      // A folder that cannot be listed sets ec and counts as not empty, because an iterator that
      // failed to open also equals the end.
      empty = !ec && it == fs::directory_iterator();
    }
    if (!empty) return err(CoreError::refused(fmt::format("{} is not empty; pick another folder", trimmed)));
  }
  CV_TRY_ASSIGN(auto known, engine.store.projects());
  auto found = std::find_if(known.begin(), known.end(), [&](const auto& p) { return p.id == project; });
  if (found == known.end()) {
    return err(CoreError::refused(fmt::format("no project {} on this machine", project)));
  }
  CV_TRY_ASSIGN(auto summary,
                engine.insert_stream(title, trimmed, std::string(project), found->remote, now_ms));
  nlohmann::ordered_json pending;
  pending["path"] = trimmed;
  std::string_view wanted = branch ? core::trim_white_space(*branch) : std::string_view{};
  // A missing branch and a blank one are both stored as null, while " fix " is stored as "fix".
  // The path goes in trimmed, the same text the stream received.
  pending["branch"] = wanted.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(wanted);
  // Keyed by the stream's id, unlike the workspace marks, which are keyed by the checkout's root.
  CV_TRY(engine.store.meta_set("checkout.pending:" + summary.id, pending.dump()));
  return summary;
}

}  // namespace checkout

namespace projects {

// Makes sure the folder is a repository and registers it as a workspace. The second value lists
// paths the first commit left out, and is empty when a repository was already there.
Result<std::pair<ProjectView, std::vector<std::string>>, CoreError> start_project(Engine& engine,
                                                                                 std::string_view path,
                                                                                 std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const std::string trimmed, full_path(path));
  const fs::path folder(trimmed);
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return err(CoreError::refused(fmt::format("{} is not a folder", trimmed)));
  }
  std::vector<std::string> left_out;
  std::optional<cv::git::Repo> repo;
  if (fs::exists(status)) {
    // A failed open is not reported: it leaves repo empty, which leads to creating one below.
    if (auto open = cv::git::Repo::open(folder)) repo = std::move(open).value();
  }
  if (!repo) {
    // A folder outside git, or none yet: a repository of its own whose
    // first commit holds what a snapshot would, and says which it was.
    fs::path last = folder.lexically_normal();
    if (last.filename().empty()) last = last.parent_path();  // "/srv/tool/" is named "tool"
    const std::string name = last.filename().string();
    // Uses the status read before init_repository, so it tells what was there at the start: "tool
    // as it was before its first stream" for an existing folder, "Start tool" for a missing one.
    const std::string message = fs::exists(status) ? fmt::format("{} as it was before its first stream", name)
                                                   : fmt::format("Start {}", name);
    CV_TRY_ASSIGN(auto made, or_git(cv::git::snapshot::init_repository(folder, message, engine.author,
                                                                       cv::git::SnapshotOptions::defaults())));
    repo = std::move(made.first);
    left_out.reserve(made.second.size());
    for (auto& skipped : made.second) left_out.push_back(std::move(skipped.path));
  }
  CV_TRY_ASSIGN(auto identity, or_git(repo->identity()));
  const core::FolderProject project = folder_project(*repo, std::move(identity));
  CV_TRY_ASSIGN(ProjectView view, register_workspace(engine, project, path, now_ms));
  return std::pair{std::move(view), std::move(left_out)};
}

Result<FolderStart, CoreError> start_stream_in_folder(Engine& engine, std::string_view path, std::string_view title,
                                                      const std::optional<std::string>& branch,
                                                      std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto started, start_project(engine, path, now_ms));
  // Opens only after start_project, which has created the repository if there was none.
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::string(core::trim_white_space(path)))));
  const std::string top = repo.root.string();
  std::string_view wanted = branch ? core::trim_white_space(*branch) : std::string_view{};
  if (!wanted.empty()) {
    CV_TRY_ASSIGN(auto target, or_git(track::target_of(repo)));
    // Branches from the remote's default, such as "origin/main". A repository without one, like
    // one just created, starts from "main".
    track::NewBranch made{std::string(wanted), target.value_or("main")};
    CV_TRY_ASSIGN(auto summary, track::start_stream(engine, top, title, made, now_ms));
    return FolderStart{std::move(summary), std::move(started.second)};
  }
  // Inserted bare, without folder, project or remote, so the project test in adopt lets it through
  // and adopt fills these in.
  CV_TRY_ASSIGN(auto fresh, engine.insert_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms));
  CV_TRY_ASSIGN(auto summary, checkout::adopt(engine, fresh.id, top, now_ms));
  return FolderStart{std::move(summary), std::move(started.second)};
}

}  // namespace projects
}  // namespace cv::desktop
