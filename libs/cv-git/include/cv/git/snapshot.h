// The working-folder snapshot: the whole work tree of a repository (tracked
// files as they are now, untracked files git does not ignore, deletions)
// recorded as an unsigned commit of the system's own identity, built in a
// private copy of the index so that the user's index, branches and files are
// only read. The agent engine takes one at each turn's start and end, the
// diff views and the relayed-agent code take them too. Also the first commit
// of a new repository. No shared state but a process-wide counter; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::git {

struct SnapshotOptions {
  // Glob pathspecs ("*" stops at "/", "**/" any folders) of untracked paths
  // never to record.
  std::vector<std::string> excludes;
  uint64_t max_file_size = 0;    // an untracked file larger is left out
  uint64_t cache_threshold = 0;  // untracked bytes from which the cache is used
  bool submodules = false;       // fold changed submodules in as folders

  // The 15 built-in globs, 10 MiB, 1 MiB, submodules on.
  static SnapshotOptions defaults();
};

struct SkipReason {
  struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
  };
  struct TooLarge {
    uint64_t size = 0;
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct Error {
    std::string text;  // a submodule that could not be folded in
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Ignored, TooLarge, Error> value;
  friend bool operator==(const SkipReason&, const SkipReason&) = default;
};

struct SkippedPath {
  std::string path;  // from the top folder, "/"-separated
  SkipReason reason;
  friend bool operator==(const SkippedPath&, const SkippedPath&) = default;
};

struct UntrackedScan {
  std::vector<SkippedPath> skipped;  // sorted by path
  uint64_t total = 0;                // bytes of the untracked files recorded
};

struct Snapshot {
  Oid commit;
  Oid tree;
  std::vector<SkippedPath> skipped;
};

// A private index file "corvane-index-<pid>-<n>" beside the real index,
// deleted when the value is released. Move-only.
class TempIndex {
 public:
  static GitResult<TempIndex> create(const Repo& repo);
  TempIndex(TempIndex&& other) noexcept;
  TempIndex& operator=(TempIndex&& other) noexcept;
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;
  ~TempIndex();

  // A fresh copy of the real index again (removed when that is gone).
  GitResult<void> refresh() const;

  std::filesystem::path path;
  std::filesystem::path source;
  uint64_t n = 0;

 private:
  TempIndex() = default;
};

namespace snapshot {

// Records the work tree as a commit with `parent` as its only parent (none:
// a root commit) and `message`. Blocks; runs git one step at a time.
GitResult<Snapshot> take(const Repo& repo, const SnapshotOptions& options,
                         const std::optional<Oid>& parent, std::string_view message);

// The untracked files a snapshot leaves out (ignore patterns, size), and the
// bytes of those it records.
GitResult<UntrackedScan> untracked_and_ignore_files(const Repo& repo,
                                                    const SnapshotOptions& options);

// Tracked paths that git's own ignore rules match, in the given index (the
// real one when none).
GitResult<std::set<std::string>> ignored_tracked(
    const Repo& repo, const std::optional<std::filesystem::path>& index_file);

// ":(literal)" + path + NUL for each path.
std::string literal_pathspecs(const std::vector<std::string>& paths);

// Copies a file with its last-modification time; the error is errno's code.
std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `folder` (created when missing) a repository on branch "main" with
// a first commit of its files, leaving out what a snapshot leaves out. Unlike
// a snapshot this writes the real index and the branch. `name` is the
// identity used only when git has no e-mail configured.
GitResult<std::pair<Repo, std::vector<SkippedPath>>> init_repository(
    const std::filesystem::path& folder, std::string_view message, std::string_view name,
    const SnapshotOptions& options);

}  // namespace snapshot
}  // namespace cv::git
