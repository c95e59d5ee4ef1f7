// A gitlink pair of the index and history operations of Repo
// (repo_ops_members.inc) and the reader of one raw-diff line. Plain values;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cv::git {

// (path relative to the top folder, recorded commit id as git printed it).
using GitlinkPair = std::pair<std::string, std::string>;

// One line of "diff --raw": the path and new id when the new mode is a
// gitlink (160000); nothing otherwise.
std::optional<GitlinkPair> parse_raw_diff_line(std::string_view line);

}  // namespace cv::git
