// The desktop program's whole run, declared apart from the rest of its start
// (frame/startup.h) so that main compiles without the program's headers.
#pragma once

namespace cv::desktop {

// Runs the whole program; returns its exit status when the window closes or
// serve mode is asked to stop.
int run_app(int argc, char** argv);

}  // namespace cv::desktop
