// Import resolution and the test-file rule of the Python row of the
// language table. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/code/repo_view.h"

namespace cv::arch::python {

// The files an import spec ("pkg.models", ".utils.common", "..x", "pkg.*")
// written in `from` may name: absolute ones by suffix, nearest first;
// relative ones by their dots.
std::vector<std::string> resolve_import(std::string_view from, std::string_view spec, const code::RepoView& files);
// A test module by name, or a file under a "test" or "tests" folder.
bool is_test(std::string_view path);

}  // namespace cv::arch::python
