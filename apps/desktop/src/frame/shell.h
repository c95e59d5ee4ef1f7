// The Linux shell behind the application handle: events go to every page
// connected to the UI server, notices to libnotify (a click opens the
// notice's stream in the page and raises the window), the folder dialog to the
// window when one shows (none in serve mode), restart re-executes the program
// with the same token. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "frame/app_handle.h"
#include "frame/desktop_notices.h"
#include "frame/dispatcher.h"
#include "frame/ui_server.h"

namespace cv::desktop {

class Shell : public AppHandle {
 public:
  explicit Shell(std::string token);
  // The server the events go to; events before it is set are dropped.
  void set_server(UiServer* server) { server_.store(server); }
  const std::string& token() const { return token_; }

  void emit(std::string_view event, const Json& payload) override;
  Result<void, std::string> notify(const std::string& title, const std::string& body,
                                   const std::optional<std::string>& stream, bool keep) override;
  void clear_notices(const std::string& stream) override;
  bool can_notify() override;
  void choose_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override;
  [[noreturn]] void restart() override;

 private:
  std::string token_;
  std::atomic<UiServer*> server_{nullptr};
  DesktopNotices notices_;
};

// The shell's handling of one call from the page: the folder dialog
// ("dialog_open") is the shell's own, every other name goes to the
// dispatcher, and a name it does not know gets the not-found reply.
UiServer::CallHandler shell_calls(const Dispatcher& dispatcher, std::shared_ptr<AppHandle> app);

}  // namespace cv::desktop
