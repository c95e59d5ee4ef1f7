#include "cv/platform/allocator.h"

#include <malloc.h>

namespace cv::platform {
namespace {

// Blocks this large come from the system and go back to it when freed. By
// default the allocator raises this bound to the largest block freed so
// far, and after one large answer (a page of comments with long words) it
// keeps every later one's copies in its heaps for as long as the program
// runs.
constexpr int kSystemBlockBytes = 1 << 20;

// A heap that grows takes this much more from the system at once (touched
// only when used). By default it grew by little more than each request, and
// a reading's threads, growing their heaps together, waited on the lock of
// the process's memory map at every step.
constexpr int kGrowthBytes = 16 << 20;

}  // namespace

void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, kSystemBlockBytes);
  mallopt(M_TOP_PAD, kGrowthBytes);
}

}  // namespace cv::platform
