// The architecture commands of a checkout: its module view, code view, the
// inside of one module and the text of one file, all read at its committed
// HEAD. They run on the blocking pool: the readings run git and parse
// source files; the engine lock is held only to check the folder.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_architecture_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
