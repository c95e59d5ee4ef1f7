// The summaries a stream has recorded, as the "summaries" thread reads them
// to know which targets still need one: every decodable Annotation, a later
// one of the same target replacing an earlier one. Pure reads; call with the
// "engine lock" held when reading through the Engine.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::summarizer {

// target -> summary text; annotations whose payload is missing or does not
// decode are passed over.
std::map<std::string, std::string> turn_summaries(const log::Stream& stream);
// The same for the stream named by `stream`; UnknownStream when there is none.
Result<std::map<std::string, std::string>, CoreError> turn_summaries(const Engine& engine, std::string_view stream);

}  // namespace cv::core::summarizer
