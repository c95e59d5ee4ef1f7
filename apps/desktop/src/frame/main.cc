// corvane: the desktop program. A window when a display is there, else (and
// with --serve) the same interface served to a browser on the loopback.
#include <malloc.h>

#include "frame/run_app.h"

namespace {

// Blocks this large come from the system and go back to it when freed. By
// default the allocator raises this bound to the largest block freed so
// far, and after one large answer (a page of comments with long words) it
// keeps every later one's copies in its heaps for as long as the program
// runs.
constexpr int kSystemBlockBytes = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, kSystemBlockBytes);
  return cv::desktop::run_app(argc, argv);
}
