// The gates of a stream's review, its checks' states and the due check
// jobs, worked out from its events under the policy of its newest head.
#include "gates.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/model/prompt_records.h"
#include "cv/model/records.h"
#include "cv/model/stream_records.h"

namespace cv::core::review {

namespace mk = model;
using mk::KnownKind;

namespace {

// For example "ana" and "bo" give "ana, bo", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

// The device whose first StreamMeta created the stream.
std::optional<mk::DeviceId> creator(const log::Stream& s) {
  const auto* first = s.nth_of_kind(KnownKind::StreamMeta, 0);
  if (!first) return std::nullopt;
  return first->device();
}

// Whom a verdict counts from: the accounts the stream is shared with, as
// the team server last listed it. Until a listing was read nobody is known
// to be invited, and no verdict counts either way.
struct Counted {
  std::vector<std::string> from;        // shared with them
  std::vector<std::string> not_shared;  // not invited to the stream
  std::vector<std::string> worn;        // given under a handle someone else wears now, as it reads
  std::vector<std::string> unknown;     // who is invited is not known yet
  std::vector<std::string> unsure;      // the team server signed this computer out: not known now
  // A verdict under a handle that changed hands is its giver's, and counts
  // for nobody: a rebuilt server gives ids and unchecked emails again, so
  // nothing here proves that an account wearing another handle now is the
  // one that gave it. Its giver gives it again under the handle worn now.
  void add(const GateInputs& in, const ReviewView& v) {
    // The order of the tests matters: a changed handle is set aside first, then a signed-out
    // computer, then a missing listing. Only after these is the member list asked, so each verdict
    // lands in exactly one list.
    const auto& access = in.access;
    if (v.by_was) {
      worn.push_back(worn_name(v.by, *v.by_was));
    } else if (in.signed_out_by_server) unsure.push_back(v.by);
    else if (!access) unknown.push_back(v.by);
    else if (!access->shares_with(v.by)) not_shared.push_back(v.by);
    else from.push_back(v.by);
  }
  // What the gate adds of the verdicts it did not count, in the words of
  // `lead` ("; not counted" after a phrase, " Not counted" after a sentence).
  std::string uncounted(std::string_view lead, std::string_view end) const {
    // Stays empty when nothing was left out. With the lead "; not counted", an empty end and "cy"
    // not invited, it gives "; not counted: cy (not invited to the stream)".
    std::string out;
    if (!not_shared.empty()) out += fmt::format("{}: {} (not invited to the stream){}", lead, joined(not_shared), end);
    if (!worn.empty()) out += fmt::format("{}: {}{}", lead, joined(worn), end);
    if (!unknown.empty())
      out += fmt::format("{} yet: {} (who is invited to the stream is not known yet){}", lead, joined(unknown), end);
    if (!unsure.empty())
      out += fmt::format("{} now: {} (the team server has signed this computer out, so whose verdicts count is known "
                         "again once you sign in again){}",
                         lead, joined(unsure), end);
    return out;
  }
};

struct Reviews {
  std::vector<ReviewView> kept;
  Counted approvals;  // current approvals the server holds
  Counted requests;   // requests for changes, on any head
};

// Gathers the reviews of the stream and its related streams, keeps the newest from each giver, and
// sorts those that matter into approvals and requests. Reviews by the author, or from the device
// that created the stream they are in, are left out.
Reviews reviews_of(const log::Stream& stream, const GateInputs& in, const std::optional<std::string>& author,
                   const std::string& fingerprint) {
  std::vector<ReviewView> all;
  auto walk = [&](const log::Stream& s, bool step) {
    const auto made_by = creator(s);
    for (const auto& e : s.of_kind(KnownKind::Review)) {
      auto r = lib::decode_held<mk::Review>(s, e);
      if (!r) continue;
      if (author && e.author() == *author) continue;
      // Names are self-declared: the computer that created the stream never
      // reviews it, whatever name its user goes by.
      if (made_by && e.device() == *made_by) continue;
      ReviewView v;
      v.by = e.author();
      v.verdict = r->verdict;
      // An approval holds only for the diff it was given on: once the fingerprint changes, it is
      // no longer current.
      v.current = r->fingerprint == fingerprint;
      // A review made on this device counts as held by the server once its sequence number is
      // acknowledged: with `acked` at 7, number 7 is on the server and 8 is not. Reviews from
      // other devices or related streams came from elsewhere and count at once.
      v.on_server = step || e.device() != in.device || e.device_seq() <= in.acked;
      v.note = r->note;
      v.head = r->head;
      v.at_ms = e.hlc().wall_ms;
      if (in.handles) v.by_was = in.handles->verdict_by(v.by, e.device().to_text(), v.at_ms);
      all.push_back(std::move(v));
    }
  };
  walk(stream, false);
  for (const auto* s : in.related) walk(*s, true);
  auto by_time = [](const ReviewView& a, const ReviewView& b) { return a.at_ms < b.at_ms; };
  // The sort is stable, so of two verdicts with the same time the one read later stays later and
  // wins below.
  std::stable_sort(all.begin(), all.end(), by_time);
  // Each giver's newest verdict: under a handle that changed hands, the
  // account that wore it then is a giver apart from the one wearing it now.
  auto giver = [](const ReviewView& v) {
    return v.by_was ? fmt::format("{}\n{}\n{}", v.by, v.by_was->then.id, v.by_was->then.email) : v.by;
  };
  std::map<std::string, std::size_t> last;
  // Later entries overwrite earlier ones, which leaves the index of each giver's newest verdict.
  // An approval thus replaces the same giver's earlier request for changes.
  for (std::size_t i = 0; i < all.size(); ++i) last[giver(all[i])] = i;
  Reviews out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (last[giver(all[i])] == i) out.kept.push_back(std::move(all[i]));
  // Only whom the team server shares the stream with may approve it or hold
  // it back: an account taken off the stream no longer does either.
  for (const auto& v : out.kept) {
    // An approval needs the current diff and the server's copy. A request for changes needs
    // neither, so new commits do not lift it.
    if (v.verdict == "approve" && v.current && v.on_server) out.approvals.add(in, v);
    if (v.verdict == "request_changes") out.requests.add(in, v);
  }
  return out;
}

// A decoded gate result together with the wall time of its event, which the record itself is not
// asked for.
struct Result_ {
  mk::GateResult r;
  std::uint64_t at_ms = 0;
};

std::vector<Result_> gate_results(const log::Stream& s) {
  std::vector<Result_> out;
  for (const auto& e : s.of_kind(KnownKind::GateResult))
    if (auto r = lib::decode_held<mk::GateResult>(s, e)) out.push_back({std::move(*r), e.hlc().wall_ms});
  return out;
}

// The latest time the author did something by hand: wrote a prompt of their own or a comment. None
// when the author is unknown or did neither. gates() compares it with a result's time to see
// whether the author has answered it.
std::optional<std::uint64_t> author_activity(const log::Stream& s, const TurnSummary& turns,
                                             const std::optional<std::string>& author) {
  if (!author) return std::nullopt;
  std::optional<std::uint64_t> latest;
  auto take = [&](std::uint64_t t) {
    if (!latest || t > *latest) latest = t;
  };
  for (const auto& p : turns.prompts)
    if (p.own && p.author == *author) take(p.at_ms);
  for (const auto& e : s.of_kind(KnownKind::Comment))
    if (e.author() == *author) take(e.hlc().wall_ms);
  return latest;
}

// Turns a check's state into a gate. Only "pass" and "fail" are taken over as they are; all other
// states leave the gate waiting, and a pending check shows its summary as the detail.
GateView check_gate(const CheckRule& rule, const std::string& state, bool blocked, bool in_review, bool alone,
                    const Result_* result) {
  GateView g{"check:" + rule.name, "Check: " + rule.name, "waiting", std::nullopt};
  if (state == "waiting") {
    // gates() sets `blocked` only for a rule that has `after`, so the name is present here.
    g.detail = blocked ? "Runs once the check \u201c" + *rule.after + "\u201d passes."
                       : std::string("Runs once the review gates pass.");
  } else if (state == "not_run") {
    if (rule.run == "manual") g.detail = "Runs when you start it.";
    else if (in_review) g.detail = "Starts when the author's app has the checkout on the branch.";
    // Working alone nobody can be invited, so only the author's own Run now starts it.
    else if (alone) g.detail = "Runs when you start it with Run now: with nobody to invite, no review starts it.";
    else g.detail = "Runs once the stream is up for review.";
  } else if (state == "running") {
    g.detail = "Running.";
  } else {
    if (state == "pass" || state == "fail") g.state = state;
    if (result) g.detail = result->r.summary;
  }
  return g;
}

}  // namespace

// Brings a kept summary up to date by reading only the prompts and turn ends added since the last
// call.
void turn_summary(TurnSummary& t, const log::Stream& s) {
  // Checks that the events already taken are still the same: with 5 taken, the event at index 4
  // must carry the remembered id. If the stream is shorter or that id differs, the summary is
  // thrown away and built from the start.
  auto still = [&](KnownKind kind, std::size_t taken, const std::optional<mk::EventId>& last) {
    if (s.count_of_kind(kind) < taken) return false;
    return taken == 0 || (last && s.nth_of_kind(kind, taken - 1)->id() == *last);
  };
  if (!still(KnownKind::Prompt, t.prompts_taken, t.last_prompt) || !still(KnownKind::TurnEnd, t.ends_taken, t.last_end))
    t = TurnSummary{};
  for (std::size_t n = s.count_of_kind(KnownKind::Prompt); t.prompts_taken < n; ++t.prompts_taken) {
    const auto* e = s.nth_of_kind(KnownKind::Prompt, t.prompts_taken);
    // The id is remembered before decoding, so a prompt that does not decode still counts as taken
    // and the position check keeps working.
    t.last_prompt = e->id();
    auto p = lib::decode_held<mk::Prompt>(s, *e);
    if (!p) continue;
    // Only a prompt with none of these marks counts as the author's own act. Prompts started by a
    // request, a check, a wake-up or a nudge do not.
    const bool own = !p->request && !p->check && !p->woken_by && !p->nudged;
    t.prompts.push_back({e->author(), p->turn_id, p->check, e->hlc().wall_ms, own});
  }
  for (std::size_t n = s.count_of_kind(KnownKind::TurnEnd); t.ends_taken < n; ++t.ends_taken) {
    const auto* e = s.nth_of_kind(KnownKind::TurnEnd, t.ends_taken);
    t.last_end = e->id();
    if (auto end = lib::decode_held<mk::TurnEnd>(s, *e)) t.ended.insert(end->turn_id);
  }
}

// Lists the moments at which the status can change with no new event: when a check's prompt stops
// counting as running, and when a pending result is due again. The times are unsorted and may lie
// in the past.
std::vector<std::uint64_t> change_times(const TurnSummary& t, const log::Stream& s) {
  std::vector<std::uint64_t> out;
  for (const auto& p : t.prompts)
    if (p.check) out.push_back(p.at_ms + kCheckRunningMs);
  for (const auto& r : gate_results(s))
    if (r.r.recheck_ms) out.push_back(*r.r.recheck_ms);
  return out;
}

// Replays the intent events in order. "on" starts a fresh intent, "stuck" and "resumed" change
// only one that exists, and any other state ends it.
std::optional<LandIntentView> land_intent(const log::Stream& s) {
  std::optional<LandIntentView> intent;
  for (const auto& e : s.of_kind(KnownKind::LandIntent)) {
    auto p = lib::decode_held<mk::LandIntent>(s, e);
    if (!p) continue;
    if (p->state == "on") {
      intent = LandIntentView{"on", p->target, p->queue, p->switch_after, std::nullopt, e.hlc().wall_ms,
                              e.author(), std::nullopt};
    } else if (p->state == "resumed") {
      if (intent) {
        // The time and author stay those of the "on" event, since only the state and the reason
        // change.
        intent->state = "on";
        intent->reason.reset();
      }
    } else if (p->state == "stuck") {
      if (intent) {
        intent->state = "stuck";
        intent->reason = p->reason;
      }
    } else {
      intent.reset();
    }
  }
  return intent;
}

// Replays queue and landing events together in stream order, giving the present place in the queue
// or the reason it was left. At most one of the two is set.
std::pair<std::optional<QueueView>, std::optional<std::string>> queue_view(const log::Stream& s) {
  static const std::array<mk::Kind, 2> kinds{KnownKind::Queue, KnownKind::Landed};
  std::optional<QueueView> view;
  std::optional<std::string> note;
  for (const auto* e : s.of_kinds(kinds)) {
    if (e->kind() == mk::Kind(KnownKind::Landed)) {
      // A landing is not decoded. It is enough that its payload is held, and without the payload
      // the event is ignored.
      if (s.payload(e->payload_hash())) {
        view.reset();
        note.reset();
      }
      continue;
    }
    auto q = lib::decode_held<mk::Queue>(s, *e);
    if (!q) continue;
    if (q->action == "left") {
      view.reset();
      note = q->reason.value_or("It left the queue.");
      continue;
    }
    const char* state = q->action == "enqueued" ? "waiting" : q->action == "candidate" ? "building"
                        : q->action == "green"  ? "green"
                                                : nullptr;
    // An action not known here is skipped and leaves the view as it was.
    if (!state) continue;
    // The whole view is replaced, so a candidate from an earlier event is not carried over unless
    // this event names it too.
    view = QueueView{state, q->target, q->head, q->candidate, q->base, q->after, q->branch, e->hlc().wall_ms};
    note.reset();
  }
  return {std::move(view), std::move(note)};
}

// Gives the newest queue record that decodes, whatever its action is, along with its event id in
// hex.
std::optional<std::pair<mk::Queue, std::string>> left_queue(const log::Stream& s) {
  for (std::size_t i = s.count_of_kind(KnownKind::Queue); i-- > 0;) {
    const auto* e = s.nth_of_kind(KnownKind::Queue, i);
    if (auto q = lib::decode_held<mk::Queue>(s, *e)) return std::pair(std::move(*q), e->id().to_hex());
  }
  return std::nullopt;
}

bool has_policy_rules(const log::Stream& s) {
  auto head = last_branch_head(s);
  if (!head) return false;
  auto policy = Policy::validate(head->head.policy);
  // A policy that does not validate counts as having no rules, and review settings alone do not
  // count either.
  return policy && (!policy->check.empty() || policy->land);
}

// Builds the status in steps that depend on each other: head, policy, review gates, then the
// checks in rule order, and the overall result last. `in.turns` must point to a summary that
// turn_summary has brought up to date with `s`. With no head or an invalid policy it stops early
// with a single added gate and no jobs.
StatusAndJobs gates(const log::Stream& s, const GateInputs& in) {
  StatusAndJobs out;
  ReviewStatus& st = out.status;
  st.author = author(s);
  st.unresolved_comments = in.unresolved;
  if (!in.landed) st.land_intent = land_intent(s);

  auto last = last_branch_head(s);
  if (!last) {
    st.gates.push_back({"branch", "Commits to review", "waiting", "The branch has no commit of its own yet."});
    return out;
  }
  const mk::BranchHead& bh = last->head;
  st.head = HeadView{bh.branch, bh.target,      bh.head, bh.base, bh.fingerprint, bh.policy.has_value(),
                     bh.personal_policy, last->wall_ms};
  auto policy = Policy::validate(bh.policy);
  if (!policy) {
    st.policy_error = policy.error();
    const std::string where = bh.personal_policy ? std::string("the author's own policy, on their computer: ")
                                                 : ".corvane/policy.toml on " + bh.target + ": ";
    st.gates.push_back({"policy", "Policy", "fail", where + policy.error()});
    return out;
  }
  const Policy& p = *policy;
  st.approvals_needed = p.review.approvals;
  st.uses_queue = p.uses_queue();
  st.lands_by_agent = p.land.has_value();
  if (p.land) st.land_skill = p.land->skill;
  std::tie(st.queue, st.left_queue) = queue_view(s);

  Reviews rv = reviews_of(s, in, st.author, bh.fingerprint);
  st.reviews = std::move(rv.kept);

  // The review gates.
  const std::uint32_t needed = p.review.approvals;
  const auto& approvers = rv.approvals.from;
  GateView approvals{"approvals", "", "pass", std::nullopt};
  approvals.label = needed == 0 ? "No approvals needed" : needed == 1 ? "1 approval" : fmt::format("{} approvals", needed);
  // With no approvals needed this can never hold, so the gate passes. With 2 needed and only "ana"
  // counted, it waits and reads "1 of 2: ana".
  if (approvers.size() < needed) approvals.state = "waiting";
  if (needed > 0) {
    approvals.detail = approvers.empty() ? std::string("none yet")
                                         : fmt::format("{} of {}: {}", approvers.size(), needed, joined(approvers));
    *approvals.detail += rv.approvals.uncounted("; not counted", "");
  }
  st.gates.push_back(std::move(approvals));
  // A request nobody knows to count yet keeps the stream from landing, but
  // does not block it: it waits for the listing.
  const Counted& asked = rv.requests;
  GateView changes{"changes", "No changes requested", "pass", std::nullopt};
  // One counted request fails the gate. Requests from people not invited, or under a handle that
  // changed hands, are named in the detail but leave it passing.
  if (!asked.from.empty()) changes.state = "fail";
  else if (!asked.unknown.empty() || !asked.unsure.empty()) changes.state = "waiting";
  std::string said = asked.from.empty() ? std::string() : "Requested by " + joined(asked.from) + ".";
  // The added text begins with the space of its lead, which is cut off when no sentence stands
  // before it.
  if (std::string more = asked.uncounted(" Not counted", "."); !more.empty()) said += said.empty() ? more.substr(1) : more;
  if (!said.empty()) changes.detail = std::move(said);
  st.gates.push_back(std::move(changes));
  if (p.review.resolved_comments) {
    GateView comments{"comments", "Comments resolved", in.unresolved > 0 ? "waiting" : "pass", std::nullopt};
    if (in.unresolved == 1) comments.detail = "1 open comment.";
    else if (in.unresolved > 1) comments.detail = fmt::format("{} open comments.", in.unresolved);
    st.gates.push_back(std::move(comments));
  }
  // Taken before the check gates are added, so a check that waits for approval depends on the
  // review gates alone and not on itself.
  const bool gates_pass = std::all_of(st.gates.begin(), st.gates.end(), [](const GateView& g) { return g.state == "pass"; });

  // What the checks read.
  const auto results = gate_results(s);
  std::map<std::string, std::string> running;
  // A check runs while its turn has not ended and its prompt is younger than kCheckRunningMs.
  // After that it no longer counts as running, even if no turn end ever arrives.
  for (const auto& pr : in.turns->prompts)
    if (pr.check && !in.turns->ended.contains(pr.turn_id) && in.now_ms < pr.at_ms + kCheckRunningMs)
      running[*pr.check] = pr.turn_id;
  auto meta = lib::latest_meta(s);
  // Any one of these puts the stream in review: a request for it, an intent to land, a recorded
  // result or a running check.
  st.in_review = (meta && meta->review_asked_ms) || st.land_intent || !results.empty() || !running.empty();
  std::optional<std::pair<std::string, std::string>> candidate;
  if (st.queue && st.queue->candidate && st.queue->branch) candidate = std::pair(*st.queue->candidate, *st.queue->branch);
  const auto activity = author_activity(s, *in.turns, st.author);

  std::vector<CheckRule> rules = p.check;
  if (auto land = landing_rule(p)) rules.push_back(std::move(*land));
  // Filled in rule order, so that a rule with `after` can look up the state of one handled before
  // it.
  std::map<std::string, std::string> states;
  std::vector<GateView> check_gates;
  for (const CheckRule& rule : rules) {
    auto run_turn = running.find(rule.name);
    std::optional<std::string> turn;
    if (run_turn != running.end()) turn = run_turn->second;
    // Without a candidate there is nothing to run on. The check shows as waiting, gets no job and
    // is not entered in `states`, so a check that comes after it stays blocked.
    if (rule.run == "queue" && !candidate) {
      CheckView v;
      v.name = rule.name;
      v.skill = rule.skill;
      v.run = rule.run;
      v.required = rule.required;
      v.state = "waiting";
      v.turn = turn;
      st.checks.push_back(std::move(v));
      continue;
    }
    const bool queue = rule.run == "queue";
    const std::string& head = queue ? candidate->first : bh.head;
    const std::string& branch = queue ? candidate->second : bh.branch;
    const Result_* result = nullptr;
    // No break here: the last match is the newest result. A result for another head is ignored, so
    // a new commit brings the check back to not run.
    for (const auto& r : results)
      if (r.r.gate == rule.name && r.r.head == head) result = &r;
    bool blocked = false;
    if (rule.after) {
      auto a = states.find(*rule.after);
      // A name not found in `states` blocks just like a check that has not passed.
      blocked = a == states.end() || a->second != "pass";
    }
    std::string state;
    // The order decides: a running turn hides an older verdict, and a verdict on this head stands
    // even if the check it comes after no longer passes.
    if (turn) state = "running";
    else if (result) state = result->r.verdict;
    else if (blocked) state = "waiting";
    else if (rule.run == "approved" && !gates_pass) state = "waiting";
    else state = "not_run";
    states[rule.name] = state;

    // A manual or land check is not started from here for the first time. A queue check that gets
    // this far has its candidate, so it may start.
    const bool automatic = (rule.run == "review" && st.in_review) || (rule.run == "approved" && gates_pass) || queue;
    const bool author_acted = activity && result && result->at_ms < *activity;
    const bool pending = state == "pending";
    const bool waited_for_author = pending && result->r.needs_author && author_acted;
    // A pending result with no recheck time is due at once. With one, it is due from that very
    // millisecond on.
    const bool recheck = pending && (!result->r.recheck_ms || in.now_ms >= *result->r.recheck_ms);
    // A failed landing is tried again only after the author has acted since the failure. Other
    // failed checks get no new job on the same head.
    const bool landing_retry = rule.run == "land" && state == "fail" && author_acted;
    if ((state == "not_run" && automatic) || waited_for_author || recheck || landing_retry) {
      CheckJob job;
      job.rule = rule;
      job.head = head;
      job.branch = branch;
      job.target = bh.target;
      if (queue) job.own_branch = bh.branch;
      // Both cases rest on a recorded verdict, so `result` is set wherever the lines below use it.
      job.pending_before = pending || landing_retry;
      if (job.pending_before) {
        if (!result->r.summary.empty()) job.pending_summary = result->r.summary;
        // The author's act is what made the job due here, and `author_acted` can only be true when
        // `activity` has a value.
        if (waited_for_author || landing_retry) job.due_ms = *activity;
        else job.due_ms = result->r.recheck_ms.value_or(result->at_ms);
      }
      out.jobs.push_back(std::move(job));
    }

    CheckView v;
    v.name = rule.name;
    v.skill = rule.skill;
    v.run = rule.run;
    v.required = rule.required;
    v.fix = rule.fix;
    v.state = state;
    if (result) {
      v.summary = result->r.summary;
      v.url = result->r.url;
      v.at_ms = result->at_ms;
      if (pending) v.recheck_ms = result->r.recheck_ms;
    }
    // The running turn goes first; otherwise it is the turn that gave the result, if that one is
    // known.
    v.turn = turn ? turn : result ? result->r.turn_id : std::nullopt;
    v.needs_author = pending && result->r.needs_author;
    if (rule.run == "land") {
      // Commits that reached the target by another road end what the
      // landing said before: only its pass stays in view.
      if (state != "not_run" && (!in.landed || state == "pass")) st.landing = std::move(v);
      continue;
    }
    // A queue check is listed among the checks but gets no gate, so it does not hold back `ready`.
    if (rule.required && !queue) check_gates.push_back(check_gate(rule, state, blocked, st.in_review, in.alone, result));
    st.checks.push_back(std::move(v));
  }
  // Added only after the loop, so the review gates stay in front and the check gates follow in
  // rule order.
  st.gates.insert(st.gates.end(), check_gates.begin(), check_gates.end());
  st.ready = std::all_of(st.gates.begin(), st.gates.end(), [](const GateView& g) { return g.state == "pass"; });

  // Unlike a check, the conflicts result is the newest on any head, so new commits do not hide it.
  const Result_* conflict = nullptr;
  for (const auto& r : results)
    if (r.r.gate == "conflicts") conflict = &r;
  if (conflict) {
    CheckView v;
    v.name = "conflicts";
    v.run = "resolve";
    // A running turn shows only once an earlier conflicts result exists, because without one there
    // is no resolution view at all.
    v.state = running.contains("conflicts") ? std::string("running") : conflict->r.verdict;
    v.summary = conflict->r.summary;
    v.url = conflict->r.url;
    v.turn = conflict->r.turn_id;
    v.at_ms = conflict->at_ms;
    v.required = false;
    v.fix = true;
    st.resolution = std::move(v);
  }
  return out;
}

}  // namespace cv::core::review
