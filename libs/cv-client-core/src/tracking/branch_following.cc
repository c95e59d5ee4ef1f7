/*
 * Ties streams to git branches: it reads which branch a stream works on, gives a waiting stream
 * its branch once the checkout moves to one, and lists the streams whose commits need watching. A
 * stream waits under two store keys per workspace, one for its id and one for the branch the
 * checkout was on when it was marked. pending_workspace_stream has to run first, since its answer
 * feeds both checkout_branch_changed and follow_stream_branch. Those two write to streams as they
 * go and add the ids to the caller's changed list.
 */
#include "cv/core/tracking/branch_following.h"

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/log/id.h"

namespace cv::core::track {
namespace {

constexpr std::string_view kPending = "workspace.pending:";
constexpr std::string_view kPendingFrom = "workspace.pending-from:";

}  // namespace

// The latest meta's branch wins. Failing that, a first meta with a project means no branch, and
// without one the newest readable turn start decides, where main and master count as none.
std::optional<std::string> stream_branch(const log::Stream& stream) {
  if (auto m = lib::latest_meta(stream); m && m->branch) return m->branch;
  if (auto m = lib::first_meta(stream); m && m->project) return std::nullopt;
  const model::Kind kind(model::KnownKind::TurnStart);
  // Testing before the decrement lets the unsigned index walk down to 0: a count of 3 visits 2, 1,
  // 0, and a count of 0 visits nothing.
  for (std::size_t i = stream.count_of_kind(kind); i-- > 0;) {
    auto t = lib::decode_held<model::TurnStart>(stream, *stream.nth_of_kind(kind, i));
    if (!t) continue;
    if (!t->branch) return std::nullopt;
    auto rest = short_branch(*t->branch);
    if (rest == "main" || rest == "master") return std::nullopt;
    return t->branch;
  }
  return std::nullopt;
}

Result<std::optional<std::string>, CoreError> pending_workspace_stream(Engine& engine, std::string_view workspace) {
  CV_TRY_ASSIGN(auto id, engine.store.meta_get(std::string(kPending) + std::string(workspace)));
  if (!id) return std::optional<std::string>{};
  auto s = engine.stream(*id);
  // A stream that cannot be loaded counts as nothing pending, while a failed store read above is
  // returned as an error.
  if (!s) return std::optional<std::string>{};
  if (!lib::authored_by(**s, engine.store, engine.account)) return std::optional<std::string>{};
  if (stream_branch(**s)) return std::optional<std::string>{};
  return id;
}

Result<std::optional<std::string>, CoreError> checkout_branch_changed(Engine& engine, const CheckoutFacts& facts,
                                                                      const std::optional<std::string>& pending,
                                                                      std::uint64_t now_ms,
                                                                      std::vector<std::string>& changed) {
  // Without a remote target a stream may work on main itself (stream
  // starts allow it), so it is looked up there too.
  if (facts.branch && (!facts.on_target || !facts.target)) {
    if (auto found = stream_on_branch(engine, facts.project.id, facts.workspace, *facts.branch)) return found;
  }
  if (!pending) return std::optional<std::string>{};
  CV_TRY_ASSIGN(auto from, engine.store.meta_get(std::string(kPendingFrom) + facts.workspace));
  // A stream marked on one branch stays pending until the checkout is on another that is not the
  // target. If HEAD was detached at the time, from is empty and differs from every branch name.
  if (facts.branch && !facts.on_target && from != facts.branch) {
    std::optional<std::string_view> target;
    if (facts.target) target = *facts.target;
    // set_branch goes first: if it fails, the pending key is still there for the next pass.
    CV_TRY(engine.set_branch(*pending, *facts.branch, target, now_ms));
    CV_TRY(engine.store.meta_set(std::string(kPending) + facts.workspace, std::nullopt));
    note_changed(changed, *pending);
  }
  return pending;
}

Result<std::pair<std::vector<WatchedStream>, std::vector<BranchWatch>>, CoreError> follow_stream_branch(
    Engine& engine, const CheckoutFacts& facts, const std::optional<std::string>& pending, std::uint64_t now_ms,
    std::vector<std::string>& changed) {
  std::vector<WatchedStream> watched;
  std::vector<BranchWatch> checks;
  const auto listed = engine.list_streams();
  for (const auto& summary : listed) {
    if (!summary.own || summary.earlier || summary.project != facts.project.id || !summary.branch) continue;
    const std::string& branch = *summary.branch;
    CV_TRY_ASSIGN(const auto* s, engine.stream(summary.id));
    auto last = review::last_branch_head(*s);
    // Commit facts and branch heads are the business of the stream's own
    // checkout alone: two checkouts holding its branch at different commits
    // would otherwise undo each other's facts on every pass.
    const bool here = summary.repo && *summary.repo == facts.workspace;
    if (here && !summary.landed) {
      std::optional<std::string> last_sha;
      if (last) last_sha = last->head.head;
      checks.push_back(BranchWatch{summary.id, branch, std::move(last_sha), summary.branch_gone});
    }
    auto meta = lib::latest_meta(*s).value_or(model::StreamMeta{});
    if (!meta.branch && pending != summary.id) {
      // Of several streams on one branch, only the one stream_on_branch ranks first gets it
      // written to its meta.
      auto holder = stream_on_branch(engine, facts.project.id, facts.workspace, branch);
      if (!holder || *holder == summary.id) {
        std::optional<std::string_view> target;
        if (facts.target) target = *facts.target;
        CV_TRY(engine.set_branch(summary.id, branch, target, now_ms));
        note_changed(changed, summary.id);
      }
    }
    // Read again so that set_meta below writes back the branch that set_branch may just have
    // stored.
    CV_TRY_ASSIGN(meta, engine.stream_meta(summary.id));
    if (!meta.remote && facts.project.remote) {
      meta.remote = facts.project.remote;
      CV_TRY(engine.set_meta(summary.id, meta, id::new_txn(), now_ms));
      note_changed(changed, summary.id);
    }
    if (!here) continue;
    CV_TRY_ASSIGN(s, engine.stream(summary.id));
    auto fates = commit_fates(*s);
    // With nothing open and something merged, a stream is watched only while its branch is the one
    // checked out.
    if (fates.open.empty() && !fates.merged.empty() && facts.branch != branch) continue;
    std::optional<model::BranchHead> last_head;
    if (last) last_head = std::move(last->head);
    watched.push_back(WatchedStream{summary.id, branch, std::move(fates), std::move(last_head)});
  }
  return std::make_pair(std::move(watched), std::move(checks));
}

}  // namespace cv::core::track
