// The commands that change a stream as a whole or take it off this
// computer: rename_stream, move_stream, set_hidden, stream_removal and
// remove_stream; and forget_workspace, forget_project of the registry.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_stream_edit_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
