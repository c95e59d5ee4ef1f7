// The build's pack address (CV_PACK_INDEX) in a file of its own: a file
// with definitions of its own compiles apart from its folder's batch, and
// this one is small.
#include <cstdlib>

#include "commands/packs.h"

namespace cv::desktop {

std::string pack_base() {
  if (const char* set = std::getenv("CORVANE_PACK_INDEX"); set && *set) return set;
  return CV_PACK_INDEX;
}

}  // namespace cv::desktop
