// Whether a module's folder marks test or example code, by folder names
// alone: the graph builder's rule for module kinds. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "cv/arch/readers/records.h"

namespace cv::arch::code {

// The first "/"-separated part, lower-cased, that names test or example
// code decides (bench, examples, demo ...; test, tests, fixtures, e2e,
// anything ending in "-tests" or "_tests" ...); nothing when none does.
// Unlike `kind_of_path`, case does not matter and the first part wins.
std::optional<ModuleKind> kind_of_folder(std::string_view path);

// Whether one folder name, exactly as written, names example or test code;
// the rule both `kind_of_folder` and `kind_of_path` apply to each part.
std::optional<ModuleKind> kind_of_folder_name(std::string_view name);

}  // namespace cv::arch::code
