// The test coverage known for one state: hits per line and, from a CRAP
// report, the covered fraction of functions, per repository path, with the
// blob each file was measured on; and the coverage and CRAP score of a
// file's functions. A plain value used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/facts/coverage.h"
#include "cv/arch/facts/function_fact.h"

namespace cv::arch::coverage {

struct FunctionScore {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double coverage = 0.0;
  double crap = 0.0;
  std::uint32_t complexity = 1;
  bool operator==(const FunctionScore&) const = default;
};

// The covered fraction of one function's instrumented lines, leaving out the
// lines strictly inside functions nested in it; 0.0 without lines.
double line_coverage(const FunctionFact& fn, const std::vector<FunctionFact>& facts,
                     const std::map<std::uint64_t, std::uint64_t>* lines);

struct Coverage {
  std::unordered_map<std::string, std::map<std::uint64_t, std::uint64_t>> lines;
  std::unordered_map<std::string, std::map<std::uint64_t, double>> functions;
  std::unordered_map<std::string, std::string> blobs;

  // Every measured path once: those with lines, then those with functions only.
  std::vector<std::string_view> files() const;
  std::optional<std::string_view> blob(std::string_view path) const;
  // Records the blob of a measured path that has none yet.
  void note_blob(std::string_view path, std::string_view blob);
  std::optional<FileCoverage> file(std::string_view path) const;
  // Replaces the path's coverage; empty maps leave it unmeasured.
  void put(std::string_view path, FileCoverage file);
  // One score per function of a measured file, in order; none for a file
  // that was not measured.
  std::vector<FunctionScore> function_scores(std::string_view path, const std::vector<FunctionFact>& facts) const;
};

}  // namespace cv::arch::coverage
