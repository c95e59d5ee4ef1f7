#include "cv/core/queue/candidate.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cv/core/account/account.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/landing/land.h"
#include "cv/git/push_reason.h"
#include "cv/core/landing/land_items.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/departures.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/checkout_work.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/change_actions.h"
#include "cv/core/tracking/commits.h"
#include "cv/core/tracking/submodule_replay.h"
#include "cv/git/replay.h"
#include "cv/log/id.h"
#include "cv/model/stream_records.h"
#include "cv/platform/named_mutex.h"
#include "errors.h"

namespace cv::core::queue {

namespace {

using sync::SyncError;
using Step = Result<QueueStep, SyncError>;

constexpr std::uint32_t kLandedCommitLimit = 10000;

SyncError core(CoreError e) { return account::from_core(e); }
QueueStep note(std::string text) { return {QueueStep::Note{std::move(text)}}; }

// Commit ids from the team server reach git only once they read as ids.
Result<cv::git::Oid, SyncError> oid_of(std::string_view text) {
  auto id = cv::git::Oid::parse(text);
  if (!id) return cv::err(git_failure(id.error()));
  return std::move(id).value();
}

Result<std::optional<std::string>, SyncError> resolve(const cv::git::Repo& repo, std::string_view revision) {
  auto id = repo.rev_parse_verify(revision);
  if (!id) return cv::err(git_failure(id.error()));
  if (!*id) return std::optional<std::string>();
  return std::optional<std::string>((*id)->str());
}

// The candidate branch set to `tip`: forced onto the remote when there is
// one, else the local ref moved from the value it has now.
Result<void, SyncError> publish(const cv::git::Repo& repo, const std::string& remote, const std::string& name,
                                const cv::git::Oid& tip) {
  if (!remote.empty()) {
    // Told as the remote's own words, cut and with addresses' passwords
    // masked: the reason can travel to the team server and the page.
    if (auto pushed = repo.push_force(remote, tip.str(), name); !pushed)
      return cv::err(core(CoreError::git(cv::git::push_reason(pushed.error()))));
    return {};
  }
  auto current = repo.rev_parse_verify("refs/heads/" + name);
  if (!current) return cv::err(git_failure(current.error()));
  if (auto moved = repo.update_ref("refs/heads/" + name, tip, *current); !moved) return cv::err(git_failure(moved.error()));
  return {};
}

// The refusal's text without the status the client puts before it.
std::string server_text(const std::string& refusal) {
  auto colon = refusal.find(": ");
  if (colon == 3 && std::all_of(refusal.begin(), refusal.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return refusal.substr(5);
  }
  return refusal;
}

std::string gate_text(const review::GateView& gate) {
  return gate.detail ? gate.label + ": " + *gate.detail : gate.label;
}

// The queue's moves of the checkout (its target, its branch) are one of the
// program's git works there: not beside another, and every page sees them.
Result<track::CheckoutWork::Hold, CoreError> hold_checkout(const QueueContext& context) {
  return track::checkout_work(context.access.engine, context.access.lock)
      .begin(context.facts.checkout.root.string(), {context.stream, "the merge queue's step for " + context.facts.branch});
}

// The main repository's target moved from `base` to `candidate`.
cv::git::GitResult<void> fast_forward(const QueueFacts& facts, const std::string& base, const std::string& candidate) {
  const cv::git::Repo& repo = facts.checkout;
  if (!facts.remote.empty()) {
    CV_TRY(repo.push_with_lease(facts.remote, candidate, facts.target_branch, base));
    return {};
  }
  CV_TRY_ASSIGN(auto branch, repo.current_branch());
  if (branch && *branch == facts.target_branch) {
    CV_TRY_ASSIGN(auto head, repo.head_oid());
    if (!head || head->str() != base) {
      return cv::err(cv::git::GitError(cv::git::GitError::Failed{"land", "the target moved", std::nullopt}));
    }
    CV_TRY(repo.merge_ff_only(candidate));
    return {};
  }
  CV_TRY_ASSIGN(auto to, cv::git::Oid::parse(candidate));
  CV_TRY_ASSIGN(auto from, cv::git::Oid::parse(base));
  return repo.update_ref("refs/heads/" + facts.target_branch, to, from);
}

// Whether an entry the listing puts before the stream is a stream of its
// project and target known here, ready under a policy that lands through
// the queue and asks at least as many approvals as the stream's own, at the
// head the entry was queued with. The listing is the team server's word;
// the stream's own events are this computer's.
bool approved_entry(const QueueContext& context, const sync::QueueEntry& e, std::uint32_t approvals) {
  const QueueFacts& facts = context.facts;
  if (e.project != facts.project || e.target != facts.target_ref) return false;
  auto guard = platform::lock_named(context.access.lock);
  Engine& engine = context.access.engine;
  auto meta = engine.stream_meta(e.stream);
  if (!meta || meta->project != facts.project || meta->target != facts.target_ref) return false;
  auto status = review::review_status(engine, e.stream, agent::now_ms());
  return status && status->ready && status->uses_queue && status->approvals_needed >= approvals && status->head &&
         status->head->head == e.head;
}

// Whether the entry's candidate is its head's commits since the fork from
// the target replayed onto `base`, as this computer replays them: built on
// `base`, as many commits, each with the tree its replay gives. Anything
// git cannot show counts as no.
bool replays_onto(const QueueFacts& facts, const sync::QueueEntry& e, const std::string& base) {
  const cv::git::Repo& repo = facts.checkout;
  if (!e.candidate || e.base != base) return false;
  for (const std::string* id : {&e.head, &base, &*e.candidate}) {
    if (!cv::git::Oid::parse(*id) || !repo.commit_exists(*id)) return false;
  }
  auto on_base = repo.is_ancestor(base, *e.candidate);
  if (!on_base || !*on_base) return false;
  auto fork = repo.merge_base(facts.target_ref, e.head);
  if (!fork || !*fork) return false;
  auto replayed = cv::git::queue::replay(repo, (*fork)->str(), e.head, base, {});
  if (!replayed) return false;
  const auto* done = std::get_if<cv::git::ReplayOutcome::Replayed>(&replayed->value);
  if (done == nullptr) return false;
  auto built = repo.commits_since_fork(base, *e.candidate, kLandedCommitLimit);
  if (!built || built->size() != done->replaced.size()) return false;
  for (std::size_t i = 0; i < built->size(); ++i) {
    auto theirs = repo.tree_of((*built)[i].sha);
    auto ours = repo.tree_of(done->replaced[i].second.str());
    if (!theirs || !ours || theirs->str() != ours->str()) return false;
  }
  return true;
}

// The base this computer would give the entry ahead: the target, or the
// candidate before it when that one is sound in turn, the queue walked
// from its front.
std::string base_for_ahead(const QueueContext& context, const std::string& target, std::uint32_t approvals) {
  const auto& earlier = context.earlier;
  std::string base = target;
  if (earlier.empty() || earlier.back().stream != context.ahead->stream) return base;
  for (std::size_t i = 0; i + 1 < earlier.size(); ++i) {
    const sync::QueueEntry& e = earlier[i];
    base = approved_entry(context, e, approvals) && replays_onto(context.facts, e, base) ? *e.candidate : target;
  }
  return base;
}

}  // namespace

Step candidate(const QueueContext& context) {
  const QueueFacts& facts = context.facts;
  const cv::git::Repo& repo = facts.checkout;
  if (!facts.remote.empty()) {
    if (auto fetched = repo.fetch_prune(facts.remote); !fetched) {
      return note(fmt::format("cannot reach {}: {}", facts.remote, fetched.error().message()));
    }
  }
  CV_TRY_ASSIGN(auto target, resolve(repo, facts.target_ref));
  if (!target) return cv::err(core(CoreError::refused(facts.target_ref + " is not in the checkout")));

  const sync::QueueEntry& entry = context.entry;
  if (!context.ahead && entry.candidate) {
    CV_TRY(oid_of(*entry.candidate));
    if (repo.commit_exists(*entry.candidate)) {
      auto contained = repo.is_ancestor(*entry.candidate, *target);
      if (!contained) return cv::err(git_failure(contained.error()));
      if (*contained) return record_queue_results(context, entry, *entry.candidate);
    }
  }

  Result<review::ReviewStatus, CoreError> status = [&] {
    auto guard = platform::lock_named(context.access.lock);
    return review::review_status(context.access.engine, context.stream, agent::now_ms());
  }();
  if (!status) return cv::err(core(status.error()));
  if (!status->ready) {
    std::string open;
    for (const auto& gate : status->gates) {
      if (gate.state != "pass") open += (open.empty() ? "" : " ") + gate_text(gate);
    }
    return leave_with_reason(context, "It is no longer ready: " + open, std::nullopt);
  }
  if (!status->head || status->head->head != entry.head) {
    return leave_with_reason(context,
                             "The branch got commits after it was queued. Queue it again once they are reviewed.",
                             std::nullopt);
  }

  // The candidate ahead is built on only when this computer can bear it
  // out; otherwise the stream is built on the target, and still waits for
  // the entry ahead to land before it lands itself.
  std::string base = *target;
  std::optional<std::string> after;
  if (context.ahead && approved_entry(context, *context.ahead, status->approvals_needed)) {
    const sync::QueueEntry& ahead = *context.ahead;
    if (!ahead.candidate) return note(stream_label(ahead) + " ahead of it has no candidate yet");
    CV_TRY(oid_of(*ahead.candidate));
    if (!repo.commit_exists(*ahead.candidate)) return note("fetching the candidate of " + stream_label(ahead));
    if (replays_onto(facts, ahead, base_for_ahead(context, *target, status->approvals_needed))) {
      base = *ahead.candidate;
      after = ahead.stream;
    }
  }
  if (!entry.candidate || !entry.base || *entry.base != base) {
    if (after || !context.ahead) return replay_candidate(context, base, after);
    // Replayed onto the target: its messages and conflicts name the target.
    QueueContext on_target = context;
    on_target.ahead.reset();
    on_target.earlier.clear();
    return replay_candidate(on_target, base, after);
  }
  return build(context, status->checks, base, *entry.candidate);
}

Step build(const QueueContext& context, const std::vector<review::CheckView>& checks, const std::string& base,
           const std::string& candidate) {
  const QueueFacts& facts = context.facts;
  bool running = false;
  for (const auto& check : checks) {
    if (check.run != "queue" || !check.required) continue;
    if (check.state == "fail") {
      return leave_with_reason(context, fmt::format("Check {} failed: {}", check.name, check.summary.value_or("")),
                               std::nullopt);
    }
    running = running || check.state != "pass";
  }
  if (running) return note("its queue checks are running");
  if (context.entry.state == "green" && context.ahead) {
    return note("green; waits for " + stream_label(*context.ahead) + " ahead of it to land");
  }
  if (context.entry.state != "green") {
    CV_TRY(send(context.server, context.stream, {QueueAction::Green{candidate}}));
    CV_TRY(context.services.share_stream(context.stream));
    if (context.ahead) return QueueStep{QueueStep::Green{}};
  }

  // Only the first stream of the queue lands: submodule targets first.
  auto held = hold_checkout(context);
  if (!held) return note("it waits: " + held.error().text());
  auto rows = submodules::land_submodules(facts.checkout, base, candidate, true);
  if (!rows) return cv::err(git_failure(rows.error()));
  for (const auto& row : *rows) {
    if (row.state == "rebase") return replay_candidate(context, base, std::nullopt);
  }
  for (const auto& row : *rows) {
    if (auto blocker = submodules::land_blocker(row)) return leave_with_reason(context, *blocker, std::nullopt);
  }
  if (auto moved = submodules::land_fast_forwards(facts.checkout, *rows); !moved) return note(moved.error());
  auto landed = fast_forward(facts, base, candidate);
  if (landed) {
    held->release();
    return record_queue_results(context, context.entry, candidate);
  }
  if (!facts.remote.empty()) (void)facts.checkout.fetch_prune(facts.remote);
  auto now = facts.checkout.rev_parse_verify(facts.target_ref);
  if (now && *now && (*now)->str() != base) return note(facts.target_ref + " moved while landing; it builds again");
  return leave_with_reason(
      context,
      fmt::format("{} refused the fast-forward, so nothing landed. Its {} may be protected against direct pushes. "
                  "What it said: {}",
                  facts.remote.empty() ? std::string("The repository") : facts.remote, facts.target_branch,
                  cv::git::push_reason(landed.error())),
      std::nullopt);
}

Step replay_candidate(const QueueContext& context, const std::string& base, const std::optional<std::string>& after) {
  const QueueFacts& facts = context.facts;
  const cv::git::Repo& repo = facts.checkout;
  CV_TRY(oid_of(context.entry.head));
  CV_TRY(oid_of(base));
  auto fork = repo.merge_base(facts.target_ref, context.entry.head);
  if (!fork) return cv::err(git_failure(fork.error()));
  if (!*fork) return cv::err(core(CoreError::refused("the branch has nothing in common with " + facts.target_ref)));
  const std::string with_label =
      context.ahead ? stream_label(*context.ahead) + " ahead of it" : facts.target_ref + " as it is now";
  const std::string name = candidate_branch(facts);

  // The submodules the branch moved go first, each replayed in its own
  // repository and published under the same name, so that the top level's
  // commits can point at their copies.
  auto plan = submodules::replay_submodules(repo, (*fork)->str(), context.entry.head, base, true);
  if (!plan) return leave_with_reason(context, plan.error(), std::nullopt);
  submodules::Rewrites rewrites;
  for (const auto& planned : *plan) {
    if (!planned.onto) {
      rewrites[planned.path] = {};
      continue;
    }
    const cv::git::Repo& sub = planned.submodule;
    auto sub_base = sub.merge_base(planned.commit, *planned.onto);
    if (!sub_base) return cv::err(git_failure(sub_base.error()));
    auto copied = cv::git::queue::replay_with_defaults(sub, *sub_base ? (*sub_base)->str() : std::string(),
                                                       planned.commit, *planned.onto);
    if (!copied) return cv::err(git_failure(copied.error()));
    if (auto* conflict = std::get_if<cv::git::ReplayOutcome::Conflict>(&copied->value)) {
      std::vector<std::string> files;
      for (const auto& path : conflict->paths) files.push_back(planned.path + "/" + path);
      return leave_conflicted(context, with_label, files);
    }
    const auto& done = std::get<cv::git::ReplayOutcome::Replayed>(copied->value);
    auto remote = sub.preferred_remote();
    if (!remote) return cv::err(git_failure(remote.error()));
    CV_TRY(publish(sub, *remote ? (*remote)->name : std::string(), name, done.tip));
    std::vector<std::string> old_commits, new_commits;
    for (const auto& [old, copy] : done.replaced) {
      old_commits.push_back(old);
      new_commits.push_back(copy.str());
    }
    rewrites[planned.path] = submodules::commit_map(old_commits, new_commits, done.tip.str());
  }
  auto replayed = cv::git::queue::replay(repo, (*fork)->str(), context.entry.head, base,
                                         submodules::gitlink_rules(rewrites));
  if (!replayed) return cv::err(git_failure(replayed.error()));
  if (auto* conflict = std::get_if<cv::git::ReplayOutcome::Conflict>(&replayed->value)) {
    return leave_conflicted(context, with_label, conflict->paths);
  }
  const cv::git::Oid tip = std::get<cv::git::ReplayOutcome::Replayed>(replayed->value).tip;
  CV_TRY(publish(repo, facts.remote, name, tip));

  auto told = send(context.server, context.stream, {QueueAction::Candidate{tip.str(), base, after, name}});
  if (!told) {
    if (told.error().kind == SyncError::Kind::Refused) return note(server_text(told.error().text));
    return cv::err(std::move(told).error());
  }
  CV_TRY(context.services.share_stream(context.stream));
  return QueueStep{QueueStep::Built{tip.str()}};
}

Step leave_conflicted(const QueueContext& context, const std::string& with_label, const std::vector<std::string>& files) {
  resolve::Waiting waiting;
  waiting.files = files;
  if (context.ahead) {
    CV_TRY_ASSIGN(auto target, resolve(context.facts.checkout, context.facts.target_ref));
    waiting.target_was = target.value_or("");
    if (!context.ahead->title.empty()) waiting.with = context.ahead->title;
    waiting.with_stream = context.ahead->stream;
  }
  std::string joined;
  for (const auto& f : files) joined += (joined.empty() ? "" : ", ") + f;
  const std::string when = context.ahead ? "once " + stream_label(*context.ahead) + " lands" : std::string("now");
  return leave_with_reason(context,
                           fmt::format("Its commits conflict with {} in {}. Its agent rebases the branch and resolves "
                                       "them {}; it comes back into the queue once reviewers approve the resolution.",
                                       with_label, joined, when),
                           waiting);
}

namespace {

// What the note of a landing says of a branch that moved while it landed,
// from what the branch holds now: commits added on top of what was queued,
// or the branch reset or rewritten, and whether anything on it is still
// not on the target (a landed commit's copy counts as landed).
Result<std::string, SyncError> left_behind(const cv::git::Repo& repo, const QueueFacts& facts,
                                           const std::string& queued, const std::string& candidate) {
  const std::string branch = "refs/heads/" + facts.branch;
  auto unlanded = repo.count_new_changes(candidate, branch);
  if (!unlanded) return cv::err(git_failure(unlanded.error()));
  auto on_top = repo.is_ancestor(queued, branch);
  if (!on_top) return cv::err(git_failure(on_top.error()));
  const std::string landed = fmt::format("Landed on {} what was queued. ", facts.target_branch);
  if (*unlanded == 0)
    return landed + fmt::format("{} was moved after it was queued and holds nothing that {} lacks; it was left where "
                                "it is.",
                                facts.branch, facts.target_branch);
  if (*on_top)
    return landed + fmt::format("{} got commits after it was queued; they stay on it, unlanded, and the branch was "
                                "left where it is.",
                                facts.branch);
  return landed + fmt::format("{} was moved after it was queued; its commits that {} lacks stay on it, unlanded, and "
                              "the branch was left where it is.",
                              facts.branch, facts.target_branch);
}

}  // namespace

Step record_queue_results(const QueueContext& context, const sync::QueueEntry& entry, const std::string& candidate) {
  const QueueFacts& facts = context.facts;
  const cv::git::Repo& repo = facts.checkout;
  CV_TRY(send(context.server, context.stream, {QueueAction::Landed{candidate}}));

  auto commits = repo.commits_since_fork(entry.base.value_or(""), candidate, kLandedCommitLimit);
  if (!commits) return cv::err(git_failure(commits.error()));
  std::vector<std::optional<model::CommitIdentity>> identities;
  std::vector<std::string> subjects;
  for (const auto& c : *commits) {
    identities.push_back(git::commit_identity(repo, c.sha));
    auto message = repo.last_message(c.sha);
    subjects.push_back(message ? git::first_line(*message) : std::string());
  }

  // Commits made on the branch while the queue landed are not in the
  // candidate: they stay open, and the branch stays where it is, for
  // moving it onto the candidate would drop them.
  std::optional<std::set<std::string>> queued;
  if (!facts.foreign) {
    auto at = repo.rev_parse_verify("refs/heads/" + facts.branch);
    if (at && *at && (*at)->str() != entry.head) {
      auto listed = repo.commits_since_fork(entry.base.value_or(""), entry.head, kLandedCommitLimit);
      if (!listed) return cv::err(git_failure(listed.error()));
      queued.emplace();
      for (const auto& c : *listed) queued->insert(c.sha);
    }
  }

  const std::uint64_t now = agent::now_ms();
  {
    auto guard = platform::lock_named(context.access.lock);
    Engine& engine = context.access.engine;
    auto open = track::stream_commits(engine, context.stream);
    if (!open) return cv::err(core(open.error()));
    if (queued) std::erase_if(*open, [&](const std::string& sha) { return !queued->contains(sha); });
    const std::size_t n = commits->size(), m = open->size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& sha = (*commits)[i].sha;
      std::vector<std::string> replaced;
      if (m == n) {
        replaced = {(*open)[i]};
      } else if (i + 1 == n) {
        replaced = *open;
      }
      if (!replaced.empty()) {
        model::Rewrite rewrite{replaced, sha, subjects[i], "queue", identities[i]};
        if (auto sealed = engine.seal(context.stream, rewrite, id::new_txn(), now); !sealed)
          return cv::err(core(sealed.error()));
      }
      model::CommitObserved seen{sha, subjects[i], facts.target_branch, "merged", std::nullopt, identities[i]};
      if (auto sealed = engine.seal(context.stream, seen, id::new_txn(), now); !sealed)
        return cv::err(core(sealed.error()));
    }
  }

  if (!facts.foreign) {
    auto held = hold_checkout(context);
    if (!held) return note("it waits: " + held.error().text());
    auto branch = repo.current_branch();
    if (!branch) return cv::err(git_failure(branch.error()));
    if (queued) {
      CV_TRY_ASSIGN(std::string moved, left_behind(repo, facts, entry.head, candidate));
      model::Annotation told{"landed:" + candidate, std::move(moved), std::nullopt};
      auto guard = platform::lock_named(context.access.lock);
      if (auto sealed = context.access.engine.seal(context.stream, told, id::new_txn(), now); !sealed)
        return cv::err(core(sealed.error()));
    } else if (*branch && **branch == facts.branch) {
      // Submodules that sat on their recorded commits follow the landing.
      const auto in_step = submodules::recorded(repo);
      if (repo.reset_keep(candidate)) submodules::move_along(repo, in_step);
    } else if (auto to = cv::git::Oid::parse(candidate), from = cv::git::Oid::parse(entry.head); to && from) {
      (void)repo.update_ref("refs/heads/" + facts.branch, *to, *from);
    }
  }
  drop_candidate(facts, entry.head);
  if (!facts.remote.empty()) (void)repo.fetch_prune(facts.remote);
  if (!facts.foreign) {
    auto watched = track::watch_checkout(context.access.engine, context.access.lock, repo.root.string(), now);
    if (!watched) return cv::err(core(watched.error()));
  }
  CV_TRY(context.services.share_stream(context.stream));
  return QueueStep{QueueStep::Landed{candidate}};
}

}  // namespace cv::core::queue
