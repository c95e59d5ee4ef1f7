// The program's fetch and push that carry a bearer token (the team server's
// mirror): git runs in a helper repository of the program's own, made for
// the run and removed after it, whose objects are the checkout's and whose
// refs are a copy of the checkout's. The checkout's own config (a proxy, TLS
// settings, insteadOf, extra headers, credential helpers, includes) never
// shapes a request that carries the token; the user's own config (global,
// system) still does, except that no credential helper or password prompt
// of the user's is asked (each would get the token in its environment).
// Private to the library; safe on any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cv/git/repo.h"
#include "cv/git/runner.h"

namespace cv::git::token_exchange {

// A run ends once nothing came or went for this long, and in any case after
// the whole limit: a server that hangs holds no caller longer.
inline constexpr std::chrono::seconds kStallSeconds{20};
inline constexpr std::chrono::seconds kWholeSeconds{600};

// The failure of a run under those limits: TimedOut when the whole limit or
// the low-speed limit ended it, else Failed with `text`.
GitError failure(std::string first, const Captured& r, std::string text);

// `args` the operation and its options ("push", "--quiet"); `url` the
// address (a remote's name is refused: its config is the checkout's),
// `header` the one line sent, to that address only. A fetch's refs land in
// the checkout as git would have set them there (each only where it is
// still what the helper was given); its objects go straight into the
// checkout's object store. git's combined output, or Failed (its command
// text the operation's name alone), TimedOut, or an Other refusal.
GitResult<std::string> exchange(const Repo& repo, std::vector<std::string> args, std::string_view url,
                           const std::vector<std::string>& refspecs, std::string_view header, bool push);

}  // namespace cv::git::token_exchange
