/*
 * Remembers up to two distinct digests per workspace under a lock, until one take hands them over
 * and forgets them.
 */
#include "cv/core/tracking/checkout_reads.h"

#include <algorithm>

namespace cv::core::track {

void CheckoutReads::note(const std::string& workspace, const std::string& digest) {
  platform::NamedMutex::Guard held(lock_);
  auto& digests = noted_[workspace];
  // A repeated digest is ignored, and so is a third distinct one.
  if (digests.size() < 2 && std::find(digests.begin(), digests.end(), digest) == digests.end())
    digests.push_back(digest);
}

std::vector<std::string> CheckoutReads::take(const std::string& workspace) {
  platform::NamedMutex::Guard held(lock_);
  auto found = noted_.find(workspace);
  if (found == noted_.end()) return {};
  auto out = std::move(found->second);
  noted_.erase(found);
  return out;
}

}  // namespace cv::core::track
