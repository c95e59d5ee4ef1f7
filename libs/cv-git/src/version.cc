/*
 * Starts `git --version` at most once per process and judges its answer against the required
 * minimum. Running and judging are separate, so a hand-made probe can be judged without starting
 * git. Later checks reuse the first outcome, a failed start included, until the program ends.
 */
#include "cv/git/version.h"


#include <fmt/format.h>

#include "cv/git/runner.h"
#include "decimal.h"
#include "cv/platform/process.h"

namespace cv::git {

namespace {

// Fills one of two fields: the failure text when git could not be started, else what it printed.
// An empty `version_text` is what tells the judge that no run took place.
VersionProbe run_probe() {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "--version"};
  o.in = cv::platform::Stdio::Null;
  o.new_session = true;
  o.end_with_program = true;
  VersionProbe probe;
  auto r = cv::platform::run(std::move(o));
  if (!r) {
    probe.start_failure = start_failure(r.error()).as<GitError::Spawn>()->message;
    return probe;
  }
  probe.version_text = lossy_trim(r->out);
  return probe;
}

}  // namespace

const VersionProbe& probe_version() {
  // A function-local static is initialised once, even when several threads arrive together; the
  // others wait for that one run.
  static const VersionProbe probe = run_probe();
  return probe;
}

GitResult<std::string> judge_version(const VersionProbe& probe) {
  if (!probe.version_text) return cv::err(GitError(GitError::Spawn{probe.start_failure}));
  const std::string& text = *probe.version_text;
  constexpr std::string_view kPrefix = "git version ";
  // Searched for, not stripped: a wrapper may print something before it.
  const size_t at = text.find(kPrefix);
  if (at == std::string::npos) return cv::err(GitError(GitError::Unexpected{"git --version"}));
  std::string_view rest = std::string_view(text).substr(at + kPrefix.size());
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t major_end = 0;
  while (major_end < rest.size() && is_digit(rest[major_end])) ++major_end;
  std::optional<uint32_t> major = read_unsigned<uint32_t>(rest.substr(0, major_end));
  std::optional<uint32_t> minor;
  // For "2.39.5" `major_end` is 1, the character there is skipped and the digits from index 2 give
  // 39. The patch level is not compared.
  if (major_end < rest.size()) {
    size_t start = major_end + 1, end = start;
    while (end < rest.size() && is_digit(rest[end])) ++end;
    minor = read_unsigned<uint32_t>(rest.substr(start, end - start));
  }
  if (!major || !minor) return cv::err(GitError(GitError::Unexpected{"git --version"}));
  // The minor number counts only when the majors are equal: against a minimum of 2.30, 3.0 passes
  // and 2.29 does not.
  if (*major < kRequiredMajor || (*major == kRequiredMajor && *minor < kRequiredMinor)) {
    return cv::err(GitError(GitError::TooOld{std::string(rest)}));
  }
  return text;
}

GitResult<std::string> check_version() { return judge_version(probe_version()); }

GitResult<void> require_version() {
  CV_TRY(check_version());
  return cv::Ok{};
}

std::string required_version_text() {
  return fmt::format("{}.{}", kRequiredMajor, kRequiredMinor);
}

}  // namespace cv::git
