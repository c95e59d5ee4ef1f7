// The HTTP layer under the team server client: one exchange of a request
// for a reply of any status, behind an interface that tests replace. The
// real one is libcurl with the system's certificate store, no redirects, an
// overall time limit per send and bodies capped at 10 MiB unless they go to
// a sink. Each operation makes its own; one exchange at a time per object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/platform/result.h"

namespace cv::sync {

inline constexpr std::size_t kMaxBodyBytes = 10485760;
inline constexpr std::chrono::milliseconds kSendLimit{20000};
inline constexpr std::chrono::milliseconds kInstallerLimit{600000};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds limit = kSendLimit;
  // When not zero: the exchange ends as stalled once nothing came or went
  // for this long, however much of `limit` is left.
  std::chrono::milliseconds stall{0};
  // When both are not zero: the exchange ends as too slow once, over the
  // last `rate_window`, something came but less than `min_rate` bytes a
  // second on average (a trickle that the stall never catches).
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  // When `size_rate` is not zero: the exchange ends as too slow for its size
  // once it has run longer than `size_grace` and its size at `size_rate`
  // bytes a second, the size being the length the reply gives, or what came
  // so far where it gives none (a steady pace above `min_rate` that would
  // still take all of `limit`); past `size_grace`, too, once the pace so far
  // could not bring the length the reply gives within that time.
  std::uint64_t size_rate = 0;
  std::chrono::milliseconds size_grace{0};
  // Told, now and then while the body comes, how much of it came and its
  // length when the reply gives one.
  std::function<void(std::uint64_t came, std::optional<std::uint64_t> size)> progress;
  // A request to this computer's own loopback endpoint: http only, no proxy
  // (one inherited from the environment never sees it).
  bool loopback = false;
};

// A failed exchange, or a body that broke off. `interrupted`: the
// connection broke (before any reply byte for a send; after the status for
// a body), which the call rule sends again.
struct HttpFailure {
  bool interrupted = false;
  std::string text;
  // The address's host name could not be looked up: no such computer, or
  // no network to ask. Whoever did not type the address says the second.
  bool unknown_host = false;
};

struct HttpReply {
  long status = 0;
  std::string body;                         // empty when a sink took it
  std::optional<std::string> location;      // a redirect's target, resolved; never followed here
  std::optional<HttpFailure> body_failure;  // the body could not be read whole
};

// Takes one chunk of a reply body; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One send. With a sink the body goes there, uncapped, and only for a
  // 2xx status (other bodies are read into the reply, capped).
  virtual Result<HttpReply, HttpFailure> send(const HttpRequest& request, const BodySink* sink = nullptr) = 0;
};

// The libcurl transport.
std::shared_ptr<HttpTransport> http_agent();

// The send rule: while a send fails as interrupted it is made again at
// once; the fourth send's outcome is final.
inline constexpr int kMaxSends = 4;
Result<HttpReply, HttpFailure> send_with_rule(HttpTransport& transport, const HttpRequest& request,
                                              const BodySink* sink = nullptr);

// A GET without any header of the program's own, under the send rule,
// reply unchecked (public files). With a sink a 2xx body goes there.
Result<HttpReply, HttpFailure> send_retrying(HttpTransport& transport, const std::string& url,
                                             const BodySink* sink = nullptr,
                                             std::chrono::milliseconds limit = kSendLimit,
                                             std::chrono::milliseconds stall = std::chrono::milliseconds{0});

struct UrlParts {
  std::string scheme;
  std::string host;
  bool user = false;  // it carries a user name, password or login options
};
// The scheme and host of an absolute address, as curl reads it (which takes
// "http:/a@h" as "http://a@h"); nothing when it is none.
std::optional<UrlParts> split_url(std::string_view url);
// localhost in any letter case, [::1] or an IPv4 literal 127.a.b.c (not a
// name that merely begins with "127.").
bool loopback_host(std::string_view host);
// https, or plain http to this computer.
// Whether two team server addresses name one server: the same scheme, port
// (the scheme's own when none is given) and path, and a host that differs at
// most in letter case or is this computer under another of its names
// (localhost, 127.0.0.1, [::1]). Another port or host may be another
// server, whatever it answers.
bool same_server(std::string_view a, std::string_view b);
bool secure_or_local(std::string_view url);

}  // namespace cv::sync
