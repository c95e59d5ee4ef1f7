// The commands that start a stream where work happens: start_stream (in the
// open checkout, on its branch, a new branch or later), start_stream_in_folder
// (any folder, made a project when it is not under git) and
// start_stream_in_checkout (a checkout still to be made), and new_stream_from
// (a stream continuing another with a handoff summary, through the agent
// engine's summarizer). The folder starts wake the watch worker after
// success. Registered at start when the engine is part of the build.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_start_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
