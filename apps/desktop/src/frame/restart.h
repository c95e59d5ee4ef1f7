// Restarting the program in place: the process image is replaced by a fresh
// start of the same executable with the same arguments; the interface token
// is handed over through a pipe so that an open page keeps working, and the
// data folder's lock stays held through the exec. Call
// remember_arguments() first thing in main; restart from any thread.
#pragma once

#include <optional>
#include <string>

namespace cv::desktop {

void remember_arguments(int argc, char** argv);

// Ends this process and starts the program again, keeping `token`.
[[noreturn]] void restart_process(const std::string& token);

// The token handed over by the run before a restart, once; none otherwise.
std::optional<std::string> take_restart_token();

}  // namespace cv::desktop
