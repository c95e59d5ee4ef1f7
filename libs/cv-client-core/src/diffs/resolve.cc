/*
 * Turns a query about a stream, a branch or a turn into one with two concrete ends that git can
 * compare. The three-argument changes picks a path by the query's kind, and each path settles its
 * start through fork_point or stream_base, which try several sources in a fixed order. An absent
 * revision usually travels as an empty optional, meaning "try the next source", while a git
 * failure ends the work through CV_TRY_ASSIGN. Turns may also hand back the trees of both ends, so
 * the caller need not look them up again.
 */
#include "cv/core/diffs/resolve.h"

#include "cv/git/batch_objects.h"
#include "cv/git/runner.h"

namespace cv::core::diff {
namespace {

using cv::git::GitError;
using cv::git::GitResult;
using cv::git::Oid;
using cv::git::Repo;

constexpr std::string_view kTurnMissing =
    "this turn's snapshots are not in this checkout, so what it changed cannot be shown";
constexpr std::string_view kNoBase =
    "this checkout does not have the commit the stream's branch forks from; fetch its target";

// An unset or empty revision gives an empty optional without asking git, so callers can fall
// through to their next choice.
GitResult<std::optional<Oid>> commit_of(const Repo& repo, const std::optional<std::string>& rev) {
  if (!rev || rev->empty()) return std::optional<Oid>();
  return repo.resolve_commit(*rev);
}

// What a turn's two ends name here: the commits (none for one this checkout
// lacks) and, when both are commits, their trees, from one "cat-file
// --batch-check"; other revisions, or an answer of another shape, are asked
// of git one by one.
struct TurnEnds {
  std::optional<Oid> end, start;
  std::optional<EndTrees> trees;  // (start's tree, end's tree)
};
GitResult<TurnEnds> turn_commits(const Repo& repo, std::string_view to, std::string_view from) {
  auto ida = Oid::parse(to), idb = Oid::parse(from);
  if (ida && idb) {
    // The answers are matched by position: end commit, start commit, start tree, end tree.
    // Reordering these lines means changing the indexes below as well.
    const std::string input = ida->str() + "^{commit}\n" + idb->str() + "^{commit}\n" + idb->str() + "^{tree}\n" +
                              ida->str() + "^{tree}\n";
    if (auto out = cv::git::tree::spawn_batch(repo, "cat-file", "--batch-check=%(objectname) %(objecttype)", input)) {
      auto lines = Repo::collect_lines(cv::git::lossy(*out));
      // Splits an answer such as an id followed by " commit": with a 40-digit id the line has 47
      // characters, the tail takes 7, and the first 40 are parsed.
      auto typed = [](const std::string& line, std::string_view type) -> std::optional<Oid> {
        const std::string tail = " " + std::string(type);
        if (line.size() > tail.size() && line.ends_with(tail)) {
          if (auto id = Oid::parse(std::string_view(line).substr(0, line.size() - tail.size()))) return *id;
        }
        return std::nullopt;
      };
      // A line ending in " missing" is a valid answer that leaves the end empty. Anything else
      // that is not a commit clears read, and it stays cleared for the second call, so the whole
      // batch is given up.
      auto commit = [&](const std::string& line, bool& read) -> std::optional<Oid> {
        auto id = typed(line, "commit");
        if (!id) read = read && line.size() > 8 && line.ends_with(" missing");
        return id;
      };
      if (lines.size() == 4) {
        bool read = true;
        // Braced initializers run left to right and both finish before read is tested below.
        TurnEnds ends{commit(lines[0], read), commit(lines[1], read), std::nullopt};
        if (read) {
          auto from_tree = typed(lines[2], "tree"), to_tree = typed(lines[3], "tree");
          if (ends.end && ends.start && from_tree && to_tree) ends.trees = EndTrees{*from_tree, *to_tree};
          return ends;
        }
      }
    }
  }
  // The slower path leaves trees unset, so whoever needs them must work without.
  TurnEnds ends;
  CV_TRY_ASSIGN(ends.end, repo.resolve_commit(to));
  CV_TRY_ASSIGN(ends.start, repo.resolve_commit(from));
  return ends;
}

// The range's branch is the one checked out (or the range names none).
GitResult<bool> on_branch(const StreamRange& range, const Repo& repo) {
  if (!range.branch) return true;
  CV_TRY_ASSIGN(auto current, repo.current_branch());
  return current && *current == *range.branch;
}

// An own stream whose branch is checked out runs from its fork point to the working tree as it is
// now. If the branch exists but is not checked out, its tip is the end. Otherwise the recorded
// base and the query's own end are used.
GitResult<std::pair<std::string, std::string>> stream_ends(const ChangeQuery& q, const StreamRange& range,
                                                           const Repo& repo) {
  if (range.own) {
    CV_TRY_ASSIGN(bool here, on_branch(range, repo));
    if (here) {
      CV_TRY_ASSIGN(auto head, repo.head_oid());
      Oid from;
      if (head) {
        CV_TRY_ASSIGN(from, fork_point(range, repo, *head));
      } else {
        // With no commit yet there is nothing to fork from, and starting at the empty tree makes
        // every file count as added.
        CV_TRY_ASSIGN(from, repo.empty_tree());
      }
      CV_TRY_ASSIGN(auto snap, cv::git::snapshot::take(repo, default_excludes(), head, "all changes"));
      CV_TRY_ASSIGN(auto to, worktree_end(repo, snap, head, q.to));
      return std::pair{from.str(), to};
    }
    CV_TRY_ASSIGN(auto tip, branch_tip(range, repo));
    if (tip) {
      CV_TRY_ASSIGN(auto from, fork_point(range, repo, *tip));
      return std::pair{from.str(), tip->str()};
    }
  }
  CV_TRY_ASSIGN(auto base, stream_base(range, repo));
  return std::pair{base.str(), q.to};
}

// Finds only a start. It follows the same order as stream_ends, but takes no snapshot, as a turn
// already has its end.
GitResult<std::string> from_branch_tip(const StreamRange& range, const Repo& repo) {
  CV_TRY_ASSIGN(auto tip, branch_tip(range, repo));
  if (tip) {
    CV_TRY_ASSIGN(auto from, fork_point(range, repo, *tip));
    return from.str();
  }
  CV_TRY_ASSIGN(auto base, stream_base(range, repo));
  return base.str();
}

// The end must exist here, or the turn cannot be shown. The recorded start is preferred; without a
// usable one, an own stream starts at its branch's fork point. For a stream that is not own, a
// recorded but absent start is an error, and an unrecorded one falls back to stream_base.
GitResult<std::pair<std::string, std::string>> turn_ends(const ChangeQuery& q, const QueryKind::Turn& turn,
                                                         const Repo& repo, std::optional<EndTrees>& trees) {
  const auto& range = turn.range;
  // Both ends are checked in one git run.
  std::optional<Oid> start;
  std::optional<Oid> end;
  std::optional<EndTrees> read_trees;
  if (q.from.empty()) {
    CV_TRY_ASSIGN(end, repo.resolve_commit(q.to));
  } else {
    CV_TRY_ASSIGN(auto both, turn_commits(repo, q.to, q.from));
    end = std::move(both.end);
    start = std::move(both.start);
    read_trees = std::move(both.trees);
  }
  if (!end) return err(GitError::other(std::string(kTurnMissing)));
  // Concerns the commit that was HEAD at the turn's start. An empty name, a failed lookup and an
  // unknown commit all count as missing; an unset head does not, and the recorded start then stays
  // usable.
  bool head_missing = false;
  if (range.own && turn.head) {
    if (turn.head->empty()) {
      head_missing = true;
    } else {
      auto h = repo.resolve_commit(*turn.head);
      head_missing = !h || !*h;
    }
  }
  if (!q.from.empty()) {
    if (start && !head_missing) {
      // The trees are handed out only here, where the returned ends are the very ones they were
      // read for. The later returns use another start, which they would not match.
      trees = std::move(read_trees);
      return std::pair{q.from, q.to};
    }
    if (!range.own) return err(GitError::other(std::string(kTurnMissing)));
  } else if (!range.own) {
    CV_TRY_ASSIGN(auto base, stream_base(range, repo));
    return std::pair{base.str(), q.to};
  }
  CV_TRY_ASSIGN(auto from, from_branch_tip(range, repo));
  return std::pair{from, q.to};
}

}  // namespace

cv::git::SnapshotOptions default_excludes() { return cv::git::SnapshotOptions::defaults(); }

GitResult<ChangeQuery> changes(const ChangeQuery& query) {
  std::optional<EndTrees> trees;
  return changes(query, trees);
}

// The trees are cleared first, so values from an earlier call cannot be paired with the new ends.
// They may remain empty on success.
GitResult<ChangeQuery> changes(const ChangeQuery& query, std::optional<EndTrees>& trees) {
  trees.reset();
  if (query.plain()) return query;
  CV_TRY_ASSIGN(auto repo, Repo::open_top(query.repo));
  std::pair<std::string, std::string> ends;
  if (const auto* s = std::get_if<QueryKind::Stream>(&query.kind.value)) {
    CV_TRY_ASSIGN(ends, stream_ends(query, s->range, repo));
  } else if (const auto* b = std::get_if<QueryKind::Branch>(&query.kind.value)) {
    std::optional<Oid> tip;
    if (b->range.own) {
      CV_TRY_ASSIGN(tip, branch_tip(b->range, repo));
    }
    if (tip) {
      CV_TRY_ASSIGN(auto from, fork_point(b->range, repo, *tip));
      ends = {from.str(), tip->str()};
    } else {
      CV_TRY_ASSIGN(auto base, stream_base(b->range, repo));
      // Without a tip both ends are the same base, which yields an empty diff instead of an error.
      ends = {base.str(), base.str()};
    }
  } else {
    CV_TRY_ASSIGN(ends, turn_ends(query, std::get<QueryKind::Turn>(query.kind.value), repo, trees));
  }
  ChangeQuery out(query.repo, std::move(ends.first), std::move(ends.second));
  // The note describes a particular start, so it is kept only if resolving did not change that
  // start.
  if (query.rebase && out.from == query.from) out.rebase = query.rebase;
  out.sources = query.sources;
  return out;
}

// The checked-out branch is read through HEAD; another is looked up under refs/heads/, so a tag of
// the same name cannot be taken for it. The result is empty if the commit is not found.
GitResult<std::optional<Oid>> branch_tip(const StreamRange& range, const Repo& repo) {
  if (!range.branch) return repo.head_oid();
  CV_TRY_ASSIGN(auto current, repo.current_branch());
  if (current && *current == *range.branch) return repo.head_oid();
  return repo.resolve_commit("refs/heads/" + *range.branch);
}

// Tries the merge base with the target, then the recorded base, then the tip itself, which makes
// the range empty. A target that does not resolve here is replaced by the default branch.
GitResult<Oid> fork_point(const StreamRange& range, const Repo& repo, const Oid& tip) {
  std::optional<std::string> target;
  CV_TRY_ASSIGN(auto named, commit_of(repo, range.target));
  if (named) {
    target = *range.target;
  } else {
    CV_TRY_ASSIGN(target, repo.default_branch());
  }
  if (target) {
    CV_TRY_ASSIGN(auto base, repo.merge_base(*target, tip.str()));
    if (base) return *base;
  }
  CV_TRY_ASSIGN(auto recorded, commit_of(repo, range.base));
  if (recorded) return *recorded;
  return tip;
}

// Picks a start from what was recorded, without looking at the current branch. A turn-based range
// tries its head first, so that the start fits the snapshot it ends in. Otherwise the recorded
// base comes first, then its tree, then the head's fork point, and last the first snapshot.
GitResult<Oid> stream_base(const StreamRange& range, const Repo& repo) {
  if (range.turn_based) {
    CV_TRY_ASSIGN(auto head, commit_of(repo, range.head));
    if (head) return fork_point(range, repo, *head);
  }
  CV_TRY_ASSIGN(auto base, commit_of(repo, range.base));
  if (base) return *base;
  if (range.base_tree && !range.base_tree->empty()) {
    CV_TRY_ASSIGN(auto tree, repo.rev_parse_verify(*range.base_tree + "^{tree}"));
    // This id names a tree, not a commit, so callers may compare against the result but cannot
    // rely on it having history.
    if (tree) return *tree;
  }
  CV_TRY_ASSIGN(auto head, commit_of(repo, range.head));
  if (head) return fork_point(range, repo, *head);
  CV_TRY_ASSIGN(auto first, commit_of(repo, range.first_snapshot));
  if (first) return *first;
  return err(GitError::other(std::string(kNoBase)));
}

// Compares content, not commits: two commits with different messages but the same files count as
// equal. An empty or unknown revision gives false.
GitResult<bool> same_tree(const Repo& repo, std::string_view revision, const Oid& tree) {
  if (revision.empty()) return false;
  CV_TRY_ASSIGN(auto found, repo.rev_parse_verify(std::string(revision) + "^{tree}"));
  return found && *found == tree;
}

// Prefers a revision that already exists over the new snapshot: first the requested end, then
// HEAD. For example, with a clean tree and an end whose files differ, HEAD is returned; the
// snapshot's commit is used only when neither matches.
GitResult<std::string> worktree_end(const Repo& repo, const cv::git::Snapshot& snapshot,
                                    const std::optional<Oid>& head, std::string_view end) {
  if (!end.empty()) {
    CV_TRY_ASSIGN(bool same, same_tree(repo, end, snapshot.tree));
    if (same) return std::string(end);
  }
  if (head) {
    CV_TRY_ASSIGN(bool same, same_tree(repo, head->str(), snapshot.tree));
    if (same) return head->str();
  }
  return snapshot.commit.str();
}

}  // namespace cv::core::diff
