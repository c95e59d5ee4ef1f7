// CRAP readings of a change or a checkout: the coverage reports the policy's
// [crap] section names are read into the process-wide measured memory (and
// the readings cache file), tied to the blob of each measured file; each
// side of a change gets the coverage known for its files' blobs (else, as
// stale, for their paths) and the scores of its functions; the functions a
// change touches are judged against the policy's limit. The coverage
// command is never run here. Any thread; the memories have their own locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/metrics/coverage.h"
#include "cv/arch/metrics/crap.h"
#include "cv/arch/metrics/crap_scores.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/readings.h"
#include "cv/core/review/policy.h"

namespace cv::core::crap {

using cv::git::GitResult;

// What reading one report gave.
struct ReportRead {
  std::string path;                      // relative to the checkout when inside it
  std::optional<std::uint64_t> written;  // ms since 1970; none while the file is missing
  std::uint64_t files = 0;
  std::optional<std::string> error;
  bool operator==(const ReportRead&) const = default;
  // Keys in ascending order: "error", "files", "path", "written".
  nlohmann::json to_json() const;
};

// The [crap] section of the policy file in the folder (the working file,
// not a commit's); the defaults when it is missing or does not validate.
review::CrapRules rules(const std::string& folder);
// A given limit judges fixed at it; else statistically from the threshold
// (8) and sigma (2).
arch::crap::CrapLimit mode_of(const review::CrapRules& rules);

// One ReportRead per report file each name finds (a name holding "*" is a
// pattern: "*", "?", "[...]" within a name, "**" any depth), or one for a
// name that finds nothing. Names are relative to the folder; absolute ones
// and ones leaving it are refused in their ReportRead. An unchanged report
// (same path, time and size) is never read twice.
std::vector<ReportRead> read_reports(const std::string& folder, const std::vector<std::string>& names);
// "parse (src/a.rs:12, 35.2)" of a "functions" row.
std::string function_row(const nlohmann::json& row);
// Whether a pattern's name part matches a name (tests and the walk).
bool name_matches(std::string_view pattern, std::string_view name);

// The text naming the folder's repository in every measured key: its
// identity, else the folder's path.
std::string project_key(const std::string& folder);
// The asked keys the memory or the readings cache knows.
readings::Measured measured_lookup(const std::vector<std::string>& blob_keys, const std::vector<std::string>& path_keys);

// One side of a change.
struct CrapSide {
  std::string tree;
  std::shared_ptr<const arch::Code> code;
  std::unordered_map<std::string, std::string> files;  // path -> blob id
};
struct StateCoverage {
  arch::coverage::Coverage coverage;
  std::set<std::string> stale;  // measured on another version of the file
};
std::optional<std::string> blob_key(const CrapSide& side, const std::string& key, const std::string& path);
StateCoverage state_coverage(const CrapSide& side, const std::string& key);
// None when nothing of the side was measured; the nodes only of the asked
// module (none without one).
std::optional<arch::crap::CrapScores> state_scores(const CrapSide& side, const std::string& key,
                                                   const arch::crap::CrapLimit& mode,
                                                   const std::optional<std::string>& module);

struct CrapView {
  std::vector<ReportRead> reports;
  std::optional<std::string> command;
  double free_up_to = 0;
  std::optional<arch::crap::CrapScores> before;
  std::optional<arch::crap::CrapScores> after;
  // "reports", "command", "freeUpTo", "before", "after"; non-finite numbers null.
  nlohmann::ordered_json to_json() const;
};

struct CrapVerdict {
  std::optional<std::uint64_t> recheck_minutes;
  std::string summary;
  std::string verdict;  // "pass", "fail" or "pending"
  bool operator==(const CrapVerdict&) const = default;
};

GitResult<CrapView> view(const architecture::Subject& query, const std::optional<std::string>& module);
GitResult<CrapView> checkout_view(const std::string& folder, const std::optional<std::string>& module);
// The functions the change touches, judged; {"setup": ...} without reports.
GitResult<nlohmann::json> changes(const architecture::Subject& query);
// None when CRAP has nothing to add to a check that does not name it.
GitResult<std::optional<CrapVerdict>> check(const architecture::Subject& query, bool named);

}  // namespace cv::core::crap

namespace cv::core::architecture {

// Every file of the tree and the nested repositories it reaches: path -> blob id.
GitResult<std::unordered_map<std::string, std::string>> tree_files(const cv::git::Repo& repo, const std::string& tree);

struct CrapContext {
  const cv::git::Repo* repo;
  std::string folder;
  arch::crap::CrapLimit mode;
  std::vector<crap::ReportRead> reports;
  std::optional<std::string> command;
};
struct CrapStates {
  std::optional<arch::crap::CrapScores> before;
  std::optional<arch::crap::CrapScores> after;
};
GitResult<CrapStates> crap_view(const Subject& query, const std::string& key, const arch::crap::CrapLimit& mode,
                                const std::optional<std::string>& module);
GitResult<nlohmann::json> crap_changes(const Subject& query, const CrapContext& context);

}  // namespace cv::core::architecture
