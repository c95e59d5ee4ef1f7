// Small helpers of the result records' writers: an optional value as itself
// or null, and a list as an array of its elements' records. Pure.
#pragma once

#include <optional>
#include <vector>

#include "frame/app_handle.h"
#include "cv/platform/json_null.h"

namespace cv::desktop {

template <class T>
Json or_null(const std::optional<T>& v) {
  return platform::or_null<Json>(v);
}

// `write` is the element's writer (found by the caller's to_json overloads).
template <class T, class Write>
Json list_of(const std::vector<T>& items, Write write) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

}  // namespace cv::desktop
