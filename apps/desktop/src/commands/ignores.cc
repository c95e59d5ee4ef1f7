/*
 * Answers the Git page's questions about untracked files and ignore patterns, and writes new
 * patterns. A root from the page is first matched against the checkouts the engine knows, and only
 * then does git look at the folder. The engine lock covers that match alone, so listing,
 * previewing and writing run without it.
 */
#include "commands/ignores.h"

#include <filesystem>

#include "commands/command_frame.h"
#include "cv/core/diffs/checkouts.h"
#include "cv/core/tracking/workspace_status.h"
#include "cv/git/repo.h"

namespace cv::desktop {
namespace {

// A folder from the page opens only inside a checkout this computer knows,
// so no other folder's ignore file is read or written.
Result<void, std::string> known_root(const CommandContext& ctx, const Args& args, const std::string& root) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  // The guard is a temporary of the initializer, so the lock is already released when the result
  // is tested and the error text built.
  if (auto known = core::diff::known_checkout(*hold->locked(), root); !known) return err(known.error().text());
  return {};
}

Result<git::Repo, std::string> known_repo(const CommandContext& ctx, const Args& args, const std::string& root) {
  // The check has to come before the open: opening first would read a folder the engine does not
  // know.
  CV_TRY(known_root(ctx, args, root));
  auto repo = git::Repo::open(std::filesystem::path(root));
  if (!repo) return err(repo.error().message());
  return std::move(repo).value();
}

}  // namespace

void register_ignore_commands(Dispatcher& d) {
  d.add_blocking("new_files", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string root, args.get<std::string>("root"));
    CV_TRY_ASSIGN(std::string folder, args.get<std::string>("folder"));
    CV_TRY(known_root(ctx, args, root));
    auto files = core::git::untracked(root, folder);
    if (!files) return err(files.error().message());
    return Json(*files);
  });

  d.add_blocking("ignore_preview", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string root, args.get<std::string>("root"));
    CV_TRY_ASSIGN(auto patterns, args.get<std::vector<std::string>>("patterns"));
    CV_TRY_ASSIGN(auto repo, known_repo(ctx, args, root));
    auto counts = repo.preview_ignore_patterns(patterns);
    if (!counts) return err(counts.error().message());
    Json out = Json::array();
    // Each count goes out as a two-element array, hidden first and tracked second: 12 hidden and 3
    // tracked become [12, 3]. The page reads them by position, so the order must stay.
    for (const auto& [hidden, tracked] : *counts) out.push_back(Json::array({hidden, tracked}));
    return out;
  });

  d.add_blocking("add_ignores", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string root, args.get<std::string>("root"));
    CV_TRY_ASSIGN(auto patterns, args.get<std::vector<std::string>>("patterns"));
    CV_TRY_ASSIGN(bool local, args.get<bool>("local"));
    CV_TRY_ASSIGN(auto repo, known_repo(ctx, args, root));
    // Armed once the repository is open, so an unknown root wakes nothing, while a failed write
    // still does.
    WakeWatch wake(ctx);
    auto file = repo.add_ignore_patterns(patterns, local);
    if (!file) return err(file.error().message());
    return Json(file->string());
  });

  d.add_future("clipboard_files", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json::array();
  });
}

}  // namespace cv::desktop
