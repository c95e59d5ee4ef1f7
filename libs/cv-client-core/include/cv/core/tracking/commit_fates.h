// A stream's commits as its log tells them: the fold of its CommitObserved
// and Rewrite events into open, merged and replaced-by-landed commits (the
// only view of a stream's commits), and the recording of what a watch pass
// found as new such events, each fact once. The functions taking the engine
// or a stream run with the engine lock held; with_patch_ids and
// patch_id_map run git only and need no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/git/log.h"
#include "cv/git/repo.h"
#include "cv/log/stream.h"
#include "cv/model/commit_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::track {

struct CommitFates {
  std::vector<std::string> open;  // branch order; a replacing commit takes the first replaced one's place
  std::unordered_set<std::string> merged;
  std::unordered_map<std::string, model::CommitIdentity> identities;  // the last seen per sha
  std::unordered_set<std::string> rewritten_landed;  // replaced by a merged commit, not open
  std::unordered_set<std::string> known;             // every commit a fact named, open or not
  std::size_t events = 0;                            // the commit facts folded
  // While landed: the wall time of the fact that landed it, not of any
  // later event of the stream.
  std::optional<std::uint64_t> landed_ms;
  bool is_open(std::string_view sha) const;
};

// What a pass found about one commit of one stream.
struct Created {
  cv::git::LogEntry entry;
};
struct Rewritten {
  std::string_view cause;  // "amend", "rebase", "squash"
  std::vector<std::string> old;
  cv::git::LogEntry entry;
};
struct Merged {
  std::string sha;
};
struct Dropped {
  std::string sha;
  bool undone = false;  // taken off by the undo of a commit, its changes kept
};
struct LandedAs {
  std::string_view cause;  // "found", "squash"
  std::vector<std::string> old;
  cv::git::LogEntry entry;  // the target's commit
};
using CommitChange = std::variant<Created, Rewritten, Merged, Dropped, LandedAs>;

struct ChangeBatch {
  std::vector<CommitChange> changes;
  std::unordered_map<std::string, std::string> patch_ids;  // commit sha -> stable patch id
  // The fold's `events` the changes were found against. A command may
  // record commit facts while the pass reads git without the engine lock;
  // a batch found against another count is stale and left to the next pass.
  std::optional<std::size_t> seen_events;
};

struct OpenCommit {
  std::string sha;
  std::string subject;
  std::optional<model::CommitIdentity> identity;
};

// The fold; events whose payload is not held or does not decode are passed
// over.
CommitFates commit_fates(const log::Stream& stream);
// Nothing open and something merged.
bool landed(const CommitFates& fates);
bool landed(const log::Stream& stream);
// When the stream landed, while it is landed.
std::optional<std::uint64_t> landed_ms(const log::Stream& stream);
Result<bool, CoreError> has_landed(const Engine& engine, std::string_view stream);
Result<std::vector<std::string>, CoreError> stream_commits(const Engine& engine, std::string_view stream);
// The open commits with their last subject and identity.
Result<std::vector<OpenCommit>, CoreError> record_commits(const Engine& engine, std::string_view stream);

// Seals the batch's facts not yet recorded (guarded by one fold taken
// before the first seal), each under a fresh transaction id, "merged"
// events naming the target's short branch. True when something was sealed;
// a failed seal ends the call, what was sealed stays. A stale batch seals
// nothing.
Result<bool, CoreError> observe_commits(Engine& engine, std::string_view stream, std::string_view branch,
                                        const std::optional<std::string>& target, ChangeBatch batch,
                                        std::uint64_t now_ms);

// The changes with the patch ids of the commits they bring; a failing git
// gives no patch ids.
ChangeBatch with_patch_ids(const cv::git::Repo& repo, std::vector<CommitChange> changes);
std::unordered_map<std::string, std::string> patch_id_map(const cv::git::Repo& repo,
                                                          const std::vector<std::string>& shas);

// The identity recorded for a logged commit.
model::CommitIdentity identity_of(const cv::git::LogEntry& entry, const std::unordered_map<std::string, std::string>& patch_ids);

}  // namespace cv::core::track
