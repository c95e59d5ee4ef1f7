// The team server client: the server's address and token, and every call
// made to it under one rule. The address is the stored url with all its
// trailing "/" removed, then a path under /v1/; plain http is refused before
// sending unless the host is this computer. The bearer token goes on every
// request but sign-up and sign-in and never into an error text. Typed calls
// try at most three rounds of at most four sends each; their replies are read
// by the strict record readers. Synchronous: a call blocks its thread. A
// client belongs to one operation and is not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"
#include "cv/sync/error.h"
#include "cv/sync/http.h"
#include "cv/sync/wire/read.h"

namespace cv::sync {

struct TeamServer {
  std::string url;
  std::string token;
};

struct TeamClient {
  TeamServer server;
  std::shared_ptr<HttpTransport> client;

  // A client with a fresh libcurl transport.
  static TeamClient make(TeamServer server);
};

// The url without its trailing "/", then the path as it stands.
std::string join_url(std::string_view url, std::string_view path);
// The url cut of white space and of its trailing "/", its scheme and host
// in lower case (sign-in, sign-up).
std::string cut_url(std::string_view url);
// Refused, as this program's own error (no lead-in), unless an http or
// https address with a host and no user name or password before it, and
// plain http only to this computer (localhost, 127.x, [::1]): "plain http
// is used only on this computer; give the team server's https address".
Result<void, SyncError> check_url(std::string_view url);

// One encoded byte of a query value; `percent_encode` the whole value:
// letters, digits and "-", ".", "_", "~" stay, every other byte is %XX.
std::string percent_encode_byte(unsigned char byte);
std::string percent_encode(std::string_view value);

// One send each, unjudged.
Result<HttpReply, HttpFailure> get_request(const TeamClient& client, std::string_view path);
Result<HttpReply, HttpFailure> post_request(const TeamClient& client, std::string_view path,
                                            const std::string& body);
Result<HttpReply, HttpFailure> request(HttpTransport& transport, std::string_view method, const std::string& url,
                                       const std::optional<std::string>& bearer,
                                       const std::optional<std::string>& json_body);
// A GET with the bearer header, reply unchecked; with a sink the 2xx body
// goes there (installers, with the long limit).
Result<HttpReply, HttpFailure> get_raw(HttpTransport& transport, const std::string& url, const std::string& token,
                                       const BodySink* sink = nullptr,
                                       std::chrono::milliseconds limit = kSendLimit);
Result<HttpReply, HttpFailure> get_raw_retrying(HttpTransport& transport, const std::string& url,
                                                const std::string& token, const BodySink* sink = nullptr,
                                                std::chrono::milliseconds limit = kSendLimit);

// The refusal text of a reply: its JSON "error" string, else the body text.
std::string error_text(const HttpReply& reply);

// How many requests other than GET this process has sent to team servers
// and seen end (answered or not): a listing asked for while it stood still
// has seen what each of them changed. Any thread.
std::uint64_t team_writes();

// The call rule around one request: the rounds, the send rule, the status
// rules. `read_body(text)` reads a 2xx body; it gives the reader's message
// (which becomes "json: " + message) or nothing when it read. `status_in_
// refusal` puts the status before the refusal text (typed calls).
Result<long, SyncError> call(HttpTransport& transport, const HttpRequest& request,
                             const std::function<std::optional<std::string>(std::string_view)>& read_body,
                             bool status_in_refusal, bool null_on_204 = false);

// The typed calls.
template <class T>
Result<T, SyncError> decode_call(const TeamClient& client, HttpRequest request) {
  T value{};
  auto outcome = call(*client.client, request,
                      [&](std::string_view body) -> std::optional<std::string> {
                        auto read = wire::read_text<T>(body);
                        if (!read) return std::move(read).error();
                        value = std::move(read).value();
                        return std::nullopt;
                      },
                      true);
  if (!outcome) return cv::err(std::move(outcome).error());
  return value;
}

HttpRequest team_request(const TeamClient& client, std::string_view method, std::string_view path,
                         std::optional<std::string> body);

template <class T>
Result<T, SyncError> get_json(const TeamClient& client, std::string_view path) {
  if (auto checked = check_url(client.server.url); !checked) return cv::err(std::move(checked).error());
  return decode_call<T>(client, team_request(client, "GET", path, std::nullopt));
}

// `body` is the body record's JSON text.
template <class T>
Result<T, SyncError> post_json(const TeamClient& client, std::string_view path, std::string body) {
  if (auto checked = check_url(client.server.url); !checked) return cv::err(std::move(checked).error());
  return decode_call<T>(client, team_request(client, "POST", path, std::move(body)));
}

// A call whose method ("DELETE", "POST", "GET" or "PUT") and body the
// caller chooses; a 204 gives null; a refusal gives the error text alone,
// after the status for a GET ("404: no route /v1/me/devices").
Result<nlohmann::json, SyncError> call_json(const TeamClient& client, std::string_view method,
                                            std::string_view path, const std::optional<nlohmann::json>& body);

// A JSON value in the indented body form.
std::string body_json(const nlohmann::json& value);

}  // namespace cv::sync
