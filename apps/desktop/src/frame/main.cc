// corvane: the desktop program. A window when a display is there, else (and
// with --serve) the same interface served to a browser on the loopback.
#include "cv/platform/allocator.h"
#include "frame/run_app.h"

int main(int argc, char** argv) {
  cv::platform::tune_allocator();
  return cv::desktop::run_app(argc, argv);
}
