// Getting a followed stream's project onto this computer: a clone made for
// it, or a checkout that is already here, attached as a workspace of its
// project. The engine lock is never held across a clone or a branch switch.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/id_text.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/core/sync/mirror.h"
#include "cv/git/repo.h"
#include "git_support.h"

namespace cv::core::checkout {

namespace fs = std::filesystem;
using project_support::or_git;

namespace {

// The stream's snapshot refs from the team server's mirror. A failure here is
// never reported: the checkout is taken up all the same, and the refs come
// with a later fetch.
void fetch_snapshots(EngineAccess access, std::string_view stream) {
  (void)sync_pass::fetch_snapshots({access.engine, access.lock}, stream);
}

}  // namespace

Result<std::string, CoreError> attach(Engine& engine, std::string_view stream, std::string_view folder) {
  CV_TRY_ASSIGN(model::StreamMeta meta, engine.stream_meta(stream));
  CV_TRY_ASSIGN(FolderProject found, projects::project_of(engine, folder));
  if (meta.project && *meta.project != found.project_id) {
    return err(CoreError::foreign_checkout(found.top_level));
  }
  CV_TRY(projects::register_workspace(engine, found, folder, agent::now_ms()));
  return found.top_level;
}

Result<std::string, CoreError> use_checkout(EngineAccess access, std::string_view stream, std::string_view folder) {
  std::string root;
  {
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(root, attach(access.engine, stream, folder));
  }
  fetch_snapshots(access, stream);
  return root;
}

Result<ProjectFetched, CoreError> fetch_stream(EngineAccess access, std::string_view stream, std::string_view url,
                                               std::string_view dest, bool submodules, bool checkout_branch,
                                               const Progress& progress) {
  const std::string dest_text(trim_white_space(dest));
  const fs::path destination(dest_text);
  if (folder_taken(destination)) {
    return err(CoreError::refused(fmt::format("{} is not empty; pick another folder", dest_text)));
  }
  if (destination.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
      return err(CoreError::refused(
          fmt::format("cannot create {}: {}", destination.parent_path().string(), ec.message())));
    }
  }
  std::optional<std::string> branch;
  {
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(model::StreamMeta meta, access.engine.stream_meta(stream));
    branch = std::move(meta.branch);
  }

  progress(fmt::format("Cloning {}", url));
  auto cloned = cv::git::Repo::clone(trim_white_space(url), destination, submodules, progress);
  if (!cloned) return err(CoreError::refused("the clone did not work: " + cloned.error().message()));

  ProjectFetched out;
  {
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(out.root, attach(access.engine, stream, cloned->root.string()));
  }
  if (checkout_branch && branch) {
    auto remote = cloned->rev_parse_verify("refs/remotes/origin/" + *branch);
    if (remote && *remote) {
      progress(fmt::format("Checking out {}", *branch));
      CV_TRY(or_git(cloned->switch_branch("origin/" + *branch, std::nullopt)));
      out.branch = branch;
    }
  }
  progress("Fetching the stream's changes");
  fetch_snapshots(access, stream);
  return out;
}

}  // namespace cv::core::checkout
