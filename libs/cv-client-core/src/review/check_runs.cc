/*
 * Works out what a named check has to run on, and records the verdict reported for it.
 * record_verdict goes through run_check first, so a result is tied to the head that is current
 * when it is recorded, and an unknown check is refused before anything is sealed.
 */
#include "cv/core/review/check_runs.h"

#include <algorithm>
#include <unordered_set>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/review/status.h"
#include "cv/core/turn_queries.h"
#include "cv/log/id.h"
#include "cv/model/turn_records.h"

namespace cv::core::review {

namespace mk = model;
using mk::KnownKind;

namespace {
constexpr std::uint64_t kDefaultRecheckMinutes = 10;
constexpr std::uint64_t kMaxRecheckMinutes = 240;
constexpr std::uint64_t kMinuteMs = 60000;
}  // namespace

std::optional<std::string> open_turn(const log::Stream& s) {
  std::unordered_set<std::string> ended;
  // The ends are gathered first, so the newest start whose turn is not among them is the open
  // turn.
  lib::ended_turns(s, s.of_kind(KnownKind::TurnEnd), ended);
  for (std::size_t i = s.count_of_kind(KnownKind::TurnStart); i-- > 0;) {
    auto start = lib::decode_held<mk::TurnStart>(s, *s.nth_of_kind(KnownKind::TurnStart, i));
    if (start && !ended.contains(start->turn_id)) return start->turn_id;
  }
  return std::nullopt;
}

std::uint64_t recheck_at(std::optional<std::uint64_t> minutes, std::uint64_t now_ms) {
  std::uint64_t m = minutes.value_or(kDefaultRecheckMinutes);
  // Asking for 0 minutes gives 1 and asking for 500 gives 240, which is 14400000 ms after
  // `now_ms`. With no value it is 10 minutes.
  m = std::clamp<std::uint64_t>(m, 1, kMaxRecheckMinutes);
  return now_ms + m * kMinuteMs;
}

Result<CheckJob, CoreError> run_check(Engine& engine, std::string_view stream, std::string_view check) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto last = last_branch_head(*s);
  if (!last) return err(CoreError::refused("the branch has no commits yet"));
  const mk::BranchHead& bh = last->head;
  auto policy = Policy::validate(bh.policy);
  if (!policy) return err(CoreError::refused(policy.error()));
  std::vector<CheckRule> rules = policy->check;
  if (auto land = landing_rule(*policy)) rules.push_back(std::move(*land));
  // The conflicts rule is added whatever the policy says, so that name can always be run. The
  // search takes the first match, so a policy check of the same name would win.
  rules.push_back(conflicts_rule());
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const CheckRule& r) { return r.name == check; });
  if (rule == rules.end()) {
    if (check == "landing") return err(CoreError::refused("the policy names no landing skill ([land])"));
    return err(CoreError::refused("the policy has no check " + std::string(check)));
  }
  CheckJob job;
  job.rule = *rule;
  job.target = bh.target;
  // Every check but a queue one runs on the branch's own head. A queue check needs the candidate's
  // commit and branch, and `own_branch` then tells which branch it was made for.
  if (rule->run != "queue") {
    job.head = bh.head;
    job.branch = bh.branch;
    return job;
  }
  CV_TRY_ASSIGN(s, engine.stream(stream));
  auto [view, note] = queue_view(*s);
  if (!view || !view->candidate || !view->branch)
    return err(CoreError::refused(rule->name + " runs on the queue's candidate, and there is none yet"));
  job.head = *view->candidate;
  job.branch = *view->branch;
  job.own_branch = bh.branch;
  return job;
}

Result<mk::GateResult, CoreError> record_verdict(Engine& engine, std::string_view stream, std::string_view check,
                                                 const VerdictReport& report, std::uint64_t now_ms) {
  if (report.verdict != "pass" && report.verdict != "fail" && report.verdict != "pending")
    return err(CoreError::refused("verdict is pass, fail or pending"));
  CV_TRY_ASSIGN(CheckJob job, run_check(engine, stream, check));
  mk::GateResult r;
  r.gate = std::string(check);
  r.head = job.head;
  r.verdict = report.verdict;
  r.summary = std::string(trim_white_space(report.summary));
  if (report.url) {
    std::string_view url = trim_white_space(*report.url);
    // A url of nothing but white space is left out and not stored as empty.
    if (!url.empty()) r.url = std::string(url);
  }
  if (report.verdict == "pending") r.recheck_ms = recheck_at(report.recheck_after_minutes, now_ms);
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  // Ties the result to the turn still open at this moment, if there is one. turn_has_gate_result
  // looks for that id later.
  r.turn_id = open_turn(*s);
  r.needs_author = report.needs_author;
  CV_TRY(engine.seal(stream, r, id::new_txn(), now_ms));
  return r;
}

Result<bool, CoreError> turn_has_gate_result(Engine& engine, std::string_view stream, std::string_view turn) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  for (const auto& e : s->of_kind(KnownKind::GateResult))
    if (auto r = lib::decode_held<mk::GateResult>(*s, e); r && r->turn_id == turn) return true;
  return false;
}

}  // namespace cv::core::review
