// A fetch of one remote that holds its caller no longer than the stream
// sync's exchanges do, for the fetches a person waits on (a new branch that
// starts from a remote's branch). Safe to call from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cv/git/repo.h"

namespace cv::git {

// The pushes and fetches a person waits on (the Git tab's, the landing's)
// run with git's progress on and end once git wrote nothing for this long,
// whatever the address: over ssh or a local path no transfer limit of git's
// applies, and a hook of the remote's that hangs would hold them to the
// whole limit. Generous, as a hook that checks a push may take its time
// without a word (hosted servers stop their own hooks after seconds); a
// live transfer writes its progress every second.
inline constexpr std::chrono::seconds kQuietSeconds{120};
// The program's setting of that limit, for every later run; any thread.
void set_quiet_limit(std::chrono::milliseconds limit);
// That limit as now set; also for the rebases a person waits on, which a
// hook of the checkout that hangs would hold as long.
std::chrono::milliseconds quiet_limit();

// fetch_prune of `remote` that ends once nothing came for a while over http
// or git wrote nothing for the quiet limit, and in any case after the whole
// limit: git's combined output without its progress, or Failed, or TimedOut
// naming "fetch".
GitResult<std::string> fetch_within(const Repo& repo, std::string_view remote);

}  // namespace cv::git
