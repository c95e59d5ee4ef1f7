/*
 * Turns page requests that change or read a checkout through git into core calls, and their
 * results into Json or one error text. A handler reads its arguments, and each CV_TRY step can end
 * the call there with its own refusal, so the order of those steps decides which refusal the user
 * sees. Handlers that write stream records hold the engine lock through the core call. Those that
 * push or sync take it briefly, to read paths before git runs or to store the push note
 * afterwards.
 */
#include "commands/git_page.h"

#include <fmt/format.h>

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/tracking/branch_actions.h"
#include "cv/git/runner.h"
#include "records/git_page.h"
#include "records/write.h"

namespace cv::desktop {
namespace {

namespace cg = core::git;

// The busy guard's text of a commit while the agent works.
constexpr std::string_view kBusyCommit = "the agent is working on this stream; commit when the turn has finished";

// With a stream named, a stream whose agent is in a turn or running its
// checks refuses the command with `text`. Asked before any engine lock is
// taken and before any worker starts, so a refusal changes nothing.
Result<void, std::string> refuse_when_busy(const CommandContext& ctx, const Args& args,
                                                  const std::optional<std::string>& stream, std::string_view text) {
  // With no stream named there is no agent to ask about, so the command passes without looking up
  // the agent engine. With one named, a failed lookup refuses the command just as a busy agent
  // does.
  if (!stream) return Ok{};
  CV_TRY_ASSIGN(core::agent::AgentEngine * agents, agents_of(ctx, args));
  if (agents->is_busy(*stream)) return err(std::string(text));
  return Ok{};
}



// How a push of the checkout's branch ended, kept for the land plan; git ran
// without the engine lock.
void keep_push_note(EngineHold& hold, const cg::PushNote& note) {
  // An empty branch means the run left no push to remember, so the lock is not taken and the store
  // keeps what it had. Callers can therefore pass a fresh note whatever the action was.
  if (note.branch.empty()) return;
  auto engine = hold.locked();
  cg::keep_push_note(engine->store, note);
}

}  // namespace

// The commands that change a checkout from the Git page are the user's own
// git: they run the repository's hooks and filters (UsersOwnGit).
void register_git_page_commands(Dispatcher& d) {
  d.add_blocking("git_update_submodules", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    // Declared first so that it covers the whole handler, the guards and the git work included,
    // and is destroyed last.
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(auto paths, args.get<std::vector<std::string>>("paths"));
    // Declared after the last check and before the work. A refusal above returns before this
    // object exists and so wakes nothing, while a return below it, failed or not, runs its
    // destructor. Moving it up would wake the watch for calls that did nothing.
    WakeWatch wake(ctx);
    auto lines = core::submodules::bring_in_step(workspace, paths);
    if (!lines) return err(lines.error().text());
    return Json(*lines);
  });

  d.add_blocking("git_rebase", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(std::string onto, args.get<std::string>("onto"));
    WakeWatch wake(ctx);
    auto conflicts = cg::require_clean(workspace, onto);
    if (!conflicts) return err(conflicts.error().message());
    return Json(*conflicts);
  });

  // The stream's submodules are read under the engine lock, git runs without it.
  d.add_blocking("stream_submodule_branches", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The guard from locked() is a temporary that lives until the end of this statement, so the
    // lock is free again before submodule_status runs git. Keeping it in a named variable would
    // hold the engine through that git work.
    auto paths = cg::submodule_branches(*hold->locked(), stream);
    if (!paths) return err(paths.error().text());
    return list_of(cg::submodule_status(workspace, *paths), [](const cg::SubmoduleBranch& b) { return to_json(b); });
  });

  d.add_blocking("git_push_repos", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // As in stream_submodule_branches, the lock lasts for this one statement. The paths are a
    // result of their own, used after it is released for the push.
    auto paths = cg::submodule_branches(*hold->locked(), stream);
    if (!paths) return err(paths.error().text());
    WakeWatch wake(ctx);
    cg::PushNote note;
    auto pushed = cg::push_repos(workspace, *paths, &note);
    // Stored before the result is checked, so whatever push_repos wrote into the note is kept when
    // the push failed as well. Checking the error first would drop the note in just that case.
    keep_push_note(*hold, note);
    if (!pushed) return err(pushed.error().message());
    return Json(*pushed);
  });

  // Git runs without the engine lock.
  d.add_blocking("git_action", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY_ASSIGN(std::string action, args.get<std::string>("action"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    CV_TRY_ASSIGN(auto from, args.get_optional<std::string>("from"));
    // Parsed before the work check, so an action that cannot be parsed is reported as such even
    // while work is running. Whatever the parser objects to, the text names the action and not the
    // branch or from that came with it.
    auto parsed = cg::parse_git_action(action, branch, from);
    if (!parsed) return err(fmt::format("unknown git action {}", action));
    // A fetch and a push leave the checkout's files and branch as they are.
    if (action != "fetch" && action != "push" && action != "force-push") CV_TRY(refuse_while_work(ctx, args, workspace));
    WakeWatch wake(ctx);
    cg::PushNote note;
    auto output = cg::sync_submodules(workspace, *parsed, &note);
    // The engine is looked up only now, and a failed lookup is not an error: the git work is
    // already done, so its output is still answered and just the note is lost. For an action that
    // filled in no branch, keep_push_note returns at once. It runs before the output check so that
    // a failed push keeps its note too.
    if (auto hold = engine_of(ctx, args)) keep_push_note(**hold, note);
    if (!output) return err(output.error().message());
    return Json(*output);
  });

  d.add_blocking("git_change", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(auto change, args.get<cg::GitChange>("change"));
    CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
    CV_TRY(refuse_when_busy(ctx, args, stream, kBusyChange));
    WakeWatch wake(ctx);
    // The guard is declared after wake, so it is destroyed first: the engine lock is already
    // released when the watch is woken. It is held through apply_change, which works on the engine
    // as well as the checkout, so other users of the engine wait until the change is done.
    auto engine = hold->locked();
    auto changed = cg::apply_change(*engine, workspace, change, wall_now_ms());
    if (!changed) return err(changed.error().text());
    return to_json(*changed);
  });

  d.add_future("git_commit", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(std::string message, args.get<std::string>("message"));
    CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
    CV_TRY_ASSIGN(auto paths, args.get_optional<std::vector<std::string>>("paths"));
    // The last refusal before the commit. Arguments are read above it, so a malformed call is
    // reported as malformed even when the agent is busy.
    CV_TRY(refuse_when_busy(ctx, args, stream, kBusyCommit));
    WakeWatch wake(ctx);
    auto engine = hold->locked();
    // Paths and stream go on as optionals, so a call without paths stays distinct from one with an
    // empty list. The time is taken once the lock is held, so waiting for the engine does not make
    // it stale.
    auto made = cg::commit(*engine, workspace, message, paths, stream, wall_now_ms());
    if (!made) return err(made.error().text());
    return Json(*made);
  });

  d.add_blocking("git_commit_repos", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(std::string message, args.get<std::string>("message"));
    CV_TRY_ASSIGN(auto branch, args.get_optional<std::string>("branch"));
    CV_TRY_ASSIGN(auto selections, args.get<std::vector<cg::RepoPaths>>("selections"));
    CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
    // Asked before the engine lock; the worker has done nothing yet.
    CV_TRY(refuse_when_busy(ctx, args, stream, kBusyCommit));
    WakeWatch wake(ctx);
    auto engine = hold->locked();
    auto made = cg::commit_repos(*engine, workspace, message, branch, selections, stream, wall_now_ms());
    if (!made) return err(made.error().text());
    // The answer is a list with one record for each commit made, unlike git_commit, whose answer
    // is a single value.
    return list_of(*made, [](const cg::RepoCommit& c) { return to_json(c); });
  });

  d.add_future("git_amend", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    // The plan is converted from the arguments before the wake is armed and the lock taken, so a
    // plan that does not convert changes nothing.
    CV_TRY_ASSIGN(auto plan, args.get<cg::AmendPlan>("plan"));
    WakeWatch wake(ctx);
    auto engine = hold->locked();
    auto amended = cg::amend(*engine, workspace, plan, wall_now_ms());
    if (!amended) return err(amended.error().text());
    return to_json(*amended);
  });

  d.add_future("git_undo_amend", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    // Both commits are named by the caller: the one the amend made and the one that stood before
    // it. This handler keeps no memory of an earlier amend, so the page has to hold on to the two
    // values.
    CV_TRY_ASSIGN(std::string amended, args.get<std::string>("amended"));
    CV_TRY_ASSIGN(std::string was, args.get<std::string>("was"));
    WakeWatch wake(ctx);
    auto engine = hold->locked();
    auto undone = cg::undo_amend(*engine, workspace, amended, was, wall_now_ms());
    if (!undone) return err(undone.error().text());
    // Success carries no data, so the page gets null, and a failure is told apart by its error
    // text.
    return Json(nullptr);
  });

  d.add_future("git_squash", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    const cv::git::UsersOwnGit own;
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    CV_TRY(refuse_while_work(ctx, args, workspace));
    CV_TRY_ASSIGN(std::string target, args.get<std::string>("target"));
    CV_TRY_ASSIGN(std::string message, args.get<std::string>("message"));
    // Taken after the arguments and the work check, so a call refused there never waits for the
    // engine, and held until the squash has returned.
    auto engine = hold->locked();
    auto made = cg::squash(*engine, workspace, target, message, wall_now_ms());
    if (!made) return err(made.error().text());
    return Json(*made);
  });
}

}  // namespace cv::desktop
