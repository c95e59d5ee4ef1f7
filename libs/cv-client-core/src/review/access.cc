#include "cv/core/review/access.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace cv::core::review {

namespace {

std::string access_key(std::string_view stream) { return "access:" + std::string(stream); }

std::string access_text(const StreamAccess& a) {
  return nlohmann::ordered_json{{"visibility", a.visibility}, {"members", a.members}}.dump();
}

}  // namespace

bool StreamAccess::shares_with(std::string_view handle) const {
  return visibility == "team" || std::find(members.begin(), members.end(), handle) != members.end();
}

Result<std::optional<StreamAccess>, CoreError> stream_access(const store::Store& store, std::string_view stream) {
  auto stored = store.meta_get(access_key(stream));
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return std::optional<StreamAccess>();
  auto j = nlohmann::json::parse(**stored, nullptr, false);
  if (!j.is_object() || !j.contains("visibility") || !j["visibility"].is_string() || !j.contains("members") ||
      !j["members"].is_array())
    return std::optional<StreamAccess>();
  StreamAccess a{j["visibility"].get<std::string>(), {}};
  for (const auto& m : j["members"])
    if (m.is_string()) a.members.push_back(m.get<std::string>());
  return std::optional<StreamAccess>(std::move(a));
}

Result<void, CoreError> set_stream_access(store::Store& store, std::string_view stream, const StreamAccess& access) {
  CV_TRY_ASSIGN(auto now, stream_access(store, stream));
  if (now == access) return Ok{};
  const std::string text = access_text(access);
  if (auto r = store.meta_set(access_key(stream), std::string_view(text)); !r) return err(CoreError(std::move(r).error()));
  return Ok{};
}

}  // namespace cv::core::review
