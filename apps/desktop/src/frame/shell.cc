/*
 * Takes the page's calls and carries the program's events, notices and dialogs outward.
 * shell_calls sees each call first and passes on to the dispatcher what is not the folder dialog;
 * Shell hands its work to the UI server, the notices and the window.
 */
#include "frame/shell.h"

#include "frame/restart.h"
#include "frame/window.h"

namespace cv::desktop {

inline constexpr const char* kFolderDialogTitle = "Open a git checkout";

Shell::Shell(std::string token)
    : token_(std::move(token)),
      notices_(libnotify_sink(), [this](const std::optional<std::string>& stream) {
        // A notice without a stream only raises the window.
        if (stream) emit("open-stream", Json{{"stream", *stream}});
        window::present();
      }) {}

void Shell::emit(std::string_view event, const Json& payload) {
  // Loaded once, so the test and the call see the same pointer; the shell does not own the server.
  if (UiServer* s = server_.load()) s->emit(event, payload);
}

Result<void, std::string> Shell::notify(const std::string& title, const std::string& body,
                                        const std::optional<std::string>& stream, bool keep) {
  return notices_.show(title, body, stream, keep);
}

void Shell::clear_notices(const std::string& stream) { notices_.clear(stream); }

bool Shell::can_notify() { return notices_.available(); }

void Shell::choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  if (!window::showing()) {
    // Runs done before returning, on the caller's thread.
    done(std::nullopt);
    return;
  }
  window::choose_folder(title, std::move(done));
}

void Shell::restart() { restart_process(token_); }

UiServer::CallHandler shell_calls(const Dispatcher& dispatcher, std::shared_ptr<AppHandle> app) {
  // The dispatcher is held by reference and must outlive the handler.
  return [&dispatcher, app](const std::string& cmd, Json args, Responder reply) {
    if (cmd == "dialog_open") {
      std::string title = kFolderDialogTitle;
      if (auto t = args.find("title"); t != args.end() && t->is_string()) title = t->get<std::string>();
      app->choose_folder(title, [reply](std::optional<std::string> path) {
        // No path is a successful null reply, not an error.
        reply.ok(path ? Json(*path) : Json(nullptr));
      });
      return;
    }
    if (!dispatcher.invoke(cmd, std::move(args), reply)) reply.error(unknown_command_text(cmd));
  };
}

}  // namespace cv::desktop
