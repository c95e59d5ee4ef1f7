#include "commands/app.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "frame/bridge_path.h"
#include "frame/settings.h"
#include "frame/window.h"

namespace cv::desktop {

bool is_openable_link(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

void register_command_listing(Dispatcher& d) {
  // The table no longer changes once the interface connects: read it once.
  // The page asks for it at once, also while the program is still starting.
  auto names = std::make_shared<std::vector<std::string>>(d.names());
  names->push_back("app_commands");
  std::sort(names->begin(), names->end());
  d.add_sync("app_commands", [names](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json(*names);
  }, Dispatcher::Starting::Answers);
}

void register_app_commands(Dispatcher& d, const AppContext& context) {
  d.add_sync("app_version", [version = context.version](const CommandContext&, const Args&)
                                -> Result<Json, std::string> { return Json(version); }, Dispatcher::Starting::Answers);

  // Start-up finds the bridge program: a call made while the program starts
  // waits for that, instead of answering "none" before it has looked.
  d.add_sync("relay_path_of", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    auto path = bridge_path();
    if (!path) return Json(nullptr);
    // A path that is not valid text is shown with replacement characters.
    return Json::parse(Json(path->string()).dump(-1, ' ', false, Json::error_handler_t::replace));
  });

  // Quick and lock-free: the list was made once, at start.
  d.add_sync("start_notices", [](const CommandContext& ctx, const Args&) -> Result<Json, std::string> {
    Json list = Json::array();
    if (ctx.state)
      for (const auto& text : ctx.state->start_notices) list.push_back(text);
    return list;
  });

  d.add_sync("updated_by", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return snap_name() ? Json("snap") : Json(nullptr);
  }, Dispatcher::Starting::Answers);

  d.add_sync("restart_app", [](const CommandContext& ctx, const Args&) -> Result<Json, std::string> {
    // The process ends here: the call never gets its reply.
    ctx.app->restart();
    return Json(nullptr);
  }, Dispatcher::Starting::Answers);

  d.add_async("show_notice", [](const CommandContext& ctx, const Args& args, Responder reply) {
    auto run = [&]() -> Result<Json, std::string> {
      CV_TRY_ASSIGN(std::string title, args.get<std::string>("title"));
      CV_TRY_ASSIGN(std::string body, args.get<std::string>("body"));
      CV_TRY_ASSIGN(std::optional<std::string> stream, args.get_optional<std::string>("stream"));
      CV_TRY_ASSIGN(bool keep, args.get<bool>("keep"));
      CV_TRY(ctx.app->notify(title, body, stream, keep));
      return Json(nullptr);
    };
    reply.reply(run());
  }, Dispatcher::Starting::Answers);

  // Asks the session bus, so it runs off the UI server's thread.
  d.add_async("can_show_notices", [](const CommandContext& ctx, const Args&, Responder reply) {
    reply.reply(Result<Json, std::string>(Json(ctx.app->can_notify())));
  }, Dispatcher::Starting::Answers);

  d.add_async("clear_notices", [](const CommandContext& ctx, const Args& args, Responder reply) {
    auto stream = args.get<std::string>("stream");
    if (stream) ctx.app->clear_notices(*stream);
    reply.reply(stream ? Result<Json, std::string>(Json(nullptr)) : err(stream.error()));
  }, Dispatcher::Starting::Answers);

  d.add_async("open_url", [](const CommandContext&, const Args& args, Responder reply) {
    auto run = [&]() -> Result<Json, std::string> {
      CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));
      if (!is_openable_link(url)) return err(std::string("only web links open"));
      auto opened = window::open_in_browser(url);
      if (!opened) return err(fmt::format("cannot open {}: {}", url, opened.error()));
      return Json(nullptr);
    };
    reply.reply(run());
  }, Dispatcher::Starting::Answers);
}

}  // namespace cv::desktop
