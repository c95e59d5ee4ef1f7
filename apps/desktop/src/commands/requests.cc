#include "commands/requests.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/features/requests.h"
#include "records/shown.h"

namespace cv::desktop {

namespace ca = core::agent;

void register_request_commands(Dispatcher& d) {
  d.add_future("post_request", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string intent, args.get<std::string>("intent"));
    CV_TRY_ASSIGN(std::string text, args.get<std::string>("text"));
    auto sealed = [&] {
      auto engine = hold->locked();
      return core::requests::post_request(*engine, stream, intent, text, wall_now_ms());
    }();
    // The sync loop carries the request to the stream's driver.
    wake_worker(ctx, &AppEvents::sync);
    if (!sealed) return err(sealed.error().text());
    return to_json(timeline_event(std::move(sealed).value()));
  });

  // The driver hands a waiting request to the agent. Until the agent engine
  // runs request turns of its own, the turn is an ordinary prompt of the
  // request's text, so the request still reads as waiting afterwards.
  d.add_future("send_request", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string request, args.get<std::string>("request"));
    // The engine runs it as a request turn: the prompt names the request, so
    // it reads as answered afterwards.
    auto sent = agents->send_request(stream, request);
    if (!sent) return err(sent.error().text());
    return Json(nullptr);
  });

  d.add_future("ask_about_comment", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string comment, args.get<std::string>("comment"));
    CV_TRY_ASSIGN(std::string text, args.get<std::string>("text"));
    auto asked = [&] {
      auto engine = hold->locked();
      return core::requests::ask_about_comment(*engine, stream, comment, text, wall_now_ms());
    }();
    if (!asked) return err(asked.error().text());
    // The agent engine hears of the stream's change and picks the request up.
    if (ctx.state && ctx.state->events) ctx.state->events->stream_changed(stream);
    wake_worker(ctx, &AppEvents::sync);
    return Json(nullptr);
  });

  d.add_future("decline_request", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string request, args.get<std::string>("request"));
    auto declined = [&] {
      auto engine = hold->locked();
      return core::requests::decline_request(*engine, stream, request, wall_now_ms());
    }();
    wake_worker(ctx, &AppEvents::sync);
    if (!declined) return err(declined.error().text());
    return Json(nullptr);
  });
}

}  // namespace cv::desktop
