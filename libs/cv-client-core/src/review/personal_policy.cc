#include "cv/core/review/personal_policy.h"

namespace cv::core::personal {

std::optional<std::string> policy_file(std::string_view) { return std::nullopt; }

}  // namespace cv::core::personal
