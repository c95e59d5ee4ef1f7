// The author's own review policy of a project, kept outside the repository.
// Until personal policies can be written, none is ever found. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::core::personal {

// The text of the personal policy file of the project; none when there is
// none or it cannot be read.
std::optional<std::string> policy_file(std::string_view project);

}  // namespace cv::core::personal
