/*
 * Replays a stream's events, or a range of commits, into an ordered list of steps that each carry
 * a diff query, then runs those queries and works out where each changed file ended up. Events go
 * one by one, in stream order, through a StepBuilder, whose open turn, last end mark and pending
 * edits link one event to the next. edit_steps closes that list with edits made after the last
 * turn. stream_steps takes steps from either source and compares each with the later ones and with
 * the head tree.
 */
#include "cv/core/diffs/steps.h"

#include <algorithm>

#include "cv/core/diffs/file_list.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/timeline/claimed_authors.h"
#include "cv/core/turn_queries.h"
#include "cv/git/repo.h"
#include "cv/model/commit_records.h"
#include "cv/model/payload.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"

namespace cv::core::steps {
namespace {

namespace mk = cv::model;

// A payload that does not decode becomes an empty result, so turn_steps skips that event and the
// rest of the stream still shows.
template <class R>
std::optional<R> decode(mk::ByteView payload) {
  auto r = mk::event::decode_payload<R>(payload);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The first pending edit speaks for the whole gap: its author, event and time become the step's.
// Without one the step has no author or event, only the fallback time.
Step edit_step(std::string key, diff::ChangeQuery query, const PendingEdit* first, std::uint64_t fallback_ms) {
  Step s;
  s.key = std::move(key);
  s.kind = "edit";
  s.query = std::move(query);
  if (first != nullptr) {
    s.by = first->author;
    s.event = first->event;
    s.at_ms = first->wall_ms;
  } else {
    s.at_ms = fallback_ms;
  }
  return s;
}

// Closes the gap since the last finished turn, then opens the new one. The gap is built from
// pending and last_end, so it has to come before the resets below.
void on_turn_start(StepBuilder& b, mk::TurnStart start, const mk::Event& e, const std::string& author) {
  const std::uint64_t at = e.hlc().wall_ms;
  std::optional<std::string> base = b.branch_base ? b.branch_base : start.head;
  // Cleared by the first start that decodes even when no step is added, so "before" can appear
  // only at the first turn.
  if (b.first) {
    b.first = false;
    // What the branch already held beyond its base when work began here.
    if (base && start.head && *base != *start.head) {
      Step s;
      s.key = "before";
      s.kind = "edit";
      s.query = diff::ChangeQuery(b.repo, *base, *start.head);
      s.at_ms = at;
      b.steps.push_back(std::move(s));
    }
  }
  // If the last turn ended at snapshot A and this one starts at B, something changed in between
  // and A to B becomes an edit step; equal snapshots add nothing. The two sides may have different
  // branch bases, so each is passed with its own.
  if (b.last_end && start.snapshot_before && b.last_end->snapshot != *start.snapshot_before) {
    const PendingEdit* first = b.pending.empty() ? nullptr : &b.pending.front();
    std::string key = "edit:" + (first != nullptr ? first->event : *start.snapshot_before);
    b.steps.push_back(edit_step(std::move(key),
                                diff::ChangeQuery::with_bases(b.repo, b.last_end->snapshot, *start.snapshot_before,
                                                              b.last_end->base, base),
                                first, at));
  }
  // These edits belong to the gap just closed. Left in place, they would be credited to the next
  // gap, or make edit_steps add a step from an outdated snapshot.
  b.pending.clear();
  b.human_snapshot.reset();
  PendingTurn open;
  open.by = author;
  open.base = std::move(base);
  open.started = at;
  open.start = std::move(start);
  b.open = std::move(open);
}

void on_turn_end(StepBuilder& b, const mk::TurnEnd& end) {
  // The turn is taken out before the checks, so an end with another turn id, or one lacking a
  // snapshot, still closes it without adding a step. Moving from an optional does not empty it,
  // hence the reset.
  auto open = std::move(b.open);
  b.open.reset();
  if (!open || open->start.turn_id != end.turn_id || !open->start.snapshot_before || !end.snapshot_after) return;
  // A BranchHead event during the turn may have changed the base, so the end can have a different
  // one from the start.
  std::optional<std::string> base_at_end = b.branch_base ? b.branch_base : open->base;
  Step s;
  s.key = end.turn_id;
  s.turn = end.turn_id;
  s.kind = "turn";
  s.by = open->by;
  s.prompt = open->prompt;
  s.at_ms = open->started;
  s.undone = b.undone.contains(end.turn_id);
  s.query = diff::ChangeQuery::with_bases(b.repo, *open->start.snapshot_before, *end.snapshot_after, open->base,
                                          base_at_end);
  s.query.kind.value = diff::QueryKind::Turn{b.range, open->start.head};
  b.steps.push_back(std::move(s));
  // Set for undone turns too: the next gap is measured from where this turn ended, whether or not
  // it was reverted later.
  b.last_end = TurnEndMark{*end.snapshot_after, std::move(base_at_end)};
}

// The file's blob at the head tree, looked up inside a submodule when the
// path lies in one; none on any failure.
std::optional<std::string> blob_at_head(const cv::git::Repo& repo, const std::vector<std::string>& submodules,
                                        const std::string& head_tree, const std::string& path) {
  // The longest matching submodule path wins. The slash check keeps "lib" from claiming
  // "library/a.c", while "lib/a.c" does match.
  const std::string* inside = nullptr;
  for (const auto& s : submodules) {
    if (path.size() > s.size() && path.starts_with(s) && path[s.size()] == '/' &&
        (inside == nullptr || s.size() > inside->size())) {
      inside = &s;
    }
  }
  if (inside == nullptr) {
    auto id = repo.rev_parse_verify(head_tree + ":" + path);
    if (!id || !*id) return std::nullopt;
    return (*id)->str();
  }
  // At a submodule's path the tree holds a commit id. The rest of the path, "a.c" for "lib/a.c",
  // is then looked up in that commit through the submodule's own repository.
  auto commit = repo.rev_parse_verify(head_tree + ":" + *inside);
  if (!commit || !*commit) return std::nullopt;
  auto sub = cv::git::Repo::open(repo.root / *inside);
  if (!sub) return std::nullopt;
  auto id = sub->rev_parse_verify((*commit)->str() + ":" + path.substr(inside->size() + 1));
  if (!id || !*id) return std::nullopt;
  return (*id)->str();
}

// Either side of a rename counts, so a later step that moves a file away also changes its old
// path.
bool changes_path(const diff::Diff& d, const std::string& path) {
  return std::any_of(d.files.begin(), d.files.end(),
                     [&](const diff::FileDiff& f) { return f.path == path || (f.old_path && *f.old_path == path); });
}

}  // namespace

// Feeds one event to the builder. Calls must follow stream order, as each case relies on the state
// left by earlier events; unknown kinds change nothing.
void turn_steps(StepBuilder& b, const mk::Event& e, mk::ByteView payload, const std::string& author) {
  auto kind = e.kind().known();
  if (!kind) return;
  switch (*kind) {
    case mk::KnownKind::TurnStart:
      if (auto start = decode<mk::TurnStart>(payload)) on_turn_start(b, std::move(*start), e, author);
      break;
    case mk::KnownKind::Prompt:
      if (auto p = decode<mk::Prompt>(payload)) {
        // Only the first prompt of the open turn that is not nudged is kept, and its author
        // replaces the one taken from the turn's start.
        if (b.open && !b.open->prompt && p->turn_id == b.open->start.turn_id && !p->nudged) {
          b.open->prompt = std::move(p->text);
          b.open->by = author;
        }
      }
      break;
    case mk::KnownKind::TurnEnd:
      if (auto end = decode<mk::TurnEnd>(payload)) on_turn_end(b, *end);
      break;
    case mk::KnownKind::FileChange:
      if (auto change = decode<mk::FileChange>(payload)) {
        // A change with a turn id is already covered by that turn's snapshots; only the others
        // count as edits between turns.
        if (!change->turn_id) b.pending.push_back({e.id().to_hex(), author, e.hlc().wall_ms});
      }
      break;
    case mk::KnownKind::HumanEdit:
      if (auto edit = decode<mk::HumanEdit>(payload)) b.human_snapshot = std::move(edit->snapshot_after);
      break;
    case mk::KnownKind::BranchHead:
      // Applies to steps built from here on; those already in the list keep the base they were
      // given.
      if (auto head = decode<mk::BranchHead>(payload)) b.branch_base = std::move(head->base);
      break;
    default:
      break;
  }
}

// Edits after the last turn have no following start to close their gap, so the newest human
// snapshot serves as its end. Nothing is added while a turn is open, before one has finished, or
// without such a snapshot.
std::vector<Step> edit_steps(StepBuilder b) {
  if (!b.pending.empty() && b.last_end && b.human_snapshot && !b.open) {
    const PendingEdit& first = b.pending.front();
    auto second = b.branch_base ? b.branch_base : b.last_end->base;
    b.steps.push_back(edit_step(
        "edit:" + first.event,
        diff::ChangeQuery::with_bases(b.repo, b.last_end->snapshot, *b.human_snapshot, b.last_end->base, second),
        &first, first.wall_ms));
  }
  return std::move(b.steps);
}

Result<StepsView, CoreError> stream_steps_view(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  CV_TRY_ASSIGN(auto repo, diff::stream_repo(engine, stream));
  CV_TRY_ASSIGN(auto range, diff::stream_range(engine, stream, repo));
  StepBuilder b;
  b.repo = std::move(repo);
  b.range = std::move(range);
  // Filled before the replay, because on_turn_end reads it while building a turn, and the event
  // that reverts the turn comes later in the stream.
  lib::reverted_turns(*s, s->of_kind(mk::Kind(mk::KnownKind::TurnReverted)), b.undone);
  // Named as the timeline names them: who asked a turn of a stream started
  // before its author signed in is the account, not the local user name.
  shown::ClaimedAuthors authors(*s);
  for (const mk::Event* e : s->ordered()) {
    const std::string& author =
        authors.renames() ? authors.of(e->id().to_hex(), id::to_text(e->device()), e->author()) : e->author();
    if (const auto payload = s->payload(e->payload_hash())) turn_steps(b, *e, *payload, author);
  }
  StepsView view;
  view.steps = edit_steps(std::move(b));
  if (auto last = review::last_branch_head(*s)) view.head_tree = last->head.head_tree;
  return view;
}

// A stream with no recorded branch head gives an empty optional, not an error.
Result<std::optional<CommitRange>, CoreError> stream_commits_view(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto repo, diff::stream_repo(engine, stream));
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  if (!last) return std::optional<CommitRange>();
  return std::optional<CommitRange>(CommitRange{std::move(repo), last->head.base, last->head.head, last->head.head_tree});
}

cv::git::GitResult<std::vector<Step>> commit_steps(const CommitRange& range) {
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(range.repo));
  std::vector<cv::git::LogEntry> newest_first;
  CV_TRY(repo.log_each(range.base + ".." + range.head, {}, [&](cv::git::LogEntry&& entry) {
    newest_first.push_back(std::move(entry));
    // Returning false ends the log, so a longer range keeps its newest kMaxCommits commits and
    // drops the oldest.
    return newest_first.size() < kMaxCommits;
  }));
  std::vector<Step> out;
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    // "^" names the first parent, so a merge commit is compared with the branch it was merged
    // into.
    CV_TRY_ASSIGN(auto parent, repo.rev_parse_verify(it->sha + "^"));
    if (!parent) continue;  // a root commit has nothing to compare with
    Step s;
    s.key = it->sha;
    s.kind = "commit";
    s.by = it->author_name;
    s.prompt = std::string(trim_white_space(it->body));
    s.at_ms = it->time_ms;
    s.query = diff::ChangeQuery(range.repo, parent->str(), it->sha);
    out.push_back(std::move(s));
  }
  return out;
}

// Works in two passes, since a file's fate depends on the diffs of later steps: first every diff
// is loaded, then fates are assigned.
cv::git::GitResult<std::vector<StepView>> stream_steps(std::vector<Step> steps,
                                                       const std::optional<std::string>& head_tree) {
  std::vector<StepView> views;
  for (auto& step : steps) {
    diff::Diff d;
    // An undone step stays in the list with an empty diff; its query is not run, and it neither
    // gets fates nor decides those of earlier steps.
    if (!step.undone) {
      CV_TRY_ASSIGN(d, diff::cached_changes(step.query));
      // Snapshots can differ while the query yields no files. Such an edit is dropped, but a turn
      // or commit without files stays.
      if (step.kind == "edit" && d.files.empty()) continue;
    }
    views.push_back(StepView{std::move(step), std::move(d), {}});
  }
  if (views.empty()) return views;
  // The first step's repository serves all lookups below, so the steps passed in must share one.
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(views.front().step.query.repo));
  auto submodules = diff::gitmodules_paths(repo);
  for (std::size_t i = 0; i < views.size(); ++i) {
    auto& view = views[i];
    if (view.step.undone) continue;
    for (const auto& file : view.diff.files) {
      if (file.pointer) continue;
      const StepView* later = nullptr;
      // The nearest later step wins: if steps 1, 2 and 3 all change a file, the fate of step 1
      // names step 2.
      for (std::size_t j = i + 1; j < views.size() && later == nullptr; ++j) {
        if (!views[j].step.undone && changes_path(views[j].diff, file.path)) later = &views[j];
      }
      if (later != nullptr) {
        view.fates.push_back({file.path, "later", later->step.key});
        continue;
      }
      if (!head_tree) continue;
      auto blob = blob_at_head(repo, submodules, *head_tree, file.path);
      // A file lands when the head holds exactly the blob this step left; one the step left
      // without a new blob lands when the head has none at that path.
      bool lands = file.new_blob ? (blob && *blob == *file.new_blob) : !blob;
      view.fates.push_back({file.path, lands ? "lands" : "elsewhere", std::nullopt});
    }
  }
  return views;
}

}  // namespace cv::core::steps
