// Repository paths: "/"-separated, relative to the repository root, compared
// by bytes; the root folder is the empty text. The build-file readers resolve
// what a build file writes with `join` and match workspace globs with
// `glob_match`. Pure functions, safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::path {

// The text before the last "/", or the empty text when there is none.
std::string_view parent(std::string_view path);
// The text after the last "/", or the whole path when there is none.
std::string_view file_name(std::string_view path);

// The repository path that `relative` (as a build file writes it: "/" or "\"
// separators, "." and ".." parts) names when read from inside `folder`.
// Nothing for an absolute path, one whose second byte is ":" (drive letters),
// or one that climbs above the root.
std::optional<std::string> join(std::string_view folder, std::string_view relative);

// Whether `path` matches `glob` as a whole: a part "**" stands for any number
// of whole parts, "*" for any run of bytes inside a part, "?" for one byte;
// empty and "." parts are dropped from both. Memoised over (glob part, path
// part) positions, so crafted globs such as "a*a*a*...b" stay polynomial.
bool glob_match(std::string_view glob, std::string_view path);

// Of the candidates, those that share the most leading "/"-separated parts
// with `near`, in their order: what an import resolves to when several
// files match it.
std::vector<std::string> nearest(std::string_view near, const std::vector<std::string>& candidates);

}  // namespace cv::arch::path
