// The system's own CRAP report: per measured function, the coverage of the
// project's test runs. Read whole from memory by the coverage reading, with
// JSON nesting at most 128 levels and only white space after the value.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"

namespace cv::arch {

struct ReportedFunction {
  std::string file;
  std::uint64_t start = 0;
  double coverage = 0;
  friend bool operator==(const ReportedFunction&, const ReportedFunction&) = default;
};

struct Report {
  std::uint32_t format = 0;
  std::optional<std::string> commit;
  std::map<std::string, std::string> files;
  std::vector<ReportedFunction> functions;
  friend bool operator==(const Report&, const Report&) = default;

  // The report of an object (or a four-element array in field order), or
  // the text of what was wrong.
  static Result<Report, std::string> from_json(std::string_view bytes);
};

}  // namespace cv::arch
