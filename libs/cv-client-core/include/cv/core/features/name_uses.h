// Where else a name is used: the files of a checkout (submodules included)
// that hold a name as a whole word, for the editor's rename bar. Runs git
// grep; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cv/git/git_error.h"

namespace cv::core::edit {

struct NameUse {
  std::string path;  // from the repository's top folder
  std::uint64_t count = 0;  // lines holding the name
  bool operator==(const NameUse&) const = default;
};

// The files other than `except` holding `name`, most lines first, then by
// path; nothing (and no git) for an empty name.
cv::git::GitResult<std::vector<NameUse>> uses_outside(const std::string& folder, const std::string& name,
                                                      const std::vector<std::string>& except);

}  // namespace cv::core::edit
