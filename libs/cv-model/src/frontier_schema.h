// The CursorEntry schema, shared by every record that holds a frontier.
#pragma once

#include "cv/model/turn_records.h"
#include "record_codec.h"

namespace cv::model::detail {

CV_MODEL_SCHEMA(CursorEntry, req("device", &CursorEntry::device), req("seq", &CursorEntry::seq));

}  // namespace cv::model::detail
