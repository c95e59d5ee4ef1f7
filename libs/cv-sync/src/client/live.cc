// The live connector: parses the address, opens it by plain TCP or by TLS
// (live_plain.cc, live_tls.cc) and follows redirects by hand, to the same
// server only.
#include "cv/sync/live.h"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "cv/sync/client.h"
#include "cv/sync/http.h"
#include "live_open.h"

namespace cv::sync {

namespace {

namespace urls = boost::urls;
using live::Target;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A ws or wss address; http and https count as their WebSocket schemes, as
// a redirect may name them so.
std::optional<Target> parse_target(std::string_view url) {
  auto u = urls::parse_uri(url);
  if (!u) return std::nullopt;
  const std::string scheme = lower(u->scheme());
  Target t;
  if (scheme == "wss" || scheme == "https") t.secure = true;
  else if (scheme != "ws" && scheme != "http") return std::nullopt;
  t.host = u->host_address();
  if (t.host.empty()) return std::nullopt;
  t.port = u->has_port() && !u->port().empty() ? std::string(u->port()) : t.secure ? "443" : "80";
  t.host_port = u->encoded_host_and_port();
  t.path = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

bool same_origin(const Target& a, const Target& b) {
  return a.secure == b.secure && lower(a.host) == lower(b.host) && a.port == b.port;
}

class BeastConnector final : public LiveConnector {
 public:
  explicit BeastConnector(std::chrono::milliseconds read_limit) : read_limit_(read_limit) {}

  Result<std::unique_ptr<LiveConnection>, std::string> open(const std::string& url, const std::string& token) override {
    std::string current = url;
    auto t = parse_target(current);
    if (!t) return cv::err(std::string("the live address is not a WebSocket address"));
    if (!t->secure && !loopback_host(t->host))
      return cv::err(std::string("a plain live connection goes only to this computer"));
    for (int redirects = 0;; ++redirects) {
      auto opened = t->secure ? live::open_secure(*t, token, read_limit_) : live::open_plain(*t, token, read_limit_);
      if (opened.connection || opened.status / 100 != 3) return std::move(opened.connection);
      if (redirects == kLiveRedirects) return cv::err(std::string("the live connection was redirected too often"));
      if (opened.location.empty())
        return cv::err(std::string("the live connection was redirected without a Location"));
      auto base = urls::parse_uri(current);
      auto ref = urls::parse_uri_reference(opened.location);
      urls::url next;
      if (!base || !ref || !urls::resolve(*base, *ref, next))
        return cv::err(std::string("the live connection was redirected to no address"));
      auto hop = parse_target(next.buffer());
      // Only to the same server, by the same kind of connection: the token
      // goes along in the bearer and the query.
      if (!hop || !same_origin(*t, *hop))
        return cv::err(std::string("the live connection was redirected to another server"));
      current = std::string(next.buffer());
      t = std::move(hop);
    }
  }

 private:
  std::chrono::milliseconds read_limit_;
};

}  // namespace

std::string live_url(std::string_view server_url, std::string_view token) {
  std::string base(server_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (auto at = base.find("http"); at != std::string::npos) base.replace(at, 4, "ws");
  return base + "/v1/live?token=" + percent_encode(token);
}

std::shared_ptr<LiveConnector> live_connector(std::chrono::milliseconds read_limit) {
  return std::make_shared<BeastConnector>(read_limit);
}

}  // namespace cv::sync
