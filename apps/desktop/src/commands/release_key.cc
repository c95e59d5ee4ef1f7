// The publisher's release key, compiled into each program on its own: the
// program a user runs carries the build's key (or none), and only the test
// programs carry a throw-away one whose secret half lies in the build folder.
#include <cctype>

#include "commands/account.h"

namespace cv::desktop {

std::optional<std::string> release_key() {
  std::string key = CV_RELEASE_KEY;
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace cv::desktop
