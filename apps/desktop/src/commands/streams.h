// The commands over the stream list and a stream's timeline (list_streams,
// stream_events, stream_page), stream creation (create_stream) and chat
// (post_chat). Each takes the engine lock for one service call; results are
// written after it is released. Registering them registers the stream start
// and request commands too. Registered at start when the engine is part of
// the build.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_stream_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
