// A fetch of one remote that holds its caller no longer than the stream
// sync's exchanges do, for the fetches a person waits on (a new branch that
// starts from a remote's branch). Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cv/git/repo.h"

namespace cv::git {

// fetch_prune of `remote` that ends once nothing came for a while over http,
// and in any case after the whole limit: git's combined output, or Failed,
// or TimedOut naming "fetch".
GitResult<std::string> fetch_within(const Repo& repo, std::string_view remote);

}  // namespace cv::git
