// Where the desktop program keeps its files: the relay module's rule, which
// the console bridge applies too (CORVANE_DATA_DIR, else the XDG data home
// joined with the application id, the former id's folder moved over once
// at start).
#pragma once

#include "cv/core/relay/files.h"

namespace cv::desktop {

using core::relay::create_private_dir;
using core::relay::data_dir;
using core::relay::kAppId;
using core::relay::kLegacyAppId;
using core::relay::move_legacy_data;
using core::relay::user_data_base;

}  // namespace cv::desktop
