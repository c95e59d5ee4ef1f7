// The record of what removing a stream meant, as stream_removal and
// remove_stream answer it.
#pragma once

#include "cv/core/features/removal.h"
#include "frame/app_handle.h"

namespace cv::desktop {

inline Json to_json(const core::remove::StreamRemoval& r) {
  Json j = Json::object();
  j["stream"] = r.stream;
  j["onServer"] = r.on_server;
  j["shared"] = r.shared;
  j["unsynced"] = r.unsynced;
  j["withheld"] = r.withheld;
  j["branchGone"] = r.branch_gone;
  return j;
}

}  // namespace cv::desktop
