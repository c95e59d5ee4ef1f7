// The Git page's picture of one checkout (WorkspaceStatus): branch and
// upstream, target, changed files with those of nested submodules, branches,
// remote, last fetch, an operation in progress with its conflicts, stashes.
// Called on a blocking worker: git runs without the engine lock, which
// workspace_status takes only to read what the user's streams made. The
// other functions only run git; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/engine.h"
#include "cv/core/tracking/made.h"
#include "cv/git/checkout_counts.h"
#include "cv/git/repo.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::git {

// How a top-level submodule's checked-out commit stands to the recorded one.
struct StatusItem {
  std::string relation;  // "missing", "behind", "ahead" or "diverged"
  std::string recorded;
  std::string checked;
  friend bool operator==(const StatusItem&, const StatusItem&) = default;
};

// One changed path of a repository.
struct FileEntry {
  std::string path;  // relative to the listing repository; an untracked folder ends with "/"
  std::optional<std::string> orig_path;
  char staged = '.';
  char unstaged = '.';
  std::optional<std::vector<std::string>> submodule;  // its change words; none for a file
  std::vector<FileEntry> children;                    // a submodule's own changed files
  std::optional<std::string> branch;                  // a submodule's branch
  std::optional<StatusItem> sync;
  bool untracking = false;  // deleted from the index, kept on disk, ignored
  // Lines against HEAD as git counts them; for a file git does not track
  // yet, its lines. None when not counted.
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
  bool binary = false;  // git counts no lines of it
  // An untracked folder: how many files adding it takes (status names it as
  // one entry). None when not counted.
  std::optional<std::uint32_t> new_files;
  // An untracked folder that is a git repository of its own: a commit adds
  // it as a link to the commit checked out in it, none of its files.
  bool own_repository = false;
  // That repository has no commit checked out yet: git cannot take it in.
  bool own_repository_no_commit = false;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct OperationInfo {
  std::string kind;  // "rebase", "merge", "cherry-pick" or "revert"
  std::optional<std::string> branch;
  std::optional<std::string> other;
  std::optional<cv::git::CommitLine> commit;
  std::uint32_t step = 0;
  std::uint32_t steps = 0;
  std::vector<cv::git::CommitLine> pending;
  std::optional<std::string> start;
  bool nothing_applied = false;  // git am: the patch it stopped on changed nothing
};

struct WorkspaceStatus {
  std::string workspace;  // the top-level folder
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<FileEntry> files;
  std::vector<cv::git::BranchRef> branches;
  std::optional<cv::git::RemoteInfo> remote;
  std::optional<std::uint64_t> fetched_ms;
  std::optional<std::string> target;
  std::uint32_t target_ahead = 0;
  std::uint32_t target_behind = 0;
  std::optional<OperationInfo> operation_info;  // its kind is the "operation"
  std::vector<cv::git::ConflictFile> conflicts;
  std::vector<cv::git::StashEntry> stashes;
  bool rewritten_here = false;
  // A git bisect under way (git's BISECT_START), and whether HEAD stands on
  // the commit it gave to test (not yet after a bare `git bisect start`).
  bool bisecting = false;
  bool bisect_testing = false;
  // Started with --no-checkout (the checkout stays where it is), and the
  // first bad commit once it is found.
  bool bisect_no_checkout = false;
  std::optional<std::string> bisect_found;
  // The marks made so far, and the commit HEAD stands on while it tests one.
  cv::git::BisectMarks bisect_marks;
  std::optional<cv::git::CommitLine> bisect_commit;
  // Where a pull takes from, when the counts above read against where the
  // branch is pushed (a fork, or its own name) instead: the branch's own
  // upstream, and how many of its commits the branch lacks.
  std::optional<std::string> pulls_from;
  std::uint32_t pull_behind = 0;
  // The watch pass's digest of the checkout, taken once the rest was read;
  // empty when it could not be. The program's own, never sent to the page.
  std::string digest;
};

// One repository around a listed submodule, outermost first: the
// submodule's path inside it (ending with "/") and the repository, borrowed.
struct ParentLink {
  std::string prefix;
  const cv::git::Repo* repo = nullptr;
};
using ParentChain = std::vector<ParentLink>;

struct WorktreeState {
  std::vector<FileEntry> children;
  std::optional<std::string> branch;
  std::optional<StatusItem> sync;
  bool skip = false;  // the entry is left out of the list
};

// The status of the checkout holding `folder`, with its digest; the made set
// of the user's streams (read under `engine_lock`) decides which changes
// inside submodules are shown.
cv::git::GitResult<WorkspaceStatus> workspace_status(const Engine& engine, platform::NamedMutex& engine_lock,
                                                     std::string_view folder);

// The status without the engine; without a made set nothing is filtered.
cv::git::GitResult<WorkspaceStatus> status_view(std::string_view folder, const made::PathSet* made);

// The status's files only, as the workspace diff reads them: the listing
// with its submodules' own listings, without the counts, branches, remotes
// and stashes of the full status (and without their git runs).
cv::git::GitResult<std::vector<FileEntry>> status_files(std::string_view folder);

// What a listing holds beside the paths: the files' line counts and the
// submodules' branches and drift, or the paths, change letters and
// submodule listings alone.
enum class Listing { Full, PathsOnly };

// The entries of `status` as the page lists them. Never fails: a failure
// inside only removes information.
std::vector<FileEntry> file_entries(const cv::git::Repo& repo, const cv::git::GitStatus& status,
                                    const ParentChain& chain, const made::PathSet* made,
                                    Listing listing = Listing::Full);

// The children, branch and drift of one entry when it is a submodule.
WorktreeState worktree_state(const cv::git::Repo& parent, const cv::git::StatusEntry& entry,
                             const ParentChain& chain, const made::PathSet* made, Listing listing = Listing::Full);

OperationInfo operation_info(const cv::git::OperationState& state);

// The untracked, not ignored files under `folder` of the checkout at
// `root`, in byte order, at most the first 2000 (the page's new_files).
cv::git::GitResult<std::vector<std::string>> untracked(std::string_view root, std::string_view folder);

// Staged "D", work tree "." and the file still on disk (links followed).
bool deleted_but_present(const cv::git::Repo& repo, const cv::git::StatusEntry& entry);

}  // namespace cv::core::git
