// Class names that Java and Kotlin projects write in resource files under
// resources/META-INF (service registrations, auto-configuration lists):
// uses by name that no source file shows. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch::readers {

// (path, class name) for every dotted class name in the texts of files
// under "/resources/META-INF/", in path order; "$" reads as ".".
std::vector<std::pair<std::string, std::string>> meta_inf_names(const ReaderInput& input);

}  // namespace cv::arch::readers
