// An optional value written as itself or as JSON null: the one helper of the
// result-record writers of every library (the agent catalog's wire records,
// the desktop's command results). J is the writer's JSON type. Pure.
#pragma once

#include <optional>
#include <utility>

namespace cv::platform {

template <class J, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// The same for a value given away: a text is moved into the JSON, not copied.
template <class J, class T>
J or_null(std::optional<T>&& v) {
  return v ? J(std::move(*v)) : J(nullptr);
}

}  // namespace cv::platform
