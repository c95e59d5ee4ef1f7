/*
 * Links streams that follow one branch of one project into a chain of steps, of which one, the
 * holder, has the branch. The links are the continues fields in the streams' meta, read in both
 * directions, and the holder is the member with the latest took_branch_ms. chain_of works this out
 * for one stream from all the engine's streams, and chain for a whole list of summaries; both have
 * to choose the same holder. next_step, take_branch and join_steps change a chain only by writing
 * meta and sealing records, so the next read sees the change.
 */
#include "cv/core/features/branch_steps.h"

#include <cstdint>
#include <map>
#include <utility>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/log/id.h"
#include "cv/model/commit_records.h"
#include "cv/model/landing_records.h"

namespace cv::core::branch_steps {

namespace {

struct StepFacts {
  std::optional<std::string> continues;
  std::optional<std::string> project;
  std::optional<std::string> branch;
  // The time the stream last took the branch, or its creation time if it never did. This is the
  // first thing compared when the holder is chosen.
  std::uint64_t took_or_created = 0;
  std::uint64_t created = 0;
};

// Valid while the number of streams and the total of their events stay the
// same: any sealed StreamMeta raises the total.
struct StepFactsMemo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key;
  std::map<std::string, StepFacts> facts;
};

// Rebuilds the facts of all streams only when the key has changed. The reference points into the
// engine's memo, so it holds until a later call rebuilds it. Streams without meta are left out,
// and chain_of then finds no chain for them.
const std::map<std::string, StepFacts>& step_facts(const Engine& engine) {
  std::uint64_t events = 0;
  for (const auto& entry : engine.streams) events += entry.second.size();
  const std::pair<std::uint64_t, std::uint64_t> key{engine.streams.size(), events};
  auto& memo = engine.memo<StepFactsMemo>();
  if (memo.key == key) return memo.facts;
  memo.facts.clear();
  for (const auto& [sid, s] : engine.streams) {
    auto meta = lib::latest_meta(s);
    if (!meta) continue;
    // A stream with no events has no first record to take a time from and counts as created at 0.
    const std::uint64_t created = s.first() ? s.first()->hlc().wall_ms : 0;
    memo.facts.emplace(id::to_text(sid),
                       StepFacts{meta->continues, meta->project, meta->branch, meta->took_branch_ms.value_or(created),
                                 created});
  }
  memo.key = key;
  return memo.facts;
}

}  // namespace

// Gives nullopt for an unknown stream, one without a branch and one that is linked to no other.
// The members come out in the order the walk found them, the asked stream first.
std::optional<Chain> chain_of(const Engine& engine, std::string_view id) {
  const auto& facts = step_facts(engine);
  auto asked = facts.find(std::string(id));
  if (asked == facts.end() || !asked->second.branch) return std::nullopt;

  std::vector<std::pair<const std::string*, const StepFacts*>> members{{&asked->first, &asked->second}};
  // The list grows while it is walked: each new member brings its own links.
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Copied and not bound by reference, because emplace_back below may move the vector's storage.
    // The pointers inside stay good, as they point at map nodes.
    const auto [c_id, c] = members[i];
    for (const auto& [e_id, e] : facts) {
      if (e.project != c->project || e.branch != c->branch) continue;
      // A link counts from either end, so a walk from any step reaches the earlier and the later
      // ones.
      if (c->continues != e_id && e.continues != *c_id) continue;
      bool known = false;
      for (const auto& m : members) known = known || *m.first == e_id;
      if (!known) members.emplace_back(&e_id, &e);
    }
  }
  if (members.size() < 2) return std::nullopt;

  Chain chain;
  for (const auto& m : members) chain.members.push_back(*m.first);
  // The holder is chosen as the stream list chooses it: over the members in
  // step order, an equal pair replacing the one kept.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return compare_steps(a.second->created, *a.first, b.second->created, *b.first);
  });
  const StepFacts* best = nullptr;
  // Compares the time of taking first, then that of creation. A step created at 10 that took the
  // branch at 30 beats one created at 20 that never took it: (30, 10) against (20, 20).
  for (const auto& [m_id, m] : members) {
    if (!best || std::pair{m->took_or_created, m->created} >= std::pair{best->took_or_created, best->created}) {
      best = m;
      chain.holder = *m_id;
    }
  }
  return chain;
}

// Equal creation times fall back to the id, so distinct streams have one fixed order whatever
// order they came in.
bool compare_steps(std::uint64_t a_created, std::string_view a_id, std::uint64_t b_created, std::string_view b_id) {
  if (a_created != b_created) return a_created < b_created;
  return a_id < b_id;
}

// Joins linked entries into sets with union-find, then marks each set's steps and holder, and last
// names streams on the same branch that are not linked. Only links between entries of the list
// count, so a step missing from it can split a chain that chain_of would see whole.
void chain(std::vector<StreamSummary>& list) {
  const std::size_t n = list.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t i) {
    while (parent[i] != i) {
      // Points each visited entry at its grandparent, which keeps later searches short.
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  // The keys are views of the ids inside the list, so the list must not grow or have its ids
  // changed while this map is in use.
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < n; ++i) by_id.emplace(list[i].id, i);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = list[i];
    if (!s.continues) continue;
    auto t = by_id.find(*s.continues);
    if (t == by_id.end()) continue;
    const auto& other = list[t->second];
    // A link to a stream on another branch or project is passed over. Two streams that both lack a
    // project count as the same project.
    if (!s.branch || !other.branch || *s.branch != *other.branch || s.project != other.project) continue;
    parent[find(i)] = find(t->second);
  }
  std::map<std::size_t, std::vector<std::size_t>> sets;
  for (std::size_t i = 0; i < n; ++i) sets[find(i)].push_back(i);
  for (auto& [root, members] : sets) {
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return compare_steps(list[a].created_ms, list[a].id, list[b].created_ms, list[b].id);
    });
    std::size_t holder = members.front();
    for (std::size_t m : members) {
      auto key = [&](std::size_t i) { return std::pair{list[i].took_branch_ms.value_or(list[i].created_ms), list[i].created_ms}; };
      // An equal pair replaces the one kept, as in chain_of, so both choose the same holder on a
      // tie.
      if (key(m) >= key(holder)) holder = m;
    }
    std::vector<std::string> ids;
    for (std::size_t m : members) ids.push_back(list[m].id);
    const bool landed = list[holder].landed;
    for (std::size_t m : members) {
      list[m].steps = ids;
      list[m].earlier = m != holder;
      // A landed holder marks the whole chain as landed. A landed earlier step keeps its own mark
      // but does not pass it on.
      list[m].landed = list[m].landed || landed;
    }
  }
  // Has to come after the loop above, since it reads the landed and earlier marks set there: a
  // chain whose holder has landed is out of the groups altogether.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = list[i];
    if (s.own && s.project && s.branch && !s.landed) groups[{*s.project, *s.branch}].push_back(i);
  }
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    for (std::size_t r : members) {
      if (list[r].earlier) continue;
      std::vector<std::string> others;
      for (std::size_t m : members)
        if (!list[m].earlier && find(m) != find(r)) others.push_back(list[m].id);
      list[r].unlinked = std::move(others);
    }
  }
}

namespace {

bool own(const Engine& engine, const log::Stream& s) { return lib::authored_by(s, engine.store, engine.account); }

// The newest land intent while landing-when-ready is in force.
std::optional<model::LandIntent> land_when_ready(const log::Stream& s) {
  const auto n = s.count_of_kind(model::KnownKind::LandIntent);
  if (n == 0) return std::nullopt;
  // Only the newest intent is looked at. If it does not decode, or has another state, no older one
  // is used in its place.
  auto intent = lib::decode_held<model::LandIntent>(s, *s.nth_of_kind(model::KnownKind::LandIntent, n - 1));
  if (!intent || (intent->state != "on" && intent->state != "stuck" && intent->state != "resumed")) return std::nullopt;
  return intent;
}

// Keeps the target, queue and switch_after of the given intent and changes the state; the last two
// fields start out empty.
model::LandIntent land_intent_for(const model::LandIntent& view, std::string state) {
  return model::LandIntent{std::move(state), view.target, view.queue, view.switch_after, std::nullopt, std::nullopt};
}

}  // namespace

// Starts a new stream that continues the given one and takes over its branch, open commits and
// landing intent. The refusals all come before create_stream, so a refused call leaves no new
// stream behind.
Result<StreamSummary, CoreError> next_step(Engine& engine, std::string_view id, std::string_view title,
                                           std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(id));
  if (!own(engine, *s)) return err(CoreError::refused("only the stream's author starts its next step"));
  const auto list = engine.list_streams();
  auto from = std::find_if(list.begin(), list.end(), [&](const StreamSummary& x) { return x.id == id; });
  if (from == list.end()) return err(CoreError::refused("no such stream"));
  if (from->landed) return err(CoreError::refused("the stream has landed; start a new stream for more work"));
  if (from->earlier) return err(CoreError::refused("a later step has the branch; start the next step from that one"));
  if (review::queue_view(*s).first)
    return err(CoreError::refused("the stream is in the merge queue; take it out of the queue first"));
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(id));
  if (!meta.branch) return err(CoreError::refused("the stream has no branch yet"));
  // Copied out before the new stream is made; the stream pointer is not used after this.
  auto intent = land_when_ready(*s);
  CV_TRY_ASSIGN(auto open, track::record_commits(engine, id));

  // A view into the local meta, which has to outlive the create_stream call.
  std::optional<std::string_view> folder;
  if (meta.repo) folder = *meta.repo;
  CV_TRY_ASSIGN(auto made, engine.create_stream(title, folder, now_ms));
  // Read back and then changed, so whatever create_stream put into the other fields is kept.
  CV_TRY_ASSIGN(auto next, engine.stream_meta(made.id));
  next.title = std::string(trim_white_space(title));
  next.branch = meta.branch;
  next.target = meta.target;
  next.base_sha = meta.base_sha;
  next.continues = std::string(id);
  // This makes the new step the holder; the link alone would leave the choice to the older times.
  next.took_branch_ms = now_ms;
  CV_TRY(engine.record_stream_meta(made.id, std::move(next), now_ms));
  for (const auto& c : open) {
    // The copy keeps sha, subject and identity, and "inherited" sets it apart from a commit
    // observed in the new stream itself.
    model::CommitObserved copy{c.sha, c.subject, meta.branch, "inherited", std::nullopt, c.identity};
    CV_TRY(engine.seal(made.id, copy, id::new_txn(), now_ms));
  }
  if (intent) {
    // "on" first: should the second seal fail, the earlier step is an
    // earlier one already and nothing lands it twice.
    CV_TRY(engine.seal(made.id, land_intent_for(*intent, "on"), id::new_txn(), now_ms));
    CV_TRY(engine.seal(id, land_intent_for(*intent, "off"), id::new_txn(), now_ms));
  }
  // Listed afresh, so the summary returned reflects the records sealed above.
  for (auto& x : engine.list_streams())
    if (x.id == made.id) return std::move(x);
  return err(CoreError::refused("the new step is gone"));
}

// Makes a stream the holder by giving it the newest time of taking. No chain is asked for, only a
// branch; the time has to be no older than the other steps' for the stream to win.
Result<void, CoreError> take_branch(Engine& engine, std::string_view id, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(id));
  if (!own(engine, *s)) return err(CoreError::refused("only the stream's author moves its branch between steps"));
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(id));
  if (!meta.branch) return err(CoreError::refused("the stream has no branch"));
  meta.took_branch_ms = now_ms;
  CV_TRY(engine.record_stream_meta(id, std::move(meta), now_ms));
  return Ok{};
}

// Links two streams that already follow the same branch and gives the branch to the later one.
// Both have to be the account's own, and both are checked before either is written.
Result<void, CoreError> join_steps(Engine& engine, std::string_view earlier, std::string_view later,
                                   std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto e, engine.stream_meta(earlier));
  CV_TRY_ASSIGN(auto l, engine.stream_meta(later));
  for (std::string_view sid : {earlier, later}) {
    CV_TRY_ASSIGN(const auto* s, engine.stream(sid));
    if (!own(engine, *s)) return err(CoreError::refused("only their author links streams as steps"));
  }
  if (!e.branch || !l.branch || *e.branch != *l.branch || e.project != l.project || earlier == later)
    return err(CoreError::refused("the two streams do not follow the same branch"));
  if (!l.continues) {
    l.continues = std::string(earlier);
    l.took_branch_ms = now_ms;
    CV_TRY(engine.record_stream_meta(later, std::move(l), now_ms));
    return Ok{};
  }
  // The later stream's single continues field is in use, so the link is written on the earlier one
  // and points the other way. Chains are read from both ends, so the two become one chain all the
  // same.
  if (!e.continues) {
    e.continues = std::string(later);
    CV_TRY(engine.record_stream_meta(earlier, std::move(e), now_ms));
    // The link does not decide who holds the branch, so the later stream still needs its own new
    // time of taking.
    CV_TRY_ASSIGN(auto again, engine.stream_meta(later));
    again.took_branch_ms = now_ms;
    CV_TRY(engine.record_stream_meta(later, std::move(again), now_ms));
    return Ok{};
  }
  return err(CoreError::refused("both streams continue others already"));
}

// Names the step that has the branch in place of this one. It gives nullopt both for a stream in
// no chain and for the holder itself.
std::optional<std::string> branch_holder(const Engine& engine, std::string_view id) {
  auto chain = chain_of(engine, id);
  if (!chain || chain->holder == id) return std::nullopt;
  return std::move(chain->holder);
}

// Answers only for the holder; an earlier step gets an empty list, just as a stream without a
// chain does.
std::vector<std::string> other_steps(const Engine& engine, std::string_view id) {
  auto chain = chain_of(engine, id);
  if (!chain || chain->holder != id) return {};
  std::vector<std::string> out;
  for (auto& m : chain->members)
    if (m != id) out.push_back(std::move(m));
  return out;
}

}  // namespace cv::core::branch_steps
