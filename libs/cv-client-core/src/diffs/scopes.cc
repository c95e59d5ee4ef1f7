/*
 * Builds the query for a diff scope out of the records in a stream's log. stream_diff first finds
 * a repository, and scope_changes then reads turn and branch records to choose the ends. Where the
 * ends depend on the checkout, it stores a StreamRange in the query and leaves the git work to
 * changes(). The log is read oldest first, so loops that want the latest record run backwards. A
 * scope with nothing to show comes back as a no_changes error with a message for the user.
 */
#include "cv/core/diffs/change_query.h"

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/projects/projects.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/model/commit_records.h"
#include "cv/model/stream_records.h"

namespace cv::core::diff {
namespace {

namespace mk = cv::model;

constexpr std::string_view kNoRepository = "the stream has no repository";
constexpr std::string_view kOpenCheckout = "open a checkout of this stream's project to see its changes";

// Every decodable record of one kind, oldest first, with its event.
template <class R>
std::vector<std::pair<R, const mk::Event*>> records(const log::Stream& stream, mk::KnownKind kind) {
  std::vector<std::pair<R, const mk::Event*>> out;
  for (const auto& e : stream.of_kind(mk::Kind(kind))) {
    if (auto r = lib::decode_held<R>(stream, e)) out.emplace_back(std::move(*r), &e);
  }
  return out;
}

bool own_stream(const Engine& engine, const log::Stream& stream) {
  return lib::authored_by(stream, engine.store, engine.account);
}

}  // namespace

// A recognised scope name wins over a turn: "branch" together with a turn gives the branch. An
// unrecognised name is ignored, so the turn decides, or the whole stream if there is none.
DiffScope DiffScope::from_command(const std::optional<std::string>& scope, const std::optional<std::string>& turn) {
  if (scope && *scope == "branch") return branch();
  if (scope && *scope == "since-review") return since_review();
  if (turn) return of_turn(*turn);
  return stream();
}

// The rebase note is added only if both bases are known and differ; one unknown base is not taken
// as a move.
ChangeQuery ChangeQuery::with_bases(std::string repo, std::string from, std::string to,
                                    const std::optional<std::string>& first_base,
                                    const std::optional<std::string>& second_base) {
  ChangeQuery q(std::move(repo), std::move(from), std::move(to));
  if (first_base && second_base && *first_base != *second_base) {
    q.rebase = RebaseNote{RebaseNote::Rebased{*first_base, *second_base}};
  }
  return q;
}

// Later records overwrite earlier ones, so a path changed twice keeps its latest source. With a
// turn given, a change that carries no turn id is left out.
std::map<std::string, std::string> change_sources(const log::Stream& stream, const std::optional<std::string>& turn) {
  std::map<std::string, std::string> out;
  for (auto& [change, e] : records<mk::FileChange>(stream, mk::KnownKind::FileChange)) {
    if (turn && (!change.turn_id || *change.turn_id != *turn)) continue;
    out[change.path] = change.source;
  }
  return out;
}

std::optional<mk::TurnStart> turn_start_of(const log::Stream& stream, std::string_view turn) {
  for (auto& [start, e] : records<mk::TurnStart>(stream, mk::KnownKind::TurnStart)) {
    if (start.turn_id == turn) return std::move(start);
  }
  return std::nullopt;
}

// An end without a snapshot is passed over, so a later end record of the same turn can still
// supply one.
std::optional<std::string> turn_end_snapshot(const log::Stream& stream, std::string_view turn) {
  for (auto& [end, e] : records<mk::TurnEnd>(stream, mk::KnownKind::TurnEnd)) {
    if (end.turn_id == turn && end.snapshot_after) return end.snapshot_after;
  }
  return std::nullopt;
}

std::vector<mk::BranchHead> branch_heads(const log::Stream& stream) {
  std::vector<mk::BranchHead> out;
  for (auto& [head, e] : records<mk::BranchHead>(stream, mk::KnownKind::BranchHead)) out.push_back(std::move(head));
  return out;
}

// Returns the first workspace of the stream's project that exists on disk. A stream without a
// project, a failed listing and a project with no existing workspace all give the same message,
// since opening a checkout is what the user is told to do in each case.
Result<std::string, CoreError> project_checkout(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  if (!meta.project) return err(CoreError::no_changes(std::string(kOpenCheckout)));
  auto listed = projects::list_projects(engine);
  if (!listed) return err(CoreError::no_changes(std::string(kOpenCheckout)));
  for (const auto& project : *listed) {
    if (project.id != *meta.project) continue;
    for (const auto& w : project.workspaces) {
      if (w.exists) return w.path;
    }
    break;
  }
  return err(CoreError::no_changes(std::string(kOpenCheckout)));
}

// A stream by this user uses its own recorded repository, and lacking one is an error; there is no
// fallback to the project's checkouts. Other streams go by project.
Result<std::string, CoreError> stream_repo(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  if (own_stream(engine, *s)) {
    CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
    if (!repo) return err(CoreError::no_changes(std::string(kNoRepository)));
    return std::move(*repo);
  }
  return project_checkout(engine, stream);
}

// Gathers what resolving may need without running git itself. Unknown fields stay unset, and
// fork_point and stream_base skip those.
Result<StreamRange, CoreError> stream_range(const Engine& engine, std::string_view stream, std::string_view repo) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  StreamRange range;
  auto starts = records<mk::TurnStart>(*s, mk::KnownKind::TurnStart);
  // Takes the HEAD of the newest turn that recorded one; turns without it are passed over.
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (it->first.head) {
      range.head = it->first.head;
      break;
    }
  }
  if (range.head) {
    // Looks from the oldest turn for the first snapshot taken on that same HEAD. With turns on A,
    // B and B, head is B and the snapshot comes from the second turn, before the work done on B.
    for (const auto& [start, e] : starts) {
      if (start.head && *start.head == *range.head && start.snapshot_before) {
        range.first_snapshot = start.snapshot_before;
        break;
      }
    }
  }
  if (own_stream(engine, *s)) {
    CV_TRY_ASSIGN(auto own_repo, engine.stream_repo(stream));
    // Authorship is not enough: the diff must also be made in the stream's own repository. In any
    // other checkout the current branch and working tree say nothing about this stream, so
    // resolving relies on recorded ends.
    range.own = own_repo && *own_repo == repo;
  }
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  range.target = meta.target;
  // The target in the stream's metadata wins over the one recorded with the last branch head.
  if (!range.target && last) range.target = last->head.target;
  range.branch = track::stream_branch(*s);
  if (last) {
    range.base = last->head.base;
    range.base_tree = last->head.base_tree;
  }
  return range;
}

Result<ChangeQuery, CoreError> scope_changes(const Engine& engine, std::string_view stream, std::string_view repo,
                                             const DiffScope& scope) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  switch (scope.kind) {
    case DiffScope::Kind::Stream: {
      CV_TRY_ASSIGN(auto range, stream_range(engine, stream, repo));
      auto ends = records<mk::TurnEnd>(*s, mk::KnownKind::TurnEnd);
      // Points into ends, so that vector must stay alive and unchanged while this is used.
      const std::pair<mk::TurnEnd, const mk::Event*>* end = nullptr;
      for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        if (it->first.snapshot_after) {
          end = &*it;
          break;
        }
      }
      ChangeQuery q;
      q.repo = std::string(repo);
      // The newer of the last snapshot and the last branch head becomes the end, and a tie goes to
      // the snapshot: with both at 1000 the snapshot is used, with the turn's end at 999 the
      // branch head.
      if (end && (!last || last->wall_ms <= end->second->hlc().wall_ms)) {
        q.to = *end->first.snapshot_after;
        // Tells stream_base to try the recorded HEAD before the recorded base, since the end is
        // now a turn's snapshot.
        range.turn_based = true;
      } else if (last) {
        q.to = last->head.head_tree;
      } else {
        return err(CoreError::no_changes("no turn in this stream has finished yet"));
      }
      // The start is left empty here; stream_ends supplies it, and may replace the end with the
      // working tree or a branch tip.
      q.kind.value = QueryKind::Stream{std::move(range)};
      q.sources = change_sources(*s, std::nullopt);
      return q;
    }
    case DiffScope::Kind::Branch: {
      // A recorded head already names both trees, so no range is needed. Without one, the branch
      // is looked up in the repository.
      if (last) return ChangeQuery(std::string(repo), last->head.base_tree, last->head.head_tree);
      CV_TRY_ASSIGN(auto range, stream_range(engine, stream, repo));
      ChangeQuery q;
      q.repo = std::string(repo);
      q.kind.value = QueryKind::Branch{std::move(range)};
      return q;
    }
    case DiffScope::Kind::SinceReview: {
      if (!last) return err(CoreError::no_changes("the branch has no commits of its own yet"));
      auto heads = branch_heads(*s);
      // The user's review is theirs by name. Signed in, the name is the
      // account's handle, which no teammate shares, and the account may
      // have reviewed from another of its computers; signed out, a
      // teammate may share the local name, so it must come from here.
      auto reviews = records<mk::Review>(*s, mk::KnownKind::Review);
      const mk::Review* mine = nullptr;
      // The newest matching review is used, and revocations are passed over.
      for (auto it = reviews.rbegin(); it != reviews.rend(); ++it) {
        if (it->second->author() != engine.author) continue;
        if (!engine.account && it->second->device() != engine.store.device()) continue;
        if (it->first.verdict == "revoke") continue;
        mine = &it->first;
        break;
      }
      if (mine == nullptr) return err(CoreError::no_changes("you have not reviewed this stream yet"));
      // Equal fingerprints end the search early, before the reviewed version is looked up.
      if (mine->fingerprint == last->head.fingerprint) {
        return err(CoreError::no_changes("nothing changed since your review"));
      }
      const mk::BranchHead* reviewed = nullptr;
      // A review names only a head, so the trees come from the newest branch record with that
      // head.
      for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
        if (it->head == mine->head) {
          reviewed = &*it;
          break;
        }
      }
      if (reviewed == nullptr) return err(CoreError::no_changes("the version you reviewed is not recorded"));
      // Compares the reviewed tree with the current one. If the base moved in between, that
      // difference also holds what came in from the target, which is why both bases travel in the
      // note.
      ChangeQuery q(std::string(repo), reviewed->head_tree, last->head.head_tree);
      q.rebase = RebaseNote{RebaseNote::Reviewed{reviewed->base_tree, reviewed->head_tree, last->head.base_tree}};
      return q;
    }
    case DiffScope::Kind::Turn: {
      CV_TRY_ASSIGN(auto range, stream_range(engine, stream, repo));
      auto start = turn_start_of(*s, scope.turn);
      auto end = turn_end_snapshot(*s, scope.turn);
      if (!end) return err(CoreError::no_changes("turn " + scope.turn + " has no recorded snapshots"));
      ChangeQuery q;
      q.repo = std::string(repo);
      // An empty start is a signal, not an error: turn_ends then looks for one itself.
      q.from = start && start->snapshot_before ? *start->snapshot_before : std::string();
      q.to = *end;
      // The turn's own HEAD is passed beside the range, whose head belongs to the newest turn and
      // may differ.
      q.kind.value = QueryKind::Turn{std::move(range), start ? start->head : std::nullopt};
      q.sources = change_sources(*s, scope.turn);
      return q;
    }
  }
  // Each case above returns, so this is reached only by a kind outside the listed ones.
  return err(CoreError::no_changes("no turn in this stream has finished yet"));
}

// The repository is chosen first because stream_range compares it with the stream's own to decide
// whether the range is own.
Result<ChangeQuery, CoreError> stream_diff(Engine& engine, std::string_view stream, const DiffScope& scope) {
  CV_TRY_ASSIGN(auto repo, stream_repo(engine, stream));
  return scope_changes(engine, stream, repo, scope);
}

}  // namespace cv::core::diff
