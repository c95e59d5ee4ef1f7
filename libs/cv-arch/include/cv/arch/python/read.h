// The Python analyser: one file's text to its `Facts` (imports with their
// names, through records, classes with supers and kinds, loose code and
// names, functions). Pure; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cv/arch/facts/facts.h"

namespace cv::arch::python {

Facts read(std::string_view path, std::string_view text);

// A module its package keeps to itself: a file whose stem starts with "_"
// and is no __special__ name (_base.py, not __init__.py).
bool private_module(std::string_view path);

// The name with its first "."-segment replaced through `map` when listed.
std::string expand_first_segment(std::string_view name, const std::map<std::string, std::string>& map);

}  // namespace cv::arch::python
