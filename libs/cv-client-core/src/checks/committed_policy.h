// The policy file committed on a revision, as the checks read it: the first
// of its two names that the revision holds, with its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/git/repo.h"

namespace cv::core::checks {

inline constexpr std::string_view kPolicyFile = ".corvane/policy.toml";

struct CommittedPolicy {
  std::string path;
  std::string text;
};

inline cv::git::GitResult<std::optional<CommittedPolicy>> committed_policy(const cv::git::Repo& repo,
                                                                           std::string_view revision) {
  for (std::string_view path : {kPolicyFile, std::string_view(".morrowfell/policy.toml")}) {
    CV_TRY_ASSIGN(auto text, repo.read_file_at(revision, path));
    if (text) return std::optional<CommittedPolicy>(CommittedPolicy{std::string(path), std::move(*text)});
  }
  return std::optional<CommittedPolicy>{};
}

}  // namespace cv::core::checks
