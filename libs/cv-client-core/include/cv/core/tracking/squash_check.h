// The two questions of a watch pass that need more than the stream's branch:
// did commits that left the branch reach the target in another form (by
// identity, by patch id, or, for a whole branch squashed, by the change
// fingerprint of its last recorded head), and what became of each watched
// branch (renamed, gone from here and every remote, back). Git only; no
// engine lock. The fingerprint cache behind the mutex "fingerprint cache" is
// shared by every thread that runs a pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/engine.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/watch_records.h"
#include "cv/git/changes.h"
#include "cv/git/repo.h"

namespace cv::core::track {

// At most this many target commits are searched.
inline constexpr std::uint32_t kTargetCommitsLimit = 500;

// LandedAs changes for the shas found on the target: cause "found" by
// identity or patch id; failing those, when `fingerprint` is given, cause
// "squash" for all of them at the first target commit with that change
// fingerprint against its parent. No git for an empty list.
cv::git::GitResult<std::vector<CommitChange>> squash_check(const cv::git::Repo& repo, const CommitFates& fates,
                                                       const std::vector<std::string>& shas,
                                                       std::string_view target,
                                                       const std::optional<std::string>& base,
                                                       const std::optional<std::string>& fingerprint);

// Per watched branch, in order: Moved (renamed, with the new name), Gone (on
// no remote either, not yet marked) or Back (exists again while marked).
// `no_stream_here`: HEAD is on a branch no stream works on, so it may be the
// renamed one.
cv::git::GitResult<std::vector<std::pair<std::string, BranchChange>>> branch_check(const CheckoutFacts& facts,
                                                                               std::vector<BranchWatch> watches,
                                                                               bool no_stream_here);

// The change fingerprint as 64 lower-case hex digits.
std::string fingerprint_hex(const cv::git::Fingerprint& fingerprint);

}  // namespace cv::core::track
