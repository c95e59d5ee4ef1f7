// The C and C++ rules on file paths: which file is a test by its name, which
// header belongs to an implementation file, and the path normalisation the
// include resolution uses. Pure; safe from any thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::code {
class RepoView;
}

namespace cv::arch::c {

// The extensions of a C or C++ header, in the order a companion is looked for.
inline constexpr std::array<std::string_view, 9> kHeaderExtensions = {"h",   "hh",  "hpp", "hxx", "h++",
                                                                      "ipp", "inl", "tpp", "txx"};

// The `resolve` slot of C and C++: the repository files an include names,
// tried beside the including file, then in the global include folders, then
// in the file's own, then by suffix (every file with the most leading
// folders in common with the includer, among those its module may use).
std::vector<std::string> resolve_include(std::string_view from, std::string_view spec, const code::RepoView& view);

// Empty and "." parts dropped, ".." taking back the part before it; none
// when the path climbs out of the repository ("../x.h").
std::optional<std::string> normalize_path(std::string_view path);

// The header beside an implementation file with its stem: the first of
// .h, .hh, .hpp, .hxx, .h++, .ipp, .inl, .tpp, .txx that exists. A header
// (or a name without extension) has none.
std::optional<std::string> companion(std::string_view path,
                                     const std::function<bool(std::string_view)>& exists);

// Judged on the file name's stem only: test_/tst_ prefixes, _test/_tests/
// _unittest suffixes (any case), Test/Tests suffixes (case kept).
bool is_test(std::string_view path);

}  // namespace cv::arch::c
