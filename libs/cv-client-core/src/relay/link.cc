/*
 * Carries the bridge's side of the talk with the desktop program over loopback HTTP. BridgeLink
 * asks for add-ons to a session or prompt and gets nothing back when there is no usable answer.
 * Reporter posts observations, and from the first failure on writes them to the spool instead.
 * ReportChannel passes observations from the senders to report_loop(), which delivers them one
 * after another. Before each request, both classes check that the listening port belongs to this
 * user, because the request carries the bridge's token.
 */
#include "cv/core/relay/link.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace cv::core::relay {
namespace {

using json = nlohmann::json;

constexpr std::chrono::milliseconds kAskLimit{10000};
constexpr std::chrono::milliseconds kReportLimit{60000};

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// An empty body is still a success, which is all Reporter::deliver() needs to know; ask() turns an
// empty one away itself.
std::optional<std::string> post(sync::HttpTransport& http, const std::string& url, const std::string& token,
                                const std::string& body, std::chrono::milliseconds limit) {
  sync::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json; charset=utf-8"}};
  request.body = body;
  request.limit = limit;
  request.loopback = true;
  auto reply = http.send(request);
  if (!reply || reply->status >= 400 || reply->body_failure) return std::nullopt;
  return std::move(reply->body);
}

// Whether `path` lies inside `folder`, both made absolute and normal.
bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // Inside /d/agent-plugin, the path /d/agent-plugin/x becomes x and passes, while /d/other
  // becomes ../other and fails. Links were resolved above, so one that leads out of the folder
  // fails too.
  auto rel = p.lexically_relative(f);
  return !rel.empty() && *rel.begin() != "..";
}

// False as soon as a listener on the port belongs to another user. Finding none returns true and
// leaves any as it was, so the caller can go on to the next table.
bool listeners_in(const char* table, std::uint16_t port, bool& any) {
  std::ifstream in(table);
  // A table that cannot be opened decides nothing; if neither can, any stays false and
  // own_listener() says no.
  if (!in) return true;
  std::string line;
  std::getline(in, line);  // the header
  const uid_t me = ::geteuid();
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sl, local, remote, state, queues, timer, retrans, uid;
    if (!(words >> sl >> local >> remote >> state >> queues >> timer >> retrans >> uid)) continue;
    if (state != "0A") continue;  // LISTEN
    // The port follows the last colon in hexadecimal: 0100007F:1F90 is port 8080.
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned p = 0;
    auto hex = std::string_view(local).substr(colon + 1);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), p, 16).ec != std::errc() || p != port) continue;
    any = true;
    unsigned long owner = 0;
    if (std::from_chars(uid.data(), uid.data() + uid.size(), owner).ec != std::errc() || owner != me) return false;
  }
  return true;
}

}  // namespace

// Accepts only a loopback host, a port and the path /relay with optional slashes after it, and
// returns the part before the path. With port 8080, /relay/ passes and /relays does not.
std::optional<std::string> loopback_origin(const std::string& url) {
  const std::string scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(scheme.size());
  std::string_view host;
  // The colon is part of each prefix, so a longer host name that merely begins with localhost does
  // not match.
  for (std::string_view h : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    if (rest.starts_with(h)) {
      host = h;
      break;
    }
  }
  if (host.empty()) return std::nullopt;
  std::string_view after = rest.substr(host.size());
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  // At most five digits, so the number cannot overflow; a value such as 99999 falls to the range
  // check below.
  if (digits == 0 || digits > 5) return std::nullopt;
  unsigned port = 0;
  std::from_chars(after.data(), after.data() + digits, port);
  if (port == 0 || port > 65535) return std::nullopt;
  std::string_view path = after.substr(digits);
  if (!path.starts_with("/relay")) return std::nullopt;
  for (char c : path.substr(6))
    if (c != '/') return std::nullopt;
  return scheme + std::string(host) + std::string(after.substr(0, digits));
}

// Expects a result of loopback_origin(): there the last colon stands before the port, even for
// [::1], and the number fits 16 bits.
std::uint16_t origin_port(const std::string& origin) {
  unsigned port = 0;
  auto colon = origin.rfind(':');
  std::from_chars(origin.data() + colon + 1, origin.data() + origin.size(), port);
  return static_cast<std::uint16_t>(port);
}

// Both tables must be free of other users' listeners on the port, and at least one must show our
// own. A port nobody listens on gives false.
bool own_listener(std::uint16_t port) {
  bool any = false;
  if (!listeners_in("/proc/net/tcp", port, any)) return false;
  if (!listeners_in("/proc/net/tcp6", port, any)) return false;
  return any;
}

// Filters a session answer before it is used: it keeps the MCP servers at this origin and the
// listed plugins inside the data folder's agent-plugin. Other parts of meta, such as the system
// prompt, pass through.
SessionAddOns keep_own(SessionAddOns answer, const std::string& origin, const fs::path& data_folder) {
  std::vector<json> kept;
  for (auto& s : answer.mcp_servers) {
    if (!s.is_object()) continue;
    auto type = s.find("type");
    auto url = s.find("url");
    // The address must match exactly, so another port or a longer path on the same host is
    // dropped.
    if (type == s.end() || *type != "http" || url == s.end() || *url != origin + "/mcp") continue;
    kept.push_back(std::move(s));
  }
  answer.mcp_servers = std::move(kept);
  if (answer.meta && answer.meta->is_object()) {
    auto code = answer.meta->find("claudeCode");
    if (code != answer.meta->end() && code->is_object()) {
      auto options = code->find("options");
      if (options != code->end() && options->is_object()) {
        auto plugins = options->find("plugins");
        if (plugins != options->end() && plugins->is_array()) {
          json own = json::array();
          const fs::path allowed = data_folder / "agent-plugin";
          for (auto& p : *plugins) {
            auto path = p.is_object() ? p.find("path") : p.end();
            if (path != p.end() && path->is_string() && inside(path->get<std::string>(), allowed))
              own.push_back(std::move(p));
          }
          *plugins = std::move(own);
        }
      }
    }
  }
  return answer;
}

// The config is read once, here. Without one the link is still made, and each ask returns nothing
// without sending a request.
std::unique_ptr<BridgeLink> BridgeLink::open(const fs::path& data_folder) {
  auto link = std::unique_ptr<BridgeLink>(new BridgeLink());
  link->data_ = data_folder;
  link->bridge_ = load_bridge(data_folder);
  link->http_ = sync::http_agent();
  return link;
}

// Looked at before every request: a port the desktop program let go may
// have been taken by someone else since.
std::optional<std::string> BridgeLink::trusted_origin() {
  if (!bridge_) return std::nullopt;
  auto origin = loopback_origin(bridge_->url);
  if (!origin || !own_listener(origin_port(*origin))) return std::nullopt;
  return origin;
}

// Returns the origin along with the reply, so that keep_own() compares against the one checked for
// this very request.
std::optional<std::pair<std::string, std::string>> BridgeLink::ask(const std::string& leaf, const std::string& body) {
  auto origin = trusted_origin();
  if (!origin) return std::nullopt;
  // Slashes are stripped first, so /relay/ and the leaf session give /relay/session with a single
  // slash.
  auto reply = post(*http_, without_trailing_slashes(bridge_->url) + "/" + leaf, bridge_->token, body, kAskLimit);
  if (!reply || reply->empty()) return std::nullopt;
  return std::pair{std::move(*origin), std::move(*reply)};
}

std::optional<SessionAddOns> BridgeLink::ask_session(const SessionAsk& a) {
  auto reply = ask("session", write(a, 2));
  if (!reply) return std::nullopt;
  auto answer = read_session_add_ons(reply->second);
  if (!answer) return std::nullopt;
  return keep_own(std::move(*answer), reply->first, data_);
}

std::optional<PromptAddOns> BridgeLink::ask_prompt(const PromptAsk& a) {
  auto reply = ask("prompt", write(a, 2));
  if (!reply) return std::nullopt;
  auto answer = read_prompt_add_ons(reply->second);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

Reporter Reporter::open(const fs::path& data_folder) {
  Reporter r;
  r.data_ = data_folder;
  r.bridge_ = load_bridge(data_folder);
  r.http_ = sync::http_agent();
  return r;
}

// Once one delivery fails, failed_ stays set: if the third observation cannot be posted, it and
// the later ones go to the spool in the order they came, without waiting on the bridge again.
void Reporter::deliver(const Observation& o) {
  if (!failed_ && bridge_) {
    auto origin = loopback_origin(bridge_->url);
    // Dropping the bridge sends this observation straight to the spool.
    if (!origin || !own_listener(origin_port(*origin))) bridge_.reset();
  }
  if (!failed_ && bridge_) {
    if (post(*http_, bridge_->url, bridge_->token, write(o, 2), kReportLimit)) return;
  }
  failed_ = true;
  (void)append_spool(data_, o);
}

void ReportChannel::send(Observation o) {
  {
    std::lock_guard g(m_);
    // Nobody receives any more, so a queued item would stay for good.
    if (ended_) return;
    items_.emplace_back(std::move(o));
  }
  cv_.notify_one();
}

// Queues an empty item as the end mark, so what was sent before it is still delivered.
void ReportChannel::stop() {
  {
    std::lock_guard g(m_);
    items_.emplace_back(std::nullopt);
  }
  cv_.notify_one();
}

std::optional<Observation> ReportChannel::receive() {
  std::unique_lock g(m_);
  // The condition covers items queued before the wait began as well as wakeups without a cause.
  cv_.wait(g, [&] { return !items_.empty(); });
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// Sets the flag and clears the queue under one lock, so no send() can slip an item in between.
void ReportChannel::receiver_ended() {
  std::lock_guard g(m_);
  ended_ = true;
  items_.clear();
}

// Runs until stop() is called. Without a data folder there is neither a config nor a spool to use,
// so the channel is ended at once and later sends are dropped.
void report_loop(ReportChannel& channel) {
  auto dir = data_dir();
  if (!dir) return channel.receiver_ended();
  Reporter reporter = Reporter::open(*dir);
  while (auto item = channel.receive()) reporter.deliver(*item);
  channel.receiver_ended();
}

}  // namespace cv::core::relay
