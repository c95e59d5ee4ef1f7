// Reading one coverage report of a project's own test run (LCOV, Cobertura
// XML, JaCoCo XML or the system's own CRAP report, told apart by content)
// into a `Coverage` keyed by repository paths. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cv/arch/metrics/coverage.h"
#include "cv/platform/result.h"

namespace cv::arch::coverage {

// The repository's paths, for exact lookup and by file name.
struct PathIndex {
  std::unordered_set<std::string_view> paths;
  std::unordered_map<std::string_view, std::vector<std::string_view>> by_name;
  // Keeps views into `paths`, which must outlive the index.
  explicit PathIndex(const std::vector<std::string>& paths);
};

// The repository file a report path names: the path itself once "\" is "/"
// and leading "./" are gone, else the longest file of the same name that
// ends the report path or that the report path ends (the last of equal
// length); nothing when none.
std::optional<std::string> normalise_path(std::string_view report_path, const PathIndex& index);

// The report's coverage, or the text saying why it cannot be read.
Result<Coverage, std::string> read_report(std::string_view text, const std::vector<std::string>& paths);

}  // namespace cv::arch::coverage
