// The application handle that the event sink and the commands reach the shell
// through: event emission to every connected page, desktop notices, the
// folder dialog, the package version and restart. The shell (serve or window
// mode) implements it. Every operation is safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"

namespace cv::desktop {

using Json = nlohmann::ordered_json;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends {"event": name, "payload": payload} to every connected page, after
  // everything already sent to it. A failure to send is dropped.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Shows a desktop notice that opens `stream` when clicked and stays on
  // screen while `keep`; the error is the notification facility's text.
  virtual Result<void, std::string> notify(const std::string& title, const std::string& body,
                                           const std::optional<std::string>& stream, bool keep) = 0;
  // Closes the desktop notices still shown for the stream.
  virtual void clear_notices(const std::string& stream) = 0;
  // Whether notify would put a notice on the desktop now: a program serving
  // its page where no notification service runs leaves notices to the page.
  virtual bool can_notify() { return false; }
  // Asks for a folder with the native dialog; `done` gets the path, or none
  // when cancelled or when there is no window.
  virtual void choose_folder(const std::string& title,
                             std::function<void(std::optional<std::string>)> done) = 0;
  // Ends this process and starts the program again; does not return.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace cv::desktop
