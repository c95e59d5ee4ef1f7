// git's progress lines ("Counting objects: 100% (5/5), done.", "remote:
// Total 3 (delta 0) ..."), told from the words around them: a push or fetch
// run with --progress (so that a live transfer keeps writing) still answers
// with git's report alone. Private to the library; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cv::git::progress {

// One line of git's or of its receiving side (without "remote: ") that only
// counts objects; a line that merely begins with such a word is not one.
bool is_progress(std::string_view line);

// `text` without its progress lines (each ended by CR or LF, "remote: "
// ones too); every other line stays as it was.
std::string without_progress(std::string_view text);

}  // namespace cv::git::progress
