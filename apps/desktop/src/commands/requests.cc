#include "commands/requests.h"

#include <algorithm>
#include <random>

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "records/shown.h"

namespace cv::desktop {

namespace ca = core::agent;

namespace requests {
namespace {

using core::CoreError;
namespace mk = model;

// A random UUID version 4 in its hyphenated lower-case form.
std::string new_request_id() {
  static thread_local std::random_device device;
  mk::Uuid u{};
  for (std::size_t i = 0; i < u.size(); i += 4) {
    const auto word = device();
    for (std::size_t j = 0; j < 4; ++j) u[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return mk::uuid_text(u);
}

Result<core::EventView, CoreError> seal_request(core::Engine& engine, std::string_view stream,
                                                const mk::AgentRequest& request, std::uint64_t now_ms) {
  return engine.seal(stream, request, mk::TxnId::from_bytes(id::new_v7()), now_ms);
}

}  // namespace

Result<core::EventView, CoreError> post_request(core::Engine& engine, std::string_view stream, std::string_view intent,
                                                std::string_view text, std::uint64_t now_ms) {
  std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return err(CoreError::empty_message());
  mk::AgentRequest request;
  request.request_id = new_request_id();
  request.op = "ask";
  request.intent = intent == "feedback" ? "feedback" : "question";
  request.text = std::string(trimmed);
  return seal_request(engine, stream, request, now_ms);
}

Result<void, CoreError> decline_request(core::Engine& engine, std::string_view stream, std::string_view request,
                                        std::uint64_t now_ms) {
  CV_TRY_ASSIGN(bool own, engine.is_author(stream));
  if (!own) return err(CoreError::not_author());
  mk::AgentRequest decline;
  decline.request_id = std::string(request);
  decline.op = "decline";
  CV_TRY(seal_request(engine, stream, decline, now_ms));
  return Ok{};
}

}  // namespace requests

void register_request_commands(Dispatcher& d) {
  d.add_future("post_request", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string intent, args.get<std::string>("intent"));
    CV_TRY_ASSIGN(std::string text, args.get<std::string>("text"));
    auto sealed = [&] {
      auto engine = hold->locked();
      return requests::post_request(*engine, stream, intent, text, wall_now_ms());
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

  d.add_future("decline_request", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string request, args.get<std::string>("request"));
    auto declined = [&] {
      auto engine = hold->locked();
      return requests::decline_request(*engine, stream, request, wall_now_ms());
    }();
    wake_worker(ctx, &AppEvents::sync);
    if (!declined) return err(declined.error().text());
    return Json(nullptr);
  });
}

}  // namespace cv::desktop
