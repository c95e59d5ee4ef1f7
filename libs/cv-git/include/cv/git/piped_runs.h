// git runs fed through standard input against an optional private index, and
// the copy of objects between two repositories (pack-objects piped into
// unpack-objects). The plain stdin runners are git::run_with_input and
// git::run_args_with_input (runner.h). No state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::git {

// "git -C <root> <args>" with GIT_INDEX_FILE set to `index_file` when given;
// standard output bytes, or Spawn / Io / Failed (command: args joined).
GitResult<std::string> run_with_index_input(const Repo& repo, std::vector<std::string> args,
                                            const std::optional<std::filesystem::path>& index_file,
                                            std::string_view input);

namespace overlay {
// Makes the objects `ids` of `source` present in `destination`; nothing runs
// for an empty list.
GitResult<void> copy_objects(const Repo& destination, const Repo& source,
                             const std::vector<Oid>& ids);
}  // namespace overlay

}  // namespace cv::git
