#include "cv/git/parallel.h"

namespace cv::git::parallel {

namespace {
thread_local bool t_low_priority = false;
}

bool low_priority() { return t_low_priority; }
void set_low_priority(bool marked) { t_low_priority = marked; }

size_t processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

size_t thread_count(size_t limit, size_t items, size_t processors, bool marked) {
  size_t p = marked ? std::max<size_t>(processors / 2, 1) : processors;
  return std::min({limit, p, items});
}

}  // namespace cv::git::parallel
