// CheckJob: the job an agent runs for one check of a stream — which rule, on
// which commit and branch, towards which target, and why it runs now. Made
// by run_check (a check started by hand, landing), by the review status (the
// due checks) and by the queue and landing for conflict resolution and
// landing; run by the agent engine as a check turn. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cv/core/review/policy.h"

namespace cv::core::review {

struct CheckJob {
  // A [[check]] of the policy, or the system's "landing" (run "land") or
  // "conflicts" (run "resolve").
  CheckRule rule;
  std::string head;    // the commit; for a queue check the candidate
  std::string branch;  // for a queue check the candidate's branch
  std::string target;
  std::optional<std::string> own_branch;       // a queue check's own branch
  std::optional<std::string> pending_summary;  // a due job's earlier pending report
  std::optional<std::string> note;             // added by the job's maker
  bool pending_before = false;                 // another look after a pending (or failed landing) report
  bool by_hand = false;                        // started with Run now
  std::optional<std::uint64_t> due_ms;         // when a due job became due
  bool operator==(const CheckJob&) const = default;
};

}  // namespace cv::core::review
