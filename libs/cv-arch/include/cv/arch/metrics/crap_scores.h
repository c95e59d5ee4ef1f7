// CRAP scores of one state: a record per scored function (coverage, CRAP,
// file, module, node, stale and over flags) and their summaries per module
// and per code-view node. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/metrics/coverage.h"
#include "cv/arch/metrics/crap.h"

namespace cv::arch::crap {

// A function's score and where it lies.
struct CrapFunction : coverage::FunctionScore {
  std::string file;
  std::string module;
  std::optional<std::string> node;
  bool stale = false;
  bool over = false;
};

struct CrapScore {
  double worst = 0.0;
  std::string worst_name;
  std::string worst_file;
  std::uint64_t worst_line = 0;
  std::uint32_t functions = 0;
  std::uint32_t high = 0;
  std::uint32_t over = 0;
  double coverage = 0.0;
  bool stale = false;
  std::map<std::string, double> members;  // short name -> highest CRAP
};

struct CrapScores {
  std::map<std::string, CrapScore> nodes;
  std::map<std::string, CrapScore> modules;
  std::uint32_t functions = 0;
  std::uint32_t over = 0;
};

// Every function of a measured, non-test file of a module, by file path and
// then the file's order, with the over-limit test across all of them.
std::vector<CrapFunction> changed_functions(const Code& code, const coverage::Coverage& coverage,
                                            const std::set<std::string>& stale, const CrapLimit& limit);
// The summary of a non-empty group; throws std::logic_error("a function")
// for an empty one.
CrapScore score(const std::vector<const CrapFunction*>& group, double free_up_to);
CrapScores scores(const Code& code, const coverage::Coverage& coverage, const std::set<std::string>& stale,
                  const CrapLimit& limit);

// {"worst", "worstName", "worstFile", "worstLine", "functions", "high",
// "over", "coverage", "stale", "members"} and {"nodes", "modules",
// "functions", "over"}, keys in that order.
nlohmann::ordered_json to_json(const CrapScore& s);
nlohmann::ordered_json to_json(const CrapScores& s);

}  // namespace cv::arch::crap
