// Raw change records between two trees ("diff-tree -r -z --raw"), the common
// currency of the change code, and the change fingerprint: a BLAKE3 digest
// of what changed between two commits that stays the same when the same
// change is rebased or squashed. Callers: overlay comparison, patches, the
// git tracking's squash detection, the agent engine. No state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::git {

enum class ChangeKind { Added, Deleted, Modified, Renamed, TypeChanged };

// The mode of a submodule's entry (a gitlink) in a tree or the index.
inline constexpr uint32_t kGitlinkMode = 0160000;

// A, D, M, R or T.
char change_letter(ChangeKind kind);

struct RawChange {
  ChangeKind kind = ChangeKind::Modified;
  std::string path;                 // after the change (the deleted path for a deletion)
  std::optional<std::string> from;  // renames only
  std::optional<Oid> old_oid;
  std::optional<Oid> new_oid;
  std::optional<uint32_t> old_mode;
  std::optional<uint32_t> new_mode;
  friend bool operator==(const RawChange&, const RawChange&) = default;
};

using Fingerprint = std::array<uint8_t, 32>;

namespace changes {

// "diff-tree -r -z --raw --no-abbrev -M50%" of two trees (any revisions).
GitResult<std::vector<RawChange>> diff_tree_raw(const Repo& repo, std::string_view a,
                                                std::string_view b);
// The paths where the index holds other than `commit` (a commit id) does,
// renames not followed.
GitResult<std::vector<std::string>> index_apart_from(const Repo& repo, std::string_view commit);
// Reads that output; pure.
GitResult<std::vector<RawChange>> parse_raw(std::string_view output);

// What changed from `from` to `to`, independent of commit ids, messages and
// hunk positions. Each item enters BLAKE3 as: key length (u64 LE), key,
// value length (u64 LE), value.
GitResult<Fingerprint> fingerprint(const Repo& repo, std::string_view from, std::string_view to);

}  // namespace changes
}  // namespace cv::git
