/*
 * Passes a changed stream on to lib::add_changed, and cuts a name after its first slash:
 * "origin/feature/x" gives "feature/x".
 */
#include "cv/core/tracking/watch_records.h"

#include "cv/core/engine.h"

namespace cv::core::track {

void note_changed(std::vector<std::string>& changed, std::string_view stream) { lib::add_changed(changed, stream); }

std::string_view short_branch(std::string_view name) {
  auto slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace cv::core::track
