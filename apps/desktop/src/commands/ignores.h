// The ignore-rule commands of the Git page: new_files, ignore_preview and
// add_ignores (each on a blocking worker, only in a checkout this computer
// knows), and clipboard_files, which has nothing to answer here.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_ignore_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
