// The review status as JSON, in its two forms: the direct form (members in
// declaration order, for the interface's commands) and the value form
// (members sorted by name, for the agent tool server). Every member is
// always written; an absent value is null. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "cv/core/review/status.h"

namespace cv::core::review {

nlohmann::ordered_json direct_json(const ReviewStatus& status);
nlohmann::json value_json(const ReviewStatus& status);

nlohmann::ordered_json direct_json(const CheckView& check);
nlohmann::ordered_json direct_json(const GateView& gate);
// Whose a handle was when old work was written: {"id", "name", "email"} of
// that account and "nowName", who wears it now (null: not known).
nlohmann::ordered_json direct_json(const WornBefore& worn);
nlohmann::json value_json(const WornBefore& worn);

}  // namespace cv::core::review
