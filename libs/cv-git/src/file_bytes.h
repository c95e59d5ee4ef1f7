// Whole-file reads for the files around git (ignore files, git's state files,
// conflicted work-tree files) without iostreams, whose failures can throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cv::git {

// The file's bytes, or nothing (missing, a folder, unreadable), with errno
// kept in `*error` when given.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, int* error = nullptr);

}  // namespace cv::git
