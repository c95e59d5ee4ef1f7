// Policy checks that name `architecture`, judged by the program: the new
// findings of the named kinds in the stream's branch changes ("crap" asks
// for the CRAP judgement as well), summed up in one paragraph. A failing
// check with `fix` goes to the stream's agent with a note instead of being
// recorded; a failure to read the architecture is always recorded. Runs on
// the checks' thread; the caller takes "engine lock" only to locate the
// changes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cv/arch/judge/finding.h"
#include "cv/core/core_error.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/engine.h"
#include "cv/core/review/policy.h"

namespace cv::core::checks {

struct ArchitectureOutcome {
  std::string verdict;  // "pass", "fail" or "pending"
  std::string summary;
  // Set when the job goes to the agent with this note; nothing is recorded then.
  std::optional<std::string> agent_note;
  bool operator==(const ArchitectureOutcome&) const = default;
};

// The list without its "crap" words.
std::vector<std::string> finding_kinds(const std::vector<std::string>& list);
// The new findings of the kinds (every kind for none), in order.
std::vector<const arch::judge::Finding*> new_findings(const std::vector<const arch::judge::Finding*>& findings,
                                                      const std::vector<std::string>& kinds);
std::size_t kept_findings(const std::vector<const arch::judge::Finding*>& findings);
// The messages of the first five.
std::vector<std::string> finding_lines(const std::vector<const arch::judge::Finding*>& found);
std::string join_summaries(const std::string& first, const std::string& second);
// The findings' verdict and summary.
std::pair<std::string, std::string> findings_summary(const std::vector<const arch::judge::Finding*>& found,
                                                     std::size_t kept);

// The stream's branch changes where they are read: under "engine lock".
Result<diff::ChangeQuery, CoreError> branch_changes(Engine& engine, std::string_view stream);
// The judgement of the rule over the located changes (`locate` runs first,
// on the caller's terms).
ArchitectureOutcome judge_architecture(const std::function<Result<diff::ChangeQuery, CoreError>()>& locate,
                                       const review::CheckRule& rule);

}  // namespace cv::core::checks
