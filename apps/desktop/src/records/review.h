// The review records of the interface's commands: ReviewStatus with its
// nested views, in declaration order, and the personal policy's summary.
// Pure.
#pragma once

#include "cv/core/review/personal_policy.h"
#include "cv/core/review/status_json.h"
#include "frame/app_handle.h"

namespace cv::desktop {

inline Json to_json(const core::review::ReviewStatus& status) { return core::review::direct_json(status); }

inline Json to_json(const core::personal::PersonalPolicy& p) {
  Json j = Json::object();
  j["folder"] = p.folder;
  j["exists"] = p.exists;
  j["skills"] = p.skills;
  j["ignored"] = p.ignored;
  return j;
}

}  // namespace cv::desktop
