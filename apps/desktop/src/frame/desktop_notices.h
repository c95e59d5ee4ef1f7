// Desktop notices as the page asks for them: each shown notice opens its
// stream when clicked, stays on screen when kept, and is remembered under its
// stream until the stream is opened, when clearing closes it. The board keeps
// that bookkeeping; a sink (libnotify on Linux, a recorder in tests) puts the
// notices on screen. Every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cv/platform/result.h"

namespace cv::desktop {

struct NoticeText {
  std::string title;
  std::string body;  // plain text; empty for a notice with the title alone
  bool keep = false;  // stays until the user closes it
};

// What the board needs of the desktop's notification service.
class NoticeSink {
 public:
  using Handle = std::uint64_t;
  virtual ~NoticeSink() = default;
  // Puts one notice on screen. `clicked` runs when the user activates it,
  // `gone` once after it left the screen (closed, expired or withdrawn); both
  // on a thread of the sink. The error is the service's own text.
  virtual Result<Handle, std::string> show(const NoticeText& text, std::function<void()> clicked,
                                           std::function<void()> gone) = 0;
  // Withdraws a notice that is still shown; unknown handles are ignored.
  virtual void close(Handle handle) = 0;
  // Whether the desktop has a notification service now (on its session bus),
  // so that show would put a notice on screen.
  virtual bool available() { return true; }
};

// The libnotify sink, under the application name "Corvane", with the
// program's icon and its desktop entry named by the program's id: the body
// goes as escaped markup, a kept notice never expires, and the click is the
// notice's default action. Its main loop runs on a thread of its own, started at the
// first notice; there is one for the process. Without a notification
// service, show answers the service's error and the next call tries again.
std::shared_ptr<NoticeSink> libnotify_sink();

class DesktopNotices {
 public:
  // `open` runs when a notice is clicked, with the stream it was shown for
  // (none for a notice without a stream).
  using Open = std::function<void(const std::optional<std::string>& stream)>;

  DesktopNotices(std::shared_ptr<NoticeSink> sink, Open open);

  Result<void, std::string> show(const std::string& title, const std::string& body,
                                 const std::optional<std::string>& stream, bool keep);
  // Closes every notice still shown for the stream.
  void clear(const std::string& stream);
  // Whether the desktop can show a notice now (the sink's answer).
  bool available() const { return sink_->available(); }
  // How many notices of the stream are still on screen.
  std::size_t shown(const std::string& stream) const;

 private:
  struct Held {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<NoticeSink::Handle>> by_stream;
  };
  std::shared_ptr<NoticeSink> sink_;
  Open open_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

}  // namespace cv::desktop
