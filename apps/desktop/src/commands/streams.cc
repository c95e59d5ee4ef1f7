/*
 * Gathers the command groups around streams into one registration and adds the stream list, the
 * timeline, chat and stream creation. The handlers added here read their arguments first, make one
 * engine call with the lock held, and write the JSON once it is free again. post_chat also passes
 * its change on, to the pages if there are app events and otherwise to the sync worker.
 * create_stream is wrapped in changes_lists, so the pages' lists follow it.
 */
#include "commands/streams.h"

#include <string_view>

#include "commands/account.h"
#include "commands/sync.h"
#include "commands/checkout_state.h"
#include "commands/checkouts.h"
#include "commands/comments.h"
#include "commands/architecture.h"
#include "commands/diffs.h"
#include "commands/commits.h"
#include "commands/git_page.h"
#include "commands/ignores.h"
#include "commands/command_frame.h"
#include "commands/packs.h"
#include "commands/requests.h"
#include "commands/share.h"
#include "commands/landing.h"
#include "commands/queue.h"
#include "commands/review.h"
#include "commands/start.h"
#include "commands/status.h"
#include "commands/steps.h"
#include "commands/stream_edits.h"
#include "commands/workspaces.h"
#include "records/args.h"
#include "records/shown.h"
#include "records/summary.h"

namespace cv::desktop {

// The groups share the one dispatcher. A new group of stream commands becomes reachable by a call
// here, beside including its header above.
void register_stream_commands(Dispatcher& d) {
  register_start_commands(d);
  register_request_commands(d);
  register_workspace_commands(d);
  register_checkout_state_commands(d);
  register_status_commands(d);
  register_comment_commands(d);
  register_share_commands(d);
  register_review_commands(d);
  register_landing_commands(d);
  register_queue_commands(d);
  register_commit_commands(d);
  register_git_page_commands(d);
  register_ignore_commands(d);
  register_stream_edit_commands(d);
  register_checkout_commands(d);
  register_diff_commands(d);
#if CV_DESKTOP_WITH_READINGS
  // Registered only in builds that set CV_DESKTOP_WITH_READINGS. The header is included either
  // way, so only this call depends on the setting.
  register_architecture_commands(d);
#endif
  register_step_commands(d);
  register_account_commands(d);
  register_pack_commands(d);
  register_sync_commands(d);

  d.add_future("list_streams", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    // The vector owns its summaries and the guard ends with this statement, so the list can be
    // written below while others use the engine.
    std::vector<core::StreamSummary> list = hold->locked()->list_streams();
    return to_json(list);
  });

  d.add_future("stream_events", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The lock covers this statement only. What Shown holds must therefore stay readable without
    // it, because collect goes through it afterwards.
    Result<core::shown::Shown, core::CoreError> listed = core::shown::stream_events(*hold->locked(), stream);
    if (!listed) return err(listed.error().text());
    // The snapshot is collected and written with the lock released.
    return to_json(timeline_events(core::shown::collect(*listed)));
  });

  d.add_future("stream_page", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The page's query is read before the lock is asked for, so a malformed one fails without
    // making anyone wait. shown_query then turns it into the form the core service takes.
    CV_TRY_ASSIGN(PageQuery query, args.get<PageQuery>("query"));
    Result<core::shown::StreamPage, core::CoreError> page =
        core::shown::stream_page(*hold->locked(), stream, shown_query(query));
    if (!page) return err(page.error().text());
    // The page is written with the lock released.
    return to_json(timeline_page(std::move(page).value()));
  });

  d.add_future("post_chat", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string body, args.get<std::string>("body"));
    // The guard ends with the lambda, so telling the pages and writing the event happen without
    // the lock. The clock is read after the lock is taken; a long wait for it does not give the
    // note an old time.
    Result<core::EventView, core::CoreError> sealed = [&] {
      auto engine = hold->locked();
      return engine->post_chat(stream, body, wall_now_ms());
    }();
    if (!sealed) return err(sealed.error().text());
    // The note is news to the program's other pages, and reaches the team at
    // the next pass, not at the quiet one up to 10 s away.
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    else wake_worker(ctx, &AppEvents::sync);
    // Takes the event out of the result, which must not be read after this line.
    return to_json(timeline_event(std::move(sealed).value()));
  });

  d.add_future("create_stream", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
    CV_TRY_ASSIGN(std::optional<std::string> repo, args.get_optional<std::string>("repo"));
    Result<core::StreamSummary, core::CoreError> made = [&] {
      auto engine = hold->locked();
      // A view into repo, which is declared outside the lambda and so outlives the call. An absent
      // repo leaves folder empty as an optional, which is not the same as a folder named "". Given
      // "/src/app", folder looks at those same characters without a copy.
      std::optional<std::string_view> folder;
      if (repo) folder = *repo;
      return engine->create_stream(title, folder, wall_now_ms());
    }();
    // A failed creation returns here with the error's text.
    if (!made) return err(made.error().text());
    return to_json(*made);
  }));
}

}  // namespace cv::desktop
