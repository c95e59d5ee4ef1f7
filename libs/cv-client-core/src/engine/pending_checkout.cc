/*
 * Stores a checkout's path and optional branch as JSON text and reads it back. The reader also
 * takes a two-element array, path first, and answers nothing when the path is absent or a value
 * has the wrong type.
 */
#include "cv/core/projects/pending_checkout.h"

#include <nlohmann/json.hpp>

namespace cv::core::checkout {

std::string pending_json(const PendingCheckout& pending) {
  nlohmann::ordered_json j;
  j["path"] = pending.path;
  j["branch"] = pending.branch ? nlohmann::ordered_json(*pending.branch) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

std::optional<PendingCheckout> read_pending(std::string_view text) {
  // Text that doesn't parse gives a discarded value, neither object nor array, so path stays null
  // and the read fails below.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* path = nullptr;
  const nlohmann::json* branch = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("path"); it != j.end()) path = &*it;
    if (auto it = j.find("branch"); it != j.end()) branch = &*it;
  } else if (j.is_array() && j.size() == 2) {
    path = &j[0];
    branch = &j[1];
  }
  if (!path || !path->is_string()) return std::nullopt;
  PendingCheckout out{path->get<std::string>(), std::nullopt};
  if (branch && !branch->is_null()) {
    if (!branch->is_string()) return std::nullopt;
    out.branch = branch->get<std::string>();
  }
  return out;
}

}  // namespace cv::core::checkout
