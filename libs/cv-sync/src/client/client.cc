#include "cv/sync/client.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "cv/platform/outside_json.h"

namespace cv::sync {

namespace {

constexpr int kMaxRounds = 3;
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kExampleAddress = "https://corvane.your-team.lan:8740";
constexpr const char* kUserInAddress =
    "the team server's address carries a user name or password; give it without them and sign in with your email "
    "or handle and password";
constexpr const char* kPlainHttp = "plain http is used only on this computer; give the team server's https address";

}  // namespace

std::string SyncError::to_string() const {
  switch (kind) {
    case Kind::Core:
    case Kind::Held: return text;
    case Kind::NotSetUp: return "the team server is not set up";
    case Kind::Unreachable: return "cannot reach the team server: " + text;
    case Kind::Refused: return "the team server refused: " + text;
    case Kind::SignedOut: return "the team server signed this computer out: " + text;
  }
  return text;
}

TeamClient TeamClient::make(TeamServer server) { return TeamClient{std::move(server), http_agent()}; }

std::string join_url(std::string_view url, std::string_view path) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string out(url);
  out += path;
  return out;
}

std::string cut_url(std::string_view url) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!url.empty() && space(url.front())) url.remove_prefix(1);
  while (!url.empty() && space(url.back())) url.remove_suffix(1);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // Scheme and host are read without regard to case, but git and the
  // this-computer check are not: kept in lower case, the address reads the
  // same to every later use. The port and path stay as given.
  std::string out(url);
  const auto scheme_end = out.find("://");
  if (scheme_end == std::string::npos) return out;
  const auto host_end = std::min(out.find_first_of("/?#", scheme_end + 3), out.size());
  for (std::size_t i = 0; i < host_end; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

Result<void, SyncError> check_url(std::string_view url) {
  // Both are this program's own refusals, made before any server is asked,
  // so they are not worded as the team server's.
  auto parts = split_url(url);
  // A user part would go to the server as a login of its own, and a
  // password in it must not be shown back: refused before anything is sent,
  // and before any refusal that shows the address. Looked for as curl reads
  // the address, and wherever an '@' stands before the host however the
  // scheme and slashes are written ("http:/", "http:\\", none at all).
  std::string_view rest = url;
  const auto scheme_end = rest.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-");
  const bool has_scheme = scheme_end != std::string_view::npos && scheme_end > 0 && rest[scheme_end] == ':';
  if (has_scheme) rest.remove_prefix(scheme_end + 1);
  const std::string_view slashes = rest.substr(0, std::min(rest.find_first_not_of("/\\"), rest.size()));
  rest.remove_prefix(slashes.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if ((parts && parts->user) || authority.find('@') != std::string_view::npos)
    return cv::err(SyncError::core(kUserInAddress));
  // Only scheme://host[:port][/path]: curl would read other forms its own way.
  if (!has_scheme || slashes != "//" || !parts || (parts->scheme != "https" && parts->scheme != "http") ||
      parts->host.empty())
    return cv::err(SyncError::core(fmt::format(
        "\xE2\x80\x9C{}\xE2\x80\x9D is not a web address; give the team server's address, such as {}", url, kExampleAddress)));
  if (!secure_or_local(url)) return cv::err(SyncError::core(kPlainHttp));
  return {};
}

std::string percent_encode_byte(unsigned char b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
      b == '_' || b == '~')
    return std::string(1, static_cast<char>(b));
  return fmt::format("%{:02X}", b);
}

std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) out += percent_encode_byte(static_cast<unsigned char>(c));
  return out;
}

std::string body_json(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<HttpReply, HttpFailure> request(HttpTransport& transport, std::string_view method, const std::string& url,
                                       const std::optional<std::string>& bearer,
                                       const std::optional<std::string>& json_body) {
  HttpRequest r;
  r.method = std::string(method);
  r.url = url;
  if (bearer) r.headers.emplace_back("Authorization", *bearer);
  if (json_body) {
    r.headers.emplace_back("Content-Type", kJsonType);
    r.body = *json_body;
  }
  return transport.send(r);
}

HttpRequest team_request(const TeamClient& client, std::string_view method, std::string_view path,
                         std::optional<std::string> body) {
  HttpRequest r;
  r.method = std::string(method);
  r.url = join_url(client.server.url, path);
  r.headers.emplace_back("Authorization", "Bearer " + client.server.token);
  if (body) {
    r.headers.emplace_back("Content-Type", kJsonType);
    r.body = std::move(body);
  }
  return r;
}

Result<HttpReply, HttpFailure> get_request(const TeamClient& client, std::string_view path) {
  return send_with_rule(*client.client, team_request(client, "GET", path, std::nullopt));
}

Result<HttpReply, HttpFailure> post_request(const TeamClient& client, std::string_view path,
                                            const std::string& body) {
  return send_with_rule(*client.client, team_request(client, "POST", path, body));
}

Result<HttpReply, HttpFailure> get_raw(HttpTransport& transport, const std::string& url, const std::string& token,
                                       const BodySink* sink, std::chrono::milliseconds limit) {
  HttpRequest r;
  r.url = url;
  r.limit = limit;
  r.headers.emplace_back("Authorization", "Bearer " + token);
  return transport.send(r, sink);
}

Result<HttpReply, HttpFailure> get_raw_retrying(HttpTransport& transport, const std::string& url,
                                                const std::string& token, const BodySink* sink,
                                                std::chrono::milliseconds limit) {
  HttpRequest r;
  r.url = url;
  r.limit = limit;
  r.headers.emplace_back("Authorization", "Bearer " + token);
  return send_with_rule(transport, r, sink);
}

std::string error_text(const HttpReply& reply) {
  if (reply.body_failure) return {};
  auto parsed = platform::parse_outside_json(reply.body).value;
  if (!parsed.is_discarded() && parsed.is_object()) {
    auto it = parsed.find("error");
    if (it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  // Words that are not JSON may be in any encoding: they are shown and kept
  // as text, so what is no UTF-8 becomes the replacement mark.
  return nlohmann::json::parse(nlohmann::json(reply.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

namespace {
std::atomic<std::uint64_t> writes_ended{0};
}  // namespace

std::uint64_t team_writes() { return writes_ended.load(); }

Result<long, SyncError> call(HttpTransport& transport, const HttpRequest& request,
                             const std::function<std::optional<std::string>(std::string_view)>& read_body,
                             bool status_in_refusal, bool null_on_204) {
  // Counted once it ended, whichever way: one that failed may have changed
  // something all the same.
  struct Ended {
    bool write;
    ~Ended() {
      if (write) ++writes_ended;
    }
  } ended{request.method != "GET"};
  for (int round = 1;; ++round) {
    auto sent = send_with_rule(transport, request);
    if (!sent) return cv::err(SyncError::unreachable(sent.error().text));
    const HttpReply& reply = *sent;
    if (reply.status >= 200 && reply.status <= 299) {
      if (null_on_204 && reply.status == 204) return reply.status;
      if (reply.body_failure) {
        if (reply.body_failure->interrupted && round < kMaxRounds) continue;
        return cv::err(SyncError::unreachable(reply.body_failure->text));
      }
      if (auto message = read_body(reply.body)) return cv::err(SyncError::unreachable("json: " + *message));
      return reply.status;
    }
    if (reply.status == 401) return cv::err(SyncError::signed_out(error_text(reply)));
    if (status_in_refusal) return cv::err(SyncError::refused(fmt::format("{}: {}", reply.status, error_text(reply))));
    return cv::err(SyncError::refused(error_text(reply)));
  }
}

Result<nlohmann::json, SyncError> call_json(const TeamClient& client, std::string_view method,
                                            std::string_view path, const std::optional<nlohmann::json>& body) {
  if (method != "DELETE" && method != "POST" && method != "GET" && method != "PUT")
    return cv::err(SyncError::refused("no request method " + std::string(method)));
  if (auto checked = check_url(client.server.url); !checked) return cv::err(std::move(checked).error());
  std::optional<std::string> text;
  if (method == "POST" || method == "PUT") text = body_json(body ? *body : nlohmann::json(nullptr));
  HttpRequest r = team_request(client, method, path, std::move(text));
  nlohmann::json value;
  auto outcome = call(
      *client.client, r,
      [&](std::string_view body_text) -> std::optional<std::string> {
        strict::Reader check(body_text);
        if (!check.skip() || !check.end()) return check.error();
        value = platform::parse_outside_json(body_text).value;
        return std::nullopt;
      },
      // A refused read is nothing the user typed: its status tells what
      // happened. A change keeps the server's words alone ("admins only").
      method == "GET", true);
  if (!outcome) return cv::err(std::move(outcome).error());
  if (*outcome == 204) return nlohmann::json(nullptr);
  return value;
}

}  // namespace cv::sync
