// The agent engine's locks are the platform's named, poisoning mutexes: a
// poisoned lock fails the locking thread with the lock's name.
#pragma once

#include "cv/platform/named_mutex.h"

namespace cv::core::agent {

using platform::lock_named;
using platform::NamedMutex;

}  // namespace cv::core::agent
