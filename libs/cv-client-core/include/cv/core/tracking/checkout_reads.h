// What the pages were given of each checkout between two watch passes: the
// digest (as the watch pass makes it) of every state a read for a page
// found there. A page may read a state the watch never saw, such as a git
// bisect started and reset between two passes; the pass that finds the
// checkout back as it last told it must still tell the pages, or that page
// keeps the state it read. Any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cv/platform/named_mutex.h"

namespace cv::core::track {

class CheckoutReads {
 public:
  // A read of `workspace` (its top folder) gave a page the state of `digest`.
  void note(const std::string& workspace, const std::string& digest);
  // The digests noted for `workspace` since the last take, at most two
  // different ones: two differ, so one differs from any state now.
  std::vector<std::string> take(const std::string& workspace);

 private:
  platform::NamedMutex lock_{"reads lock"};
  std::map<std::string, std::vector<std::string>> noted_;
};

}  // namespace cv::core::track
