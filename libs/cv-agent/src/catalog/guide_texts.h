// The bodies of the built-in guides, from the Markdown files under guides/,
// built into the program at configure time. Constant data; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace cv::agent::catalog::guide_texts {

struct Guide {
  std::string_view topic;  // the guide's name, as its skill folder is named
  std::string_view body;   // its Markdown, from its first heading on
};

// In the order CV_GUIDES lists them.
extern const Guide kGuides[];
extern const std::size_t kGuideCount;

}  // namespace cv::agent::catalog::guide_texts
