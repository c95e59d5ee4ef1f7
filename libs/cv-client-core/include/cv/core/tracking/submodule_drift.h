// How far a submodule's checked-out commit has drifted from the commit its
// superproject's index records. Callers: the checkout status. Runs git
// processes only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/git/repo.h"

namespace cv::core::submodules {

struct SubmoduleDrift {
  std::string state;     // "missing", "behind", "ahead" or "diverged"
  std::string recorded;  // the commit the superproject records
  std::string head;      // the submodule's HEAD
  friend bool operator==(const SubmoduleDrift&, const SubmoduleDrift&) = default;
};

// None when the path has no gitlink in the index, its folder is no checkout
// of its own, it has no HEAD, or HEAD is the recorded commit. Never fails.
std::optional<SubmoduleDrift> state_name(const cv::git::Repo& repo, std::string_view path);

// The submodule at `path` of `parent`, opened; none when the folder does not
// open or is not a checkout of its own (an empty submodule folder opens as
// the parent).
std::optional<cv::git::Repo> open_own(const cv::git::Repo& parent, std::string_view path);

}  // namespace cv::core::submodules
