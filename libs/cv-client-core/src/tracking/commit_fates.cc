/*
 * Folds a stream's commit events into what became of its commits: which are still open, which
 * merged, which were replaced, and when the stream landed. commit_fates does the fold in stream
 * order, and the queries after it derive their answers from the result. observe_commits goes the
 * other way: it holds a batch of changes against the current fates and seals those that still
 * apply as new events, with the patch ids that with_patch_ids can gather beforehand.
 */
#include "cv/core/tracking/commit_fates.h"

#include <algorithm>
#include <array>
#include <utility>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/watch_records.h"
#include "cv/log/id.h"

namespace cv::core::track {
namespace {

using model::KnownKind;

const std::array<model::Kind, 2> kCommitKinds{model::Kind(KnownKind::CommitObserved),
                                                  model::Kind(KnownKind::Rewrite)};

// An event whose payload does not decode is skipped, so it does not count toward
// CommitFates::events either.
template <class Visit>
void each_commit_event(const log::Stream& stream, Visit&& visit) {
  for (const auto* e : stream.of_kinds(kCommitKinds)) {
    if (e->kind() == KnownKind::CommitObserved) {
      if (auto o = lib::decode_held<model::CommitObserved>(stream, *e)) visit(*e, *o);
    } else if (auto r = lib::decode_held<model::Rewrite>(stream, *e)) {
      visit(*e, *r);
    }
  }
}

}  // namespace

bool CommitFates::is_open(std::string_view sha) const {
  return std::find(open.begin(), open.end(), sha) != open.end();
}

namespace {

// The open list while folding: slots in branch order, a removed commit
// leaving a hole, so that each fact costs one lookup however many commits
// are open.
class OpenSlots {
 public:
  bool has(const std::string& sha) const { return at_.contains(sha); }
  bool empty() const { return at_.empty(); }
  void append(const std::string& sha) {
    // A commit already open keeps its place when it is seen again.
    if (has(sha)) return;
    at_.emplace(sha, slots_.size());
    slots_.push_back(sha);
  }
  // The slot it held, if it was open.
  std::optional<std::size_t> remove(const std::string& sha) {
    auto it = at_.find(sha);
    if (it == at_.end()) return std::nullopt;
    const std::size_t slot = it->second;
    at_.erase(it);
    // The hole stays, because closing it would shift the slot numbers held in at_.
    slots_[slot].reset();
    return slot;
  }
  // Refills a hole left by remove. The sha must not be open already, or emplace would keep its old
  // slot while the new one is filled as well.
  void put(std::size_t slot, const std::string& sha) {
    at_.emplace(sha, slot);
    slots_[slot] = sha;
  }
  // Skips the holes and moves the strings out, so the object is spent afterwards; hence the && on
  // the method.
  std::vector<std::string> list() && {
    std::vector<std::string> out;
    out.reserve(at_.size());
    for (auto& s : slots_)
      if (s) out.push_back(std::move(*s));
    return out;
  }

 private:
  std::vector<std::optional<std::string>> slots_;
  std::unordered_map<std::string, std::size_t> at_;
};

}  // namespace

CommitFates commit_fates(const log::Stream& stream) {
  CommitFates f;
  OpenSlots open;
  std::vector<std::pair<std::vector<std::string>, std::string>> rewrites;
  each_commit_event(stream, [&](const model::Event& event, const auto& payload) {
    // Taken before the event is applied, so that landing can be told apart from having landed
    // already.
    const bool was_landed = open.empty() && !f.merged.empty();
    using T = std::decay_t<decltype(payload)>;
    ++f.events;
    if constexpr (std::is_same_v<T, model::CommitObserved>) {
      f.known.insert(payload.sha);
      if (payload.identity) f.identities[payload.sha] = *payload.identity;
      if (payload.relation == "created" || payload.relation == "inherited") {
        open.append(payload.sha);
      } else if (payload.relation == "dropped") {
        open.remove(payload.sha);
      } else if (payload.relation == "merged") {
        open.remove(payload.sha);
        // Counts as merged even if the commit was not open here.
        f.merged.insert(payload.sha);
      }
    } else {
      // Kept until the fold is done, because the merge of the new commit may come after the
      // rewrite that made it.
      rewrites.emplace_back(payload.old, payload.new_);
      f.known.insert(payload.old.begin(), payload.old.end());
      if (!payload.new_.empty()) f.known.insert(payload.new_);
      if (payload.identity) f.identities[payload.new_] = *payload.identity;
      // The new commit takes the place of the first one it replaced.
      std::optional<std::size_t> first;
      for (const auto& o : payload.old) {
        // Every old commit is removed, and the lowest slot wins in whatever order they are named.
        // With a, b, c open and {c, b} rewritten to x, slots 2 and 1 are freed, x takes slot 1,
        // and the list reads a, x.
        if (auto slot = open.remove(o); slot && (!first || *slot < *first)) first = slot;
      }
      // Without a new commit the old ones just leave the list.
      if (!payload.new_.empty() && !open.has(payload.new_)) {
        if (first) {
          open.put(*first, payload.new_);
        } else {
          // None of the old commits was open, so there is no place to take over and the new one
          // goes last.
          open.append(payload.new_);
        }
      }
    }
    if (open.empty() && !f.merged.empty()) {
      // The time is that of the event that completed the landing. If a merges at 100, a repeated
      // merge at 200 keeps 100; creating b at 300 clears it, and merging b at 400 sets 400.
      if (!was_landed) f.landed_ms = event.hlc().wall_ms;
    } else {
      f.landed_ms.reset();
    }
  });
  f.open = std::move(open).list();
  if (!f.merged.empty()) {
    // Holds views into f.open, which must not change while this set is in use.
    std::unordered_set<std::string_view> still(f.open.begin(), f.open.end());
    for (const auto& [old, replacing] : rewrites) {
      if (!f.merged.contains(replacing)) continue;
      // Looks one step back: with b rewritten to c, merging c marks b. An old commit that is open
      // again is left out.
      for (const auto& o : old)
        if (!still.contains(o)) f.rewritten_landed.insert(o);
    }
  }
  return f;
}

// Having nothing open is not enough: a stream whose commits were all dropped has merged nothing
// and has not landed.
bool landed(const CommitFates& fates) { return fates.open.empty() && !fates.merged.empty(); }

bool landed(const log::Stream& stream) { return landed(commit_fates(stream)); }

std::optional<std::uint64_t> landed_ms(const log::Stream& stream) { return commit_fates(stream).landed_ms; }

Result<bool, CoreError> has_landed(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  return landed(*s);
}

Result<std::vector<std::string>, CoreError> stream_commits(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  return commit_fates(*s).open;
}

Result<std::vector<OpenCommit>, CoreError> record_commits(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto fates = commit_fates(*s);
  std::unordered_map<std::string, std::string> subjects;
  // A second pass over the same events gathers the subjects; the last event on a commit decides.
  each_commit_event(*s, [&](const model::Event&, const auto& payload) {
    using T = std::decay_t<decltype(payload)>;
    if constexpr (std::is_same_v<T, model::CommitObserved>) {
      subjects[payload.sha] = payload.subject;
    } else {
      subjects[payload.new_] = payload.subject;
    }
  });
  std::vector<OpenCommit> out;
  out.reserve(fates.open.size());
  for (const auto& sha : fates.open) {
    OpenCommit c{sha, {}, {}};
    if (auto it = subjects.find(sha); it != subjects.end()) c.subject = it->second;
    if (auto it = fates.identities.find(sha); it != fates.identities.end()) c.identity = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

model::CommitIdentity identity_of(const cv::git::LogEntry& entry,
                                  const std::unordered_map<std::string, std::string>& patch_ids) {
  model::CommitIdentity id{entry.author_email, entry.author_time, entry.body_hash, std::nullopt};
  if (auto it = patch_ids.find(entry.sha); it != patch_ids.end()) id.patch = it->second;
  return id;
}

Result<bool, CoreError> observe_commits(Engine& engine, std::string_view stream, std::string_view branch,
                                        const std::optional<std::string>& target, ChangeBatch batch,
                                        std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  // Read once, so each change is judged against the state before the batch, not against what this
  // loop has sealed.
  const auto fates = commit_fates(*s);
  // The count tells which state of the stream the batch was worked out from. If commit events were
  // added since, the whole batch is stale and nothing is sealed; a batch without a count skips
  // this check.
  if (batch.seen_events && *batch.seen_events != fates.events) return false;
  std::optional<std::string> target_branch;
  if (target) target_branch = std::string(short_branch(*target));
  auto all_open = [&](const std::vector<std::string>& old) {
    return std::all_of(old.begin(), old.end(), [&](const std::string& o) { return fates.is_open(o); });
  };
  auto rewrite = [&](std::string_view cause, const std::vector<std::string>& old, const cv::git::LogEntry& e) {
    return model::Rewrite{old, e.sha, e.subject, std::string(cause), identity_of(e, batch.patch_ids)};
  };
  bool sealed = false;
  // Each event is sealed under its own transaction id, and a failure returns at once without
  // taking back the changes before it.
  for (const auto& change : batch.changes) {
    if (const auto* c = std::get_if<Created>(&change)) {
      if (fates.is_open(c->entry.sha)) continue;
      model::CommitObserved o{c->entry.sha, c->entry.subject, std::string(branch), "created", std::nullopt,
                              identity_of(c->entry, batch.patch_ids)};
      CV_TRY(engine.seal(stream, o, id::new_txn(), now_ms));
    } else if (const auto* r = std::get_if<Rewritten>(&change)) {
      // One old commit that is no longer open is enough to pass over the whole rewrite.
      if (!all_open(r->old)) continue;
      CV_TRY(engine.seal(stream, rewrite(r->cause, r->old, r->entry), id::new_txn(), now_ms));
    } else if (const auto* m = std::get_if<Merged>(&change)) {
      if (!fates.is_open(m->sha)) continue;
      model::CommitObserved o{m->sha, {}, target_branch, "merged", std::nullopt, std::nullopt};
      CV_TRY(engine.seal(stream, o, id::new_txn(), now_ms));
    } else if (const auto* d = std::get_if<Dropped>(&change)) {
      if (!fates.is_open(d->sha)) continue;
      model::CommitObserved o{d->sha, {}, std::string(branch), "dropped", std::nullopt, std::nullopt, d->undone};
      CV_TRY(engine.seal(stream, o, id::new_txn(), now_ms));
    } else if (const auto* l = std::get_if<LandedAs>(&change)) {
      if (!all_open(l->old)) continue;
      auto rw = rewrite(l->cause, l->old, l->entry);
      // The order matters: the rewrite puts the new commit in the old ones' place, then the merge
      // takes it off the open list. The other way round, the fold would leave a merged commit
      // open.
      CV_TRY(engine.seal(stream, rw, id::new_txn(), now_ms));
      model::CommitObserved o{l->entry.sha, l->entry.subject, target_branch, "merged", std::nullopt, rw.identity};
      CV_TRY(engine.seal(stream, o, id::new_txn(), now_ms));
    }
    sealed = true;
  }
  // False means that the batch was stale or that none of its changes still applied.
  return sealed;
}

std::unordered_map<std::string, std::string> patch_id_map(const cv::git::Repo& repo,
                                                          const std::vector<std::string>& shas) {
  std::unordered_map<std::string, std::string> map;
  if (shas.empty()) return map;
  auto pairs = repo.patch_ids(shas);
  // When git fails the map is empty, and the commits go without a patch id instead of failing the
  // caller.
  if (!pairs) return map;
  for (auto& [sha, patch] : *pairs) map[sha] = std::move(patch);
  return map;
}

ChangeBatch with_patch_ids(const cv::git::Repo& repo, std::vector<CommitChange> changes) {
  std::vector<std::string> shas;
  // Only changes that carry a git entry need a patch id; merged and dropped ones are sealed
  // without an identity.
  for (const auto& change : changes) {
    if (const auto* c = std::get_if<Created>(&change)) shas.push_back(c->entry.sha);
    if (const auto* r = std::get_if<Rewritten>(&change)) shas.push_back(r->entry.sha);
    if (const auto* l = std::get_if<LandedAs>(&change)) shas.push_back(l->entry.sha);
  }
  auto map = patch_id_map(repo, shas);
  return ChangeBatch{std::move(changes), std::move(map)};
}

}  // namespace cv::core::track
