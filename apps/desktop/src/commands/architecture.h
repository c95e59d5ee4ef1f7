// The architecture commands of a stream's scope and of a checkout at its
// committed HEAD: the module view, the code view, the inside of one module
// and the text of one file. They run on the blocking pool: the readings run
// git and parse source files; the engine lock is held only to build the
// query or check the folder.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_architecture_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
