#include "commands/review.h"

#include "commands/command_frame.h"
#include "cv/core/account/account.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/checks/hand_runs.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/verdicts.h"
#include "cv/core/sync/pass.h"
#include "frame/clock.h"
#include "records/review.h"
#include "workers/checks.h"

namespace cv::desktop {
namespace {

// Invites and uninvites a stream's reviewers on the team server, after one
// sync pass has put the stream there; somebody invited puts it up for
// review too. The access change stays made when that last step fails. The
// streams the pass changed go to `changed`: the sync thread's next pass
// finds their new events held already and would tell no page of them.
Result<void, std::string> set_reviewers_blocking(EngineHold& hold, const std::string& stream,
                                                 core::account::AccessChange change,
                                                 std::vector<std::string>& changed) {
  const core::account::AccountAccess access{*hold.engine, *hold.lock};
  // The server refusing another stream in the pass is that stream's to tell
  // (the sync status does), not this one's: this stream goes up on its own
  // then, and only its own refusal stops the change. A server out of reach
  // is not waited for twice.
  if (auto synced = core::sync_pass::sync_now(access); synced) {
    changed = std::move(synced->changed);
  } else {
    if (synced.error().kind == sync::SyncError::Kind::Unreachable) return err(synced.error().to_string());
    if (auto own = core::sync_pass::share_stream(access, stream); !own) return err(own.error().to_string());
  }
  const bool invited = !change.invite.empty();
  if (auto set = core::account::set_access(access, stream, change); !set) return err(set.error().to_string());
  if (!invited) return Ok{};
  auto engine = hold.locked();
  if (auto asked = core::review::put_up_for_review(*engine, stream, wall_now_ms()); !asked)
    return err(asked.error().text());
  return Ok{};
}

}  // namespace

void register_review_commands(Dispatcher& d) {
  d.add_future("review_status", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto engine = hold->locked();
    auto st = core::review::review_status(*engine, stream, wall_now_ms());
    if (!st) return err(st.error().text());
    core::checks::show_hand_runs(*engine, stream, *st);
    return to_json(*st);
  });

  d.add_future("review_stream", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string verdict, args.get<std::string>("verdict"));
    CV_TRY_ASSIGN(std::optional<std::string> note, args.get_optional<std::string>("note"));
    // The head the page showed the reviewer, when it says.
    CV_TRY_ASSIGN(std::optional<std::string> head, args.get_optional<std::string>("head"));
    auto st = [&] {
      auto engine = hold->locked();
      std::optional<std::string_view> said, seen;
      if (note) said = *note;
      if (head) seen = *head;
      return core::review::review_stream(*engine, stream, verdict, said, wall_now_ms(), seen);
    }();
    if (!st) return err(st.error().text());
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    return to_json(*st);
  });

  d.add_blocking("set_reviewers", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    core::account::AccessChange change;
    CV_TRY_ASSIGN(change.invite, args.get<std::vector<std::string>>("invite"));
    CV_TRY_ASSIGN(change.uninvite, args.get<std::vector<std::string>>("uninvite"));
    std::vector<std::string> changed;
    auto set = set_reviewers_blocking(*hold, stream, std::move(change), changed);
    if (ctx.state && ctx.state->events)
      for (const auto& other : changed)
        if (other != stream) ctx.state->events->stream_changed(other);
    if (!set.ok()) return err(std::move(set).error());
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    return Json(nullptr);
  });

  d.add_future("run_check", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY(agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string check, args.get<std::string>("check"));
    CV_TRY_ASSIGN(std::optional<std::string> text, args.get_optional<std::string>("allow"));
    // The content the question showed, so that a yes covers only what it saw.
    CV_TRY_ASSIGN(std::optional<std::string> content, args.get_optional<std::string>("allowOn"));
    std::optional<core::checks::Allow> allow;
    if (text) allow = core::checks::Allow{*text, content};
    auto job = [&] {
      auto engine = hold->locked();
      return core::review::run_check(*engine, stream, check);
    }();
    if (!job) return err(job.error().text());
    // Judged as the checks thread judges it: only a check that needs the
    // agent goes to it.
    auto shared = checks_shared(*hold, ctx.state->agents, ctx.state->events);
    if (auto started = core::checks::run_by_hand(shared, stream, std::move(*job), allow, &start_check_run); !started)
      return err(started.error().text());
    return Json(nullptr);
  });

  // What Run now would run of the check's own, and where it comes from; git
  // looks up the commit, so off the future pool.
  d.add_blocking("check_command", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string check, args.get<std::string>("check"));
    auto q = core::checks::command_question(*hold->engine, *hold->lock, stream, check);
    if (!q) return err(q.error().text());
    if (!*q) return Json(nullptr);
    return to_json(**q);
  });

  d.add_future("personal_policy", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto found = [&] {
      auto engine = hold->locked();
      return core::personal::personal_policy(*engine, stream);
    }();
    if (!found) return err(found.error().text());
    if (!*found) return Json(nullptr);
    return to_json(**found);
  });

  d.add_future("remove_personal_policy", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto removed = [&] {
      auto engine = hold->locked();
      return core::personal::remove_personal_policy(*engine, stream);
    }();
    if (!removed) return err(removed.error().text());
    wake_worker(ctx, &AppEvents::watch);
    return Json(nullptr);
  });
}

}  // namespace cv::desktop
