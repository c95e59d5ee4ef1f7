// An optional value written as itself or as JSON null: the one helper of the
// result-record writers of every library (the agent catalog's wire records,
// the desktop's command results). J is the writer's JSON type. Pure.
#pragma once

#include <optional>

namespace cv::platform {

template <class J, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

}  // namespace cv::platform
