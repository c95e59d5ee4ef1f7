// Whether a Python file is a test module by its name alone: the Python
// reader and the Python analyser share this rule. Pure; any thread.
#pragma once

#include <string_view>

namespace cv::arch::python {

// The file name without every trailing ".py" is "tests" or "conftest", or
// at least 5 bytes that start with "test_" or end with "_test".
bool is_test_name(std::string_view path);

}  // namespace cv::arch::python
