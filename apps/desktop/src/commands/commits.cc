/*
 * Registers commands that ask git about commits and answer with JSON. The check of git itself and
 * the two single commit lookups work without the engine; the branch commands pass the engine and
 * its lock to the service without locking here. A lookup that finds no commit is a normal answer,
 * kept apart from a failure.
 */
#include "commands/commits.h"

#include "commands/command_frame.h"
#include "cv/core/tracking/commit_lists.h"
#include "cv/git/version.h"
#include "records/commits.h"
#include "records/write.h"

namespace cv::desktop {
namespace {

// No commit becomes null, so the page can tell it from a git failure, which arrives as an error
// text.
Json detail_or_null(const std::optional<core::git::CommitDetail>& d) { return d ? to_json(*d) : Json(nullptr); }

}  // namespace

void register_commit_commands(Dispatcher& d) {
  d.add_blocking("git_check", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    // Filled by position: the first three start empty and the last is the required version, which
    // is thus reported whether or not the check succeeds.
    GitCheck check{{}, {}, {}, cv::git::required_version_text()};
    auto version = cv::git::check_version();
    if (version) {
      check.version = *version;
    } else {
      // Only TooOld gives "old"; every other failure is reported as "missing", with its own
      // message in detail. The command itself still succeeds, so the page gets a record and not an
      // error.
      check.problem = version.error().as<cv::git::GitError::TooOld>() ? "old" : "missing";
      check.detail = version.error().message();
    }
    return to_json(check);
  });

  d.add_blocking("git_last_commit", [](const CommandContext&, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    auto found = core::git::last_commit(workspace);
    if (!found) return err(found.error().text());
    return detail_or_null(*found);
  });

  d.add_blocking("git_commit_view", [](const CommandContext&, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string commit, args.get<std::string>("commit"));
    auto found = core::git::history_at(workspace, commit);
    if (!found) return err(found.error().text());
    return detail_or_null(*found);
  });

  d.add_blocking("git_other_branch", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string branch, args.get<std::string>("branch"));
    auto found = core::git::other_branch(*hold->engine, *hold->lock, workspace, branch);
    if (!found) return err(found.error().text());
    return to_json(*found);
  });

  d.add_blocking("branch_commits", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // The target may be left out; its absence is passed on to the service and not refused here.
    CV_TRY_ASSIGN(auto target, args.get_optional<std::string>("target"));
    auto found = core::git::branch_commits(*hold->engine, *hold->lock, workspace, target);
    if (!found) return err(found.error().text());
    return to_json(*found);
  });
}

}  // namespace cv::desktop
