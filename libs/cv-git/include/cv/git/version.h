// The git version gate: the program needs git 2.38 or newer. "git --version"
// runs once per process (concurrent first callers wait for that one run);
// every later call judges the kept outcome. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cv/git/git_error.h"

namespace cv::git {

inline constexpr uint32_t kRequiredMajor = 2;
inline constexpr uint32_t kRequiredMinor = 38;

// What the one probe learned: git's trimmed standard output, or the
// operating system's text for the failure to start git.
struct VersionProbe {
  std::optional<std::string> version_text;
  std::string start_failure;
};

// Runs "git --version" on the first call (inherited environment, no "-C",
// stdin the null device; the exit status is not looked at) and returns the
// kept outcome on every call.
const VersionProbe& probe_version();

// The text git printed for "--version", or Spawn (git did not start),
// Unexpected ("git --version": no major and minor number) or TooOld.
GitResult<std::string> check_version();
// check_version() without its text; Repo::open calls it first.
GitResult<void> require_version();
// "2.38", from the same constants the comparison uses.
std::string required_version_text();

// The judgement of check_version() over a given probe outcome.
GitResult<std::string> judge_version(const VersionProbe& probe);

}  // namespace cv::git
