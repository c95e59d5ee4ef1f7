#include "cv/platform/named_mutex.h"

#include <stdexcept>

namespace cv::platform {

NamedMutex::Guard::Guard(NamedMutex& m) : m_(&m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {
  if (m.poisoned_.load()) {
    lock_.unlock();
    m_ = nullptr;
    m.on_poisoned_(m.name_);
    // An owner's handler that returns still must not hand out the lock.
    throw_poisoned(m.name_);
  }
}

void NamedMutex::throw_poisoned(std::string_view name) { throw std::runtime_error(std::string(name)); }

}  // namespace cv::platform
