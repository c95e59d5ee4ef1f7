/*
 * Builds the list of changed files between two commits, or between a checkout's HEAD and its
 * working tree. file_list compares two trees, after rebased_note has moved the starting tree past
 * changes that came from the target, and then assigns files to submodules. workspace_diff
 * snapshots the working tree as a commit, runs file_list on it while a second thread reads the
 * status, and merges in a separate pass over the submodules. Folded copies must be dropped from
 * the top list before that merge, or the pass's own files would go too. limit_to_made narrows a
 * finished diff.
 */
#include "cv/core/diffs/file_list.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "cv/core/diffs/resolve.h"
#include "cv/git/batch_objects.h"
#include "cv/git/changes.h"
#include "cv/git/overlay.h"
#include "cv/git/patches.h"
#include "cv/git/runner.h"
#include "cv/git/snapshot.h"

namespace cv::core::diff {
namespace {

using cv::git::GitError;
using cv::git::GitResult;
using cv::git::Oid;
using cv::git::Repo;

constexpr std::string_view kRebasedConflict =
    "The branch was updated onto its target between turns, and the target's changes overlap the stream's, so they "
    "are included here. What lands shows the stream's changes alone.";
constexpr std::string_view kReviewedConflict =
    "The branch was rebased onto a target that conflicts with the reviewed version, so this compares the two "
    "versions directly and includes the target's changes.";

// Text that does not parse as an object id fails here, before git is asked about it.
GitResult<Oid> tree_of_id(const Repo& repo, std::string_view text) {
  CV_TRY_ASSIGN(auto id, Oid::parse(text));
  return repo.tree_of(id.str());
}

// The trees of two commit ids from one "cat-file --batch-check"; when git
// answers anything else, each is asked by itself, for git's own error.
GitResult<std::pair<Oid, Oid>> trees_of_ids(const Repo& repo, std::string_view a, std::string_view b) {
  CV_TRY_ASSIGN(auto ida, Oid::parse(a));
  CV_TRY_ASSIGN(auto idb, Oid::parse(b));
  // The answer is matched to the question by position: line one belongs to `a`, line two to `b`.
  const std::string input = ida.str() + "^{tree}\n" + idb.str() + "^{tree}\n";
  if (auto out = cv::git::tree::spawn_batch(repo, "cat-file", "--batch-check=%(objectname) %(objecttype)", input)) {
    auto lines = Repo::collect_lines(cv::git::lossy(*out));
    auto tree = [](const std::string& line) -> std::optional<Oid> {
      // A good line is "<id> tree": the suffix is five bytes, so anything under six has no id in
      // it. A missing object or one of another type does not end in " tree" and sends the caller
      // to the fallback below.
      if (line.size() < 6 || line.substr(line.size() - 5) != " tree") return std::nullopt;
      auto id = Oid::parse(std::string_view(line).substr(0, line.size() - 5));
      return id ? std::optional<Oid>(std::move(*id)) : std::nullopt;
    };
    if (lines.size() == 2) {
      auto ta = tree(lines[0]), tb = tree(lines[1]);
      if (ta && tb) return std::pair{std::move(*ta), std::move(*tb)};
    }
  }
  CV_TRY_ASSIGN(auto ta, repo.tree_of(ida.str()));
  CV_TRY_ASSIGN(auto tb, repo.tree_of(idb.str()));
  return std::pair{std::move(ta), std::move(tb)};
}

// Also strips '\r', so a .gitmodules with Windows line endings gives the same paths.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Replays `head` onto `onto` with `base` as merge base: the replayed tree,
// or the from-tree and the note on a conflict.
GitResult<std::pair<std::string, std::optional<std::string>>> replayed(const Repo& repo, const Oid& base,
                                                                       const Oid& head, const Oid& onto,
                                                                       const Oid& from_tree, std::string_view note) {
  CV_TRY_ASSIGN(auto tree, repo.replay_tree(base, head, onto));
  if (tree) return std::pair{tree->str(), std::optional<std::string>()};
  return std::pair{from_tree.str(), std::optional<std::string>(note)};
}

// Strictly below the folder: "lib/a.c" is inside "lib", while "lib" itself and "library/a.c" are
// not. The slash check is what tells the last one apart.
bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The top snapshot folds a checked-out submodule's uncommitted files in as
// the top's own, and its file list counts them on a record of their own;
// the submodule pass reads the same files from the submodule itself, with
// the submodule's status, branch and recorded commit. The folded copies and
// that record give way to the pass, so each file and each submodule is
// listed once. A submodule that is no checkout folds nothing: files of the
// top under its path stay and are counted on the pass's record.
void drop_folded_copies(Diff& top, std::vector<Diff>& passes) {
  for (auto& pass : passes) {
    if (pass.submodules.empty()) continue;
    SubmoduleDiff& own = pass.submodules.front();
    const bool opened = own.note != kNotCheckedOut;
    if (opened) {
      // Entries for gitlinks stay, since they show the recorded commit moving and are not copies
      // of a file in the submodule.
      std::erase_if(top.files, [&](const FileDiff& f) { return !f.pointer && inside(f.path, own.path); });
    }
    // The pass's own record replaces the top's for the same path. Records of submodules nested
    // deeper go only when this one is checked out.
    std::erase_if(top.submodules, [&](const SubmoduleDiff& s) {
      return s.path == own.path || (opened && inside(s.path, own.path));
    });
    const auto left = static_cast<uint64_t>(std::count_if(top.files.begin(), top.files.end(), [&](const FileDiff& f) {
      return f.uncommitted && f.submodule && *f.submodule == own.path;
    }));
    // Files still listed in the top under this submodule must be covered by its count. If the pass
    // counted 2 and 3 files are left, the record says 3.
    own.uncommitted = std::max(own.uncommitted, left);
  }
}

}  // namespace

// Returns the tree the diff should start from and, when a replay conflicted, the note that
// explains it. Without a rebase to account for, that is simply the tree of `from`. With one, the
// starting tree is rebuilt on the newer base, so changes that came from the target appear on both
// sides and drop out of the diff.
GitResult<std::pair<std::string, std::optional<std::string>>> rebased_note(const Repo& repo,
                                                                          const ChangeQuery& query) {
  CV_TRY_ASSIGN(auto from_tree, tree_of_id(repo, query.from));
  using Out = std::pair<std::string, std::optional<std::string>>;
  if (!query.rebase) return Out{from_tree.str(), std::nullopt};
  if (const auto* r = std::get_if<RebaseNote::Rebased>(&query.rebase->value)) {
    CV_TRY_ASSIGN(auto merge_base, repo.merge_base(r->first_base, r->second_base));
    // Unrelated histories offer no common tree to replay from, so the plain comparison stands.
    if (!merge_base) return Out{from_tree.str(), std::nullopt};
    CV_TRY_ASSIGN(auto second, Oid::parse(r->second_base));
    // When the merge base is the second base itself, the second base holds nothing the first
    // lacks, and there is nothing to replay.
    if (second == *merge_base) return Out{from_tree.str(), std::nullopt};
    CV_TRY_ASSIGN(auto base_tree, repo.tree_of(merge_base->str()));
    CV_TRY_ASSIGN(auto onto, repo.tree_of(second.str()));
    // What lies between the merge base and the from-tree is applied on top of the second base's
    // tree. On a conflict the original from-tree comes back, so the diff still works but includes
    // the target's changes.
    return replayed(repo, base_tree, from_tree, onto, from_tree, kRebasedConflict);
  }
  const auto& v = std::get<RebaseNote::Reviewed>(query.rebase->value);
  // These ids already name trees, so unlike the branch above they are parsed and used without
  // asking git for a commit's tree.
  CV_TRY_ASSIGN(auto base, Oid::parse(v.reviewed_base_tree));
  CV_TRY_ASSIGN(auto head, Oid::parse(v.reviewed_head_tree));
  CV_TRY_ASSIGN(auto onto, Oid::parse(v.current_base_tree));
  return replayed(repo, base, head, onto, from_tree, kReviewedConflict);
}

// Scans the working tree's .gitmodules line by line instead of running git config. A missing or
// unreadable file gives an empty list, the same as a repository without submodules.
std::vector<std::string> gitmodules_paths(const Repo& repo) {
  std::ifstream in(repo.root / ".gitmodules", std::ios::binary);
  if (!in) return {};
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (!l.starts_with("path")) continue;
    std::string_view rest = l.substr(4);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The equals sign must follow "path" and optional blanks. "path = libs/a" gives "libs/a",
    // while a longer key that merely starts with "path" is skipped.
    if (!rest.starts_with("=")) continue;
    out.emplace_back(trim(rest.substr(1)));
  }
  return out;
}

// Lists the changes between the query's two ends. `descend` adds the changes inside submodules
// whose gitlink moved; `trees` saves resolving the ends when the caller already has them.
GitResult<Diff> file_list(const Repo& repo, const ChangeQuery& query, bool descend,
                          const std::optional<EndTrees>& trees) {
  std::pair<std::string, std::optional<std::string>> based;
  Oid to_tree;
  // Given trees are used only without a rebase, because a rebase may swap the starting tree for a
  // replayed one.
  if (!query.rebase && trees) {
    based.first = trees->first.str();
    to_tree = trees->second;
  } else if (!query.rebase) {
    CV_TRY_ASSIGN(auto trees, trees_of_ids(repo, query.from, query.to));
    based.first = trees.first.str();
    to_tree = std::move(trees.second);
  } else {
    CV_TRY_ASSIGN(based, rebased_note(repo, query));
    CV_TRY_ASSIGN(to_tree, tree_of_id(repo, query.to));
  }
  CV_TRY_ASSIGN(auto patches,
                cv::git::overlay::changes_for_steps(repo, based.first, to_tree.str(), cv::git::kReviewPatchLimit));
  Diff diff;
  diff.from = query.from;
  diff.to = query.to;
  diff.note = std::move(based.second);
  std::vector<SubmoduleDescent> descents;
  for (auto& p : patches) {
    std::optional<std::string> source;
    if (!query.sources.empty()) {
      if (auto it = query.sources.find(p.change.path); it != query.sources.end()) source = it->second;
    }
    bool pointer = p.change.old_mode == cv::git::kGitlinkMode || p.change.new_mode == cv::git::kGitlinkMode;
    // Mode, path and both object ids are copied out here because change_entry takes `p` by move
    // two lines further on. A side without an object, as when a submodule is added or removed,
    // leaves that end of the descent unset.
    SubmoduleDescent d{p.change.path, {}, {}};
    if (p.change.old_oid) d.from = p.change.old_oid->str();
    if (p.change.new_oid) d.to = p.change.new_oid->str();
    auto entry = change_entry("", std::move(p), std::move(source), false);
    entry.pointer = pointer;
    diff.files.push_back(std::move(entry));
    if (pointer) descents.push_back(std::move(d));
  }
  if (descend) merge_parts(diff, tree_changes_all(repo, descents));

  // Ordinary files lying under a submodule's path can only be in the top's trees because a
  // snapshot folded them in, so they are marked as the submodule's uncommitted work. Entries that
  // already name a submodule, and the gitlinks themselves, are left alone.
  auto modules = gitmodules_paths(repo);
  for (auto& f : diff.files) {
    if (f.submodule || f.pointer) continue;
    const std::string* best = nullptr;
    for (const auto& s : modules) {
      // The longest matching path wins, so nested submodules claim their own files: with "libs/a"
      // and "libs/a/b" listed, "libs/a/b/x.c" belongs to "libs/a/b".
      if (f.path.size() > s.size() && f.path.starts_with(s) && f.path[s.size()] == '/' &&
          (best == nullptr || s.size() >= best->size())) {
        best = &s;
      }
    }
    if (best != nullptr) {
      f.submodule = *best;
      f.uncommitted = true;
    }
  }
  // The number of marked files per submodule path. It either raises the count on a record the
  // descent produced or becomes a new record.
  std::map<std::string, uint64_t> counts;
  for (const auto& f : diff.files) {
    if (f.uncommitted && f.submodule) ++counts[*f.submodule];
  }
  for (const auto& [path, count] : counts) {
    auto it = std::find_if(diff.submodules.begin(), diff.submodules.end(),
                           [&](const SubmoduleDiff& s) { return s.path == path; });
    if (it != diff.submodules.end()) {
      it->uncommitted = std::max(it->uncommitted, count);
      continue;
    }
    SubmoduleDiff s;
    s.path = path;
    // The branch is extra information: if the submodule does not open or has no current branch,
    // the record is kept without one.
    if (auto sub = open_own_checkout(repo.root / path)) {
      if (auto b = sub->current_branch()) s.branch = *b;
    }
    s.uncommitted = count;
    diff.submodules.push_back(std::move(s));
  }
  // Submodule entries were appended after the top's, so the order by path has to be restored.
  // Being stable, the sort keeps entries with equal paths in the order they were added.
  std::stable_sort(diff.files.begin(), diff.files.end(),
                   [](const FileDiff& a, const FileDiff& b) { return a.path < b.path; });
  return diff;
}

// Takes the snapshot diff on the calling thread while a second thread reads the status. Each half
// comes back with its own result, so a failure of one does not hide the other.
std::pair<GitResult<Diff>, GitResult<std::vector<git::FileEntry>>> worktree_status(const Repo& repo,
                                                                                   const std::string& folder,
                                                                                   const Oid& base) {
  std::optional<GitResult<std::vector<git::FileEntry>>> status;
  bool panicked = false;
  std::thread reader([&] {
    // An exception that leaves a thread's function ends the whole process, so it is caught here
    // and passed on as a flag.
    try {
      // Only the status's submodules are read from it, and a checkout whose
      // index and HEAD hold no gitlink has none: its status is not walked.
      // When that cannot be told, the status decides.
      auto links = cv::git::overlay::has_gitlinks(repo, base);
      if (links && !*links) {
        status.emplace(std::vector<git::FileEntry>{});
      } else {
        status.emplace(git::status_files(folder));
      }
    } catch (...) {
      panicked = true;
    }
  });
  // A placeholder, since a result needs some value to start with; both branches after the snapshot
  // replace it.
  GitResult<Diff> diff = err(GitError::other("reading the status panicked"));
  try {
    auto snap = cv::git::snapshot::take(repo, default_excludes(), std::nullopt, "worktree");
    if (snap) {
      // Submodules are not descended into here, as workspace_diff reads them from their own
      // checkouts.
      diff = file_list(repo, ChangeQuery(repo.root.string(), base.str(), snap->commit.str()), false);
    } else {
      diff = err(std::move(snap).error());
    }
  } catch (...) {
    // Destroying a thread that has not been joined ends the process, and the reader still writes
    // to this function's locals. It must finish before the exception travels on.
    reader.join();
    throw;
  }
  reader.join();
  // `status` and `panicked` are shared with the reader without a lock, so they may be read only
  // after the join.
  if (panicked || !status) return {std::move(diff), err(GitError::other("reading the status panicked"))};
  return {std::move(diff), std::move(*status)};
}

// Diffs a checkout's files on disk against its HEAD, including uncommitted work inside submodules.
GitResult<Diff> workspace_diff(const std::string& folder) {
  CV_TRY_ASSIGN(auto repo, Repo::open(folder));
  CV_TRY_ASSIGN(auto head, repo.head_oid());
  Oid base;
  if (head) {
    base = *head;
  } else {
    // A repository without a commit is compared with the empty tree, so its files all show as
    // added.
    CV_TRY_ASSIGN(base, repo.empty_tree());
  }
  auto [diff, status] = worktree_status(repo, folder, base);
  if (!diff) return err(std::move(diff).error());
  if (!status) return err(std::move(status).error());
  Diff out = std::move(*diff);
  for (auto& f : out.files) f.uncommitted = true;
  // The passes run only for status entries that carry submodule details; ordinary files are
  // already in the snapshot diff.
  std::vector<git::FileEntry> modules;
  for (const auto& f : *status) {
    if (f.submodule) modules.push_back(f);
  }
  auto passes = worktree_changes_all(repo, modules);
  // Must run before merge_parts. Afterwards the pass's files would sit in the same list under the
  // same submodule paths and be erased with the copies.
  drop_folded_copies(out, passes);
  merge_parts(out, std::move(passes));
  // A submodule file can be listed twice, once for a commit and once for later edits. For equal
  // paths the committed entry comes first.
  std::stable_sort(out.files.begin(), out.files.end(), [](const FileDiff& a, const FileDiff& b) {
    if (a.path != b.path) return a.path < b.path;
    return !a.uncommitted && b.uncommitted;
  });
  out.note.reset();
  return out;
}

// Drops added, uncommitted submodule files whose path is not in `made`. A new "sub/out.o" missing
// from the set goes, while a modified or deleted "sub/a.c" stays whether or not the set has it.
Diff limit_to_made(Diff diff, const std::set<std::string>& made) {
  std::erase_if(diff.files, [&](const FileDiff& f) {
    return f.submodule && f.uncommitted && !f.pointer && f.op == "A" && !made.contains(f.path);
  });
  // Counts are rebuilt from the files that remain, since the ones made earlier still include those
  // just erased.
  for (auto& s : diff.submodules) {
    s.uncommitted = static_cast<uint64_t>(std::count_if(diff.files.begin(), diff.files.end(), [&](const FileDiff& f) {
      return f.uncommitted && f.submodule && *f.submodule == s.path;
    }));
  }
  // A submodule record survives if it has anything left to tell: files, a moved commit, listed
  // commits, an unrecorded state or a note. This relies on the recount above.
  std::erase_if(diff.submodules, [](const SubmoduleDiff& s) {
    return s.uncommitted == 0 && s.from == s.to && s.commits.empty() && !s.unrecorded && !s.note;
  });
  return diff;
}

std::string conflict_note(const std::vector<std::string>& names) {
  std::string out = "conflict markers are left in ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace cv::core::diff
