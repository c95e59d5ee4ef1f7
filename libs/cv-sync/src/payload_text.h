// The text of each searchable payload kind as recorded, untrimmed; shared by
// the index rows and the commit history's search. Internal to cv-sync.
#pragma once

#include <optional>
#include <string>

#include "cv/model/bytes.h"
#include "cv/model/kind.h"

namespace cv::search {

// Absent for kinds without text and for payloads that do not decode.
std::optional<std::string> raw_payload_text(const model::Kind& kind, model::ByteView payload);

}  // namespace cv::search
