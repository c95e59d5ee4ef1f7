// corvane: the desktop program. A window when a display is there, else (and
// with --serve) the same interface served to a browser on the loopback.
#include "frame/startup.h"

int main(int argc, char** argv) { return cv::desktop::run_app(argc, argv); }
