// A share preview's findings written as the interface's ShareFinding: event,
// kind, what and sample, in that order. Pure; any thread.
#pragma once

#include <vector>

#include "cv/core/features/redact.h"
#include "records/write.h"

namespace cv::desktop {

inline Json to_json(const core::redact::SecretFinding& f) {
  Json j = Json::object();
  j["event"] = f.event;
  j["kind"] = f.kind;
  j["what"] = f.what;
  j["sample"] = f.sample;
  return j;
}

inline Json to_json(const std::vector<core::redact::SecretFinding>& list) {
  return list_of(list, [](const core::redact::SecretFinding& f) { return to_json(f); });
}

}  // namespace cv::desktop
