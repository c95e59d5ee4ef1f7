// The analysers' slots of the language table. Each language's analyser
// replaces its stand-ins here when it lands; until then a file of that
// language reads as empty facts (its functions still listed), resolves
// nothing and has no test-name rule. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::code::analysers {

Facts read_rust(std::string_view path, std::string_view text);
Facts read_c(std::string_view path, std::string_view text);
Facts read_cpp(std::string_view path, std::string_view text);
Facts read_javascript(std::string_view path, std::string_view text);
Facts read_python(std::string_view path, std::string_view text);
Facts read_java(std::string_view path, std::string_view text);
Facts read_kotlin(std::string_view path, std::string_view text);
Facts read_csharp(std::string_view path, std::string_view text);
Facts read_go(std::string_view path, std::string_view text);

std::vector<std::string> resolve_none(std::string_view from, std::string_view spec, const RepoView& repo);
bool is_test_none(std::string_view path);
std::optional<std::string> companion_none(std::string_view path,
                                          const std::function<bool(std::string_view)>& exists);
std::optional<std::size_t> source_root_none(std::string_view path, const Facts& facts);

}  // namespace cv::arch::code::analysers
