#include "cv/git/parallel.h"

#include <sched.h>

namespace cv::git::parallel {

namespace {
thread_local bool t_low_priority = false;
}

bool low_priority() { return t_low_priority; }
void set_low_priority(bool marked) { t_low_priority = marked; }

// The processors the process may run on: a process limited to some of the
// machine's (taskset, a container's cpuset) gets no more threads than those.
size_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

size_t thread_count(size_t limit, size_t items, size_t processors, bool marked) {
  size_t p = marked ? std::max<size_t>(processors / 2, 1) : processors;
  return std::min({limit, p, items});
}

}  // namespace cv::git::parallel
