// Repo: the program's handle of one git repository (its root folder) and
// every git operation on it, each one or more child processes run through
// the runner (runner.h). A Repo holds no open handle, cache or lock: copy
// it freely and use it from any thread; concurrent operations are
// independent git processes, and git's own locks decide between writers,
// except for the program's own refs (refs/corvane/...), whose writes in one
// repository take turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/in_progress.h"
#include "cv/git/log.h"
#include "cv/git/oid.h"
#include "cv/git/repo_ops_types.h"
#include "cv/git/stash_entry.h"
#include "cv/git/status.h"

namespace cv::git {

// The facts by which a repository is recognised across checkouts.
struct RepoIdentity {
  std::string id;    // "git:<root commit>" or "path:<root folder>"
  std::string name;  // display name
  std::optional<std::string> remote;  // origin's URL, user information removed
};

// A remote URL with its user information ("https://user:token@host/...")
// removed, so that it can be stored, synced and shown.
std::string without_user_info(std::string_view url);

class Repo {
 public:
  std::filesystem::path root;

  // --- Repository and revisions -------------------------------------------
  // Runs the version gate first. A folder below the top of a work tree opens
  // as that work tree; a bare repository keeps the given path.
  static GitResult<Repo> open(const std::filesystem::path& folder);
  // A folder holding ".git" is the top of its work tree, as git's own search
  // finds first: it opens without a git run. Any other folder as `open`.
  static GitResult<Repo> open_top(const std::filesystem::path& folder);

  // "rev-parse --verify --quiet --end-of-options <rev>": the id, nothing
  // when the revision does not resolve (exit 1), or the error.
  GitResult<std::optional<Oid>> rev_parse_verify(std::string_view revision) const;
  GitResult<std::optional<Oid>> head_oid() const;
  GitResult<std::optional<Oid>> resolve_commit(std::string_view revision) const;
  // A revision that does not resolve is an error here.
  GitResult<Oid> tree_of(std::string_view revision) const;
  // False also when git cannot be started.
  bool commit_exists(std::string_view revision) const;
  // Without `expected` the ref must not exist yet; with it the ref moves only
  // from that value.
  GitResult<void> update_ref(std::string_view ref, const Oid& new_id,
                             const std::optional<Oid>& expected) const;
  // Succeeds without action when the ref does not exist.
  GitResult<void> delete_ref(std::string_view ref) const;
  // "reset --keep": fails when a local change would be lost.
  GitResult<void> reset_keep(std::string_view commit) const;
  // "reset --merge": takes off what a merge left in the index and the files
  // it wrote; fails where a change of the checkout's own would be lost.
  GitResult<void> reset_merge(std::string_view commit) const;
  GitResult<RepoIdentity> identity() const;
  GitResult<std::vector<std::string>> tracked_files() const;

  // --- Log records and changed lines --------------------------------------
  // Streams the log of `revision`, newest first; `visit` returns false to
  // stop the walk, which then ends git at once and succeeds.
  GitResult<void> log_each(std::string_view revision, const LogFilter& filter,
                           const std::function<bool(LogEntry&&)>& visit) const;
  // Changed line ranges between two revisions; no git for an empty list.
  GitResult<ChangedLines> changed_lines(std::string_view older, std::string_view newer,
                                        const std::vector<std::string>& paths) const;
  // The entries of a log listing (split at 0x1E), in order.
  static std::vector<LogEntry> parse_log(std::string_view text);

  // --- Work-tree status ---------------------------------------------------
  GitResult<GitStatus> status() const;
  // 16 hex digits that change whenever status or HEAD changes.
  GitResult<std::string> state_digest() const;
  // Untracked, not ignored files under `folder` (taken literally), sorted
  // by bytes, at most `limit`.
  GitResult<std::vector<std::string>> untracked_files(std::string_view folder,
                                                      size_t limit) const;
  // The chosen paths plus the former names of those that git sees renamed.
  GitResult<std::vector<std::string>> with_rename_sources(
      const std::vector<std::string>& paths) const;
  // Modification time in ms of the newest FETCH_HEAD among the repository's
  // checkouts (each linked one writes its own); nothing when never fetched.
  // While a fetch of this program runs, the time of the last one that worked.
  GitResult<std::optional<uint64_t>> last_fetch_ms() const;
  // When the checkout last read its remote, in ms: its last fetch or pull,
  // or, never fetched since, the clone that made it (the first entry of
  // HEAD's reflog, "clone: from …"); nothing when neither is known.
  GitResult<std::optional<uint64_t>> remote_read_ms() const;
  // Path to (added, deleted) lines against HEAD; empty on an unborn branch.
  // Files git counts no lines of, being binary, are left out of the map and
  // put in `binary` when it is given.
  GitResult<std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>> numstat_vs_head(
      std::unordered_set<std::string>* binary = nullptr) const;
  // The unmerged files, in status order.
  GitResult<std::vector<ConflictFile>> conflicted_paths() const;
  // Conflict blocks in the work-tree file; nothing when it is not counted
  // (missing, a folder, over 8 MiB, unreadable, a NUL in its first 8000 bytes).
  std::optional<uint32_t> conflict_markers(std::string_view path) const;
  // The lines of a work-tree file git does not track yet, as git counts the
  // lines of a new file, or that it is binary (a NUL in its first 8000
  // bytes); nothing when it is not counted (missing, a folder or a link,
  // over 8 MiB, unreadable).
  std::optional<NewFileLines> new_file_lines(std::string_view path) const;
  std::vector<ConflictFile> collect_conflicts(const GitStatus& status) const;
  // The paths of the files not yet resolved.
  static std::vector<std::string> pathspec_lines(const std::vector<ConflictFile>& files);

  // --- Ignore rules -------------------------------------------------------
  GitResult<std::unordered_set<std::string>> check_ignore(
      const std::vector<std::string>& paths) const;
  // Adds the new trimmed patterns to info/exclude (local) or the top
  // .gitignore; returns the file's path.
  GitResult<std::filesystem::path> add_ignore_patterns(const std::vector<std::string>& patterns,
                                                       bool local) const;
  // (untracked, tracked) files each pattern alone matches.
  GitResult<std::vector<std::pair<uint64_t, uint64_t>>> preview_ignore_patterns(
      const std::vector<std::string>& patterns) const;
  GitResult<std::pair<uint64_t, uint64_t>> pattern_matches(const std::filesystem::path& folder,
                                                           std::string_view pattern,
                                                           size_t index) const;
  // The trimmed, non-empty patterns not yet in `existing`, each once.
  static std::vector<std::string> exclude_lines(const std::vector<std::string>& patterns,
                                                std::unordered_set<std::string>& existing);

  // --- Operations in progress ---------------------------------------------
  GitResult<std::optional<InProgress>> in_progress() const;
  // A git bisect under way (its BISECT_START).
  GitResult<bool> bisecting() const;
  // HEAD stands on the commit the bisect gave to test (its BISECT_EXPECTED_REV):
  // not yet after a bare `git bisect start`, nor once the checkout moved off it.
  GitResult<bool> bisect_testing() const;
  // A bisect started with --no-checkout: it gives its commits as BISECT_HEAD
  // and leaves the checkout where it is.
  GitResult<bool> bisect_no_checkout() const;
  // The first bad commit the bisect found, while that is the last it logged.
  GitResult<std::optional<std::string>> bisect_found() const;
  // What moves HEAD waits for both: an operation under way, and a bisect.
  GitResult<void> refuse_mid_operation() const;
  // What moves HEAD off the tested commit, a bisect refuses alone.
  GitResult<void> refuse_bisect() const;
  GitResult<std::filesystem::path> git_path(std::string_view name) const;
  std::optional<std::string> read_git_file(std::string_view name) const;
  std::optional<CommitLine> commit_subject(std::string_view revision) const;
  GitResult<std::optional<OperationState>> operation_state() const;
  GitResult<std::string> continue_op() const;
  GitResult<std::string> skip_step() const;
  GitResult<std::string> abort_op() const;
  GitResult<bool> has_staged_changes() const;
  // Rebases onto `revision`; on conflicts aborts and returns their paths.
  GitResult<std::vector<std::string>> rebase_conflicts(std::string_view revision) const;
  struct TodoEntry {
    std::string sha;
    std::string subject;
    friend bool operator==(const TodoEntry&, const TodoEntry&) = default;
  };
  static std::optional<TodoEntry> parse_todo(std::string_view line);
  static std::vector<TodoEntry> parse_todo_lines(std::string_view text);

  // --- Conflicts and sequencer commands -----------------------------------
  // Each returns the conflicting paths: empty when the operation finished.
  GitResult<std::vector<std::string>> run_sequencer(std::vector<std::string> args) const;
  GitResult<std::vector<std::string>> revert(std::string_view commit) const;
  GitResult<std::vector<std::string>> cherry_pick(const std::vector<std::string>& commits) const;
  GitResult<std::vector<std::string>> merge(std::string_view revision) const;
  // Merges the commit `commit` under `message`.
  GitResult<std::vector<std::string>> merge_as(std::string_view commit, std::string_view message) const;
  // The files a merge of `commit` into HEAD would write where the checkout
  // has untracked or ignored ones: git's merge overwrites ignored files (its
  // --no-overwrite-ignore reaches a fast-forward only), and taking the merge
  // back would then delete them.
  GitResult<std::vector<std::string>> merge_in_the_way(std::string_view commit) const;
  // Whether the index and the tracked files hold just what a clean merge of
  // `commit` onto `onto` writes, and nothing else.
  GitResult<bool> stands_as_merged(std::string_view onto, std::string_view commit) const;
  // The tree a merge of `commit` onto `onto` writes, conflicts and all, and
  // whether it is clean; nothing is written but objects.
  struct MergedTree {
    Oid tree;
    bool clean = false;
  };
  GitResult<MergedTree> merged_tree(std::string_view onto, std::string_view commit) const;
  // The same for a checkout of `to` (a switch, a move of the branch): every
  // file it tracks and HEAD does not counts.
  GitResult<std::vector<std::string>> checkout_in_the_way(std::string_view to) const;
  // Refuses, naming them, where checkout_in_the_way finds any; `doing` starts
  // the sentence.
  GitResult<void> refuse_checkout_in_the_way(std::string_view to, std::string_view doing = "switching") const;
  // The same for a rebase onto `onto`: git's rebase first checks out `onto`
  // itself, so every file it tracks and HEAD does not counts, also one the
  // branch's own commits stopped tracking; then each commit it replays (those
  // of HEAD that `upstream`, `onto` where empty, lacks) writes what it
  // changes, also where a later one deletes it again.
  GitResult<std::vector<std::string>> rebase_in_the_way(std::string_view onto, std::string_view upstream = {}) const;
  // Refuses, naming them, where rebase_in_the_way finds any; `doing` starts
  // the sentence.
  GitResult<void> refuse_rebase_in_the_way(std::string_view onto, std::string_view doing = "rebasing",
                                           std::string_view upstream = {}) const;
  GitResult<std::vector<std::string>> rebase(std::string_view revision) const;
  // Settles one unmerged path by one side (mine: the user's own side).
  GitResult<void> resolve_conflict(std::string_view path, bool mine) const;
  GitResult<void> stage_resolved() const;

  // --- Clone --------------------------------------------------------------
  // git's own clone; every non-empty progress line goes to `progress` on the
  // calling thread, in order, before the call returns.
  static GitResult<Repo> clone(std::string_view url, const std::filesystem::path& dest,
                               bool submodules,
                               const std::function<void(std::string_view)>& progress);

  // --- Output readers -----------------------------------------------------
  static std::optional<StashEntry> parse_stash_list(std::string_view line);
  // Lines at "\n", one trailing "\r" removed, no empty piece after a final
  // "\n"; an empty text gives none.
  static std::vector<std::string> collect_lines(std::string_view text);
  // (commit id, patch id) of one "patch-id --stable" line.
  static std::optional<std::pair<std::string, std::string>> parse_patch_ids(
      std::string_view line);
  static std::vector<std::pair<std::string, std::string>> collect_patch_ids(
      std::string_view text);
  // NUL-separated paths, empty pieces skipped, in output order.
  static std::vector<std::string> collect_untracked(std::string_view bytes);
  // (path, count) of "grep -c -z" lines.
  static std::vector<std::pair<std::string, uint64_t>> parse_grep_counts(std::string_view text);
  // The conflicted paths of "merge-tree --write-tree --name-only".
  static std::vector<std::string> parse_merge_conflicts(std::string_view text);
  // The stash's file names that the requested paths cover ("dir/" covers
  // everything below it).
  static std::vector<std::string> parse_stash_names(std::string_view text,
                                                    const std::vector<std::string>& requested);
  static void numstat_map(std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>& map,
                          std::string path, uint32_t added, uint32_t deleted);

#include "cv/git/repo_ops_members.inc"
};

namespace overlay {
// "restore --source=<tree> --worktree -- :(literal)<path>...": writes only
// the work tree; no git for an empty list.
GitResult<void> restore_from_tree(const Repo& repo, std::string_view tree,
                                  const std::vector<std::string>& paths);
}  // namespace overlay

namespace patch {
// The given id unchanged, or the id of the empty blob, written.
GitResult<Oid> write_blob(const Repo& repo, const std::optional<Oid>& id);
}  // namespace patch

}  // namespace cv::git
