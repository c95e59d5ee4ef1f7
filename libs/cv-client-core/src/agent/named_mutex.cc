#include "cv/core/agent/named_mutex.h"

#include <stdexcept>
#include <string>

namespace cv::core::agent {

NamedMutex::Guard::Guard(NamedMutex& m)
    : m_(m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {
  if (m_.poisoned_.load()) {
    lock_.unlock();
    // Ends this thread through its launcher, which writes the crash log.
    throw std::runtime_error(std::string(m_.name_));
  }
}

NamedMutex::Guard::~Guard() {
  if (std::uncaught_exceptions() > unwinding_) m_.poisoned_.store(true);
}

}  // namespace cv::core::agent
