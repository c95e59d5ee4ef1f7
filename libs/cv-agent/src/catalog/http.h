// The catalog's HTTP GET over the team client's shared sender
// (`sync::send_retrying`: system certificate store, a time limit per send,
// interrupted sends made again): answers of any status handed back,
// redirects followed (at most 10) only to https, or to plain http on this
// computer when the address itself is such; plain http is refused for any
// other host. Internal to the catalog; safe on any thread (one client a
// call).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cv/platform/result.h"

namespace cv::agent::catalog::http {

struct Options {
  std::chrono::milliseconds limit{20000};  // per attempt, everything included
  bool error_status_fails = false;         // 400 and above as a failure
  // When not zero: an attempt during which nothing comes for this long
  // fails as stalled.
  std::chrono::milliseconds stall{0};
  // When both are not zero: an attempt during which, over the last
  // `rate_window`, less than `min_rate` bytes a second came fails as too
  // slow.
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  // When `size_rate` is not zero: an attempt fails as too slow for its size
  // once it ran longer than `size_grace` and its size at that rate.
  std::uint64_t size_rate = 0;
  std::chrono::milliseconds size_grace{0};
  // Told how much of the body came, and its length when the answer gives one.
  std::function<void(std::uint64_t came, std::optional<std::uint64_t> size)> progress;
  // When several fetches share one time budget: no attempt runs past it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct Failure {
  enum class Stage { Request, Body };
  Stage stage = Stage::Request;
  std::string text;
  // The host name could not be looked up (no such computer, or no network).
  bool unknown_host = false;
};

// Takes one chunk of the body of a 2xx answer; gives an error text to stop.
using Sink = std::function<std::optional<std::string>(std::string_view chunk)>;

// Sends a GET of `url`, again at once (four attempts in all) while an
// attempt fails before any answer came. Only a 2xx answer's body reaches
// `sink`; the result is the final status.
Result<long, Failure> get(const std::string& url, const Options& options, const Sink& sink);

// Whether a fetch of `url` is allowed: https, or http to a loopback host.
bool allowed(const std::string& url);

// "404 Not Found".
std::string status_text(long status);

}  // namespace cv::agent::catalog::http
