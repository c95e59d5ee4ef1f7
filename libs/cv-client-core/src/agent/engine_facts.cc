// The agent engine's reads of the shared Engine, each under "engine lock";
// git work (a turn's patches, a checkout's branch) runs after the lock is
// released.
#include "cv/core/agent/engine_facts.h"

#include <unordered_set>

#include "../engine/decode_held.h"
#include "cv/core/background/agent_runs.h"
#include "cv/core/background/turn_summaries.h"
#include "cv/core/engine.h"
#include "cv/core/features/branch_steps.h"
#include "cv/core/features/stream_context.h"
#include "cv/core/projects/projects.h"
#include "cv/core/background/tool_groups.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/turn_queries.h"
#include "cv/git/overlay_diff.h"
#include "cv/git/patches.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/model/records.h"

namespace cv::core::agent {

namespace mk = model;
using mk::KnownKind;

namespace {
// Enough of each file's patch for the summaries, which keep 800 characters.
constexpr std::uint64_t kSummaryPatchBytes = 4096;
}  // namespace

// The ids are copied out, so the caller can use them after the lock is released. The list is a
// snapshot: a stream may land right after.
std::vector<std::string> EngineFactsOver::own_open_streams() {
  auto g = lock_named(*lock_);
  std::vector<std::string> out;
  for (const auto& s : engine_->list_streams())
    if (s.own && !s.landed) out.push_back(s.id);
  return out;
}

// Every failure to open the stream reads as false, not only an unknown id.
bool EngineFactsOver::stream_exists(const std::string& stream) {
  auto g = lock_named(*lock_);
  return engine_->stream(stream).ok();
}

// A failed read and a stream without a repository both give nullopt, so the caller cannot tell
// them apart. turn_changes asks the same question but passes the error on.
std::optional<std::string> EngineFactsOver::own_repo(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto repo = engine_->author_repo(stream);
  if (!repo) return std::nullopt;
  return *repo;
}

Result<bool, std::string> EngineFactsOver::is_author(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto r = engine_->is_author(stream);
  if (!r) return err(r.error().text());
  return *r;
}

Result<std::string, std::string> EngineFactsOver::title(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto meta = engine_->stream_meta(stream);
  if (!meta) return err(meta.error().text());
  return std::move(meta->title);
}

Result<remove::StreamRemoval, std::string> EngineFactsOver::forget_stream(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto r = remove::forget_stream(*engine_, stream);
  if (!r) return err(r.error().text());
  return std::move(r).value();
}

Result<void, std::string> EngineFactsOver::title_from_prompt(const std::string& stream, const std::string& prompt,
                                                             std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto r = projects::title_from_prompt(*engine_, stream, prompt, now_ms);
  if (!r) return err(r.error().text());
  return Ok{};
}

Result<nlohmann::ordered_json, std::string> EngineFactsOver::recorded_runs(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto r = agent_runs::stream_runs(*engine_, stream);
  if (!r) return err(r.error().text());
  // Made an array at once, because a default JSON value is null and a stream without runs would
  // then give null instead of an empty list.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& v : *r) out.push_back(v.to_json());
  return out;
}

// The tool-call groups of the turn (a call with its permission, result and
// nested calls; runs broken by what is not tool activity), each under the
// label of the event that opened it. Turns undone since give none.
Result<std::vector<SummaryItem>, std::string> EngineFactsOver::unsummarized(const std::string& stream,
                                                                           const std::string& turn) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  const log::Stream& st = **s;
  std::unordered_set<std::string> reverted;
  lib::reverted_turns(st, st.of_kind(KnownKind::TurnReverted), reverted);
  std::vector<SummaryItem> out;
  // Leaves before the summaries are read and the groups are built, as nothing of an undone turn is
  // wanted.
  if (reverted.contains(turn)) return out;
  auto done = summarizer::turn_summaries(st);
  for (const auto& group : annotate::groups_of_turn(st, turn)) {
    // The key under which a group's summary is looked up: turn t1 with a group labelled e5 gives
    // "tools:t1:e5". Its form must match the keys in the stored summaries, or finished groups
    // would be offered again on each call.
    std::string target = "tools:" + turn + ":" + group.label;
    if (done.contains(target)) continue;
    out.push_back({std::move(target), annotate::group_text(group)});
  }
  return out;
}

// The turn's changes: its start snapshot against its end snapshot, in the
// stream's own repository; a turn without both has none.
Result<std::vector<TurnFileChange>, std::string> EngineFactsOver::turn_changes(const std::string& stream,
                                                                              const std::string& turn) {
  // Declared outside the locked block so the git work below can use the copies once the lock is
  // gone. Nothing past that block may touch the stream or the engine.
  std::optional<std::string> before, after, folder;
  {
    auto g = lock_named(*lock_);
    auto s = engine_->stream(stream);
    if (!s) return err(s.error().text());
    const log::Stream& st = **s;
    // A turn whose changes already have a summary gives an empty list, the same answer as a turn
    // that changed nothing. Testing this first saves decoding the events and all of the git work.
    if (auto a = summarizer::turn_summaries(st); a.contains("changes:" + turn)) return std::vector<TurnFileChange>{};
    // Events that do not decode are skipped. The loop does not stop at a match, so if several
    // events name the turn, the last one decides.
    for (const auto& e : st.of_kind(KnownKind::TurnStart))
      if (auto t = lib::decode_held<mk::TurnStart>(st, e); t && t->turn_id == turn) before = t->snapshot_before;
    for (const auto& e : st.of_kind(KnownKind::TurnEnd))
      if (auto t = lib::decode_held<mk::TurnEnd>(st, e); t && t->turn_id == turn) after = t->snapshot_after;
    auto repo = engine_->author_repo(stream);
    if (!repo) return err(repo.error().text());
    folder = *repo;
  }
  // A turn that has not ended, one recorded without snapshots and a stream without a repository
  // all end here as no changes, not as an error.
  if (!before || !after || !folder) return std::vector<TurnFileChange>{};
  auto repo = git::Repo::open(*folder);
  if (!repo) return err(repo.error().message());
  auto a = repo->tree_of(*before);
  auto b = repo->tree_of(*after);
  if (!a) return err(a.error().message());
  if (!b) return err(b.error().message());
  auto changes = git::overlay::changes_between(*repo, a->str(), b->str());
  if (!changes) return err(changes.error().message());
  // Two snapshots with the same files need no patches.
  if (changes->empty()) return std::vector<TurnFileChange>{};
  auto patches = git::patch::file_patches(*repo, a->str(), b->str(), *changes, kSummaryPatchBytes);
  if (!patches) return err(patches.error().message());
  std::vector<TurnFileChange> out;
  // Only the patch text is moved, as it can be large; the path is copied and the kind becomes a
  // string of one letter.
  for (auto& p : *patches)
    out.push_back({std::string(1, git::change_letter(p.change.kind)), p.change.path, std::move(p.text),
                   p.additions, p.deletions});
  return out;
}

Result<std::optional<mk::ContextSummary>, std::string> EngineFactsOver::last_summary(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto last = context::last_summary(*engine_, stream);
  if (!last) return err(last.error().text());
  return std::move(*last);
}

Result<StreamSummary, std::string> EngineFactsOver::next_step(const std::string& stream,
                                                             const std::optional<std::string>& title,
                                                             std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  // A missing title is passed on as an empty string.
  auto made = branch_steps::next_step(*engine_, stream, title.value_or(""), now_ms);
  if (!made) return err(made.error().text());
  return std::move(*made);
}

Result<StreamSummary, std::string> EngineFactsOver::create_stream_in(const std::string& folder, std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto made = engine_->create_stream("", std::string_view(folder), now_ms);
  if (!made) return err(made.error().text());
  return std::move(*made);
}

Result<void, std::string> EngineFactsOver::mark_pending_workspace(const std::string& folder,
                                                                 const std::string& stream) {
  // The repository is opened and its branch read before the lock is taken, so other users of the
  // engine do not wait for git.
  auto repo = git::Repo::open(folder);
  if (!repo) return err(CoreError::git(repo.error().message()).text());
  auto branch = repo->current_branch();
  if (!branch) return err(CoreError::git(branch.error().message()).text());
  // The keys are built from the repository's root, not from the folder passed in, so a reader has
  // to look them up by the root as well.
  const std::string top = repo->root.string();
  auto g = lock_named(*lock_);
  if (auto r = engine_->store.meta_set("workspace.pending:" + top, stream); !r) return err(CoreError(r.error()).text());
  // A view into the branch name held above, which outlives the call. It stays empty when the
  // checkout is on no branch, and the call below is still made then: skipping it would leave the
  // branch of an earlier mark for the same checkout in place.
  std::optional<std::string_view> from;
  if (*branch) from = **branch;
  if (auto r = engine_->store.meta_set("workspace.pending-from:" + top, from); !r)
    return err(CoreError(r.error()).text());
  return Ok{};
}

std::optional<StreamSummary> EngineFactsOver::stream_entry(const std::string& stream) {
  auto g = lock_named(*lock_);
  for (auto& s : engine_->list_streams())
    if (s.id == stream) return std::move(s);
  return std::nullopt;
}

std::optional<std::filesystem::path> EngineFactsOver::personal_plugin(const std::string& stream) {
  auto g = lock_named(*lock_);
  return personal::write_plugin(*engine_, stream);
}

// Says what the stream is waiting for, if anything: a waiting resolution first, otherwise the
// check that is due soonest. Only the author's own, unlanded streams can be armed, and a failed
// read counts as not armed.
std::optional<Armed> EngineFactsOver::armed(const std::string& stream, std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s || !lib::authored_by(**s, engine_->store, engine_->account)) return std::nullopt;
  if (track::landed(**s)) return std::nullopt;
  auto status = review::review_status(*engine_, stream, now_ms);
  if (!status) return std::nullopt;
  // A waiting resolution wins over all rechecks and carries no time, because the second field is
  // left empty.
  if (status->resolution_waiting) return Armed{*status->resolution_waiting, std::nullopt};
  // The pointers refer into status, which must stay alive and unchanged until the text is built at
  // the end. Landing and resolution are optional, so they join the list only when present.
  std::vector<const review::CheckView*> order;
  for (const auto& c : status->checks) order.push_back(&c);
  if (status->landing) order.push_back(&*status->landing);
  if (status->resolution) order.push_back(&*status->resolution);
  // Ends as the pending check with the smallest recheck time still ahead. With now at 1000 and
  // rechecks at 900, 5000 and 3000, the first is past and 3000 wins. The comparison is strict, so
  // on a tie the earlier entry stays: checks before landing, landing before resolution.
  const review::CheckView* next = nullptr;
  for (const auto* c : order)
    if (c->state == "pending" && c->recheck_ms && *c->recheck_ms > now_ms && (!next || *c->recheck_ms < *next->recheck_ms))
      next = c;
  if (!next) return std::nullopt;
  return Armed{"Its agent looks at the check \u201c" + next->name + "\u201d again.", next->recheck_ms};
}

}  // namespace cv::core::agent
