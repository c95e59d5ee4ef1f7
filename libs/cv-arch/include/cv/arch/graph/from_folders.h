// The fallback reading of a repository whose build files declare no module:
// one module per top folder that holds source files. Pure; any thread.
#pragma once

#include "cv/arch/readers/records.h"

namespace cv::arch::graph {

// One module "folders:<top>" per top folder of `readers::source_top_folders`,
// sorted, each once; "test" and "tests" are test modules, the rest libraries.
Reading from_folders(const ReaderInput& input);
// The module of one top folder: "folders:" + the folder ("." for the root).
Module folder_module(std::string_view folder);

}  // namespace cv::arch::graph
