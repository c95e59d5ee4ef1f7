// The endpoint's tokens and routes: which stream a bearer token works on,
// the agents' JSON-RPC methods, and the relay routes of the console bridge.
#include "cv/core/mcp/endpoint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "cv/core/mcp/tools.h"
#include "cv/platform/outside_json.h"

namespace cv::core::mcp {

namespace {

using nlohmann::json;

constexpr const char* protocol_version = "2025-06-18";
constexpr const char* instructions_text =
    "Tools for the Corvane stream this session works on, and the project's other streams.";

// The result is the raw 32 bytes of SHA-256, not hex text. It serves as the key of `tokens_`, so
// it can hold zero bytes and is no string to print.
std::string digest(const std::string& token) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

json error_body(const char* text) { return json{{"error", text}}; }

// A client that names a protocol version as a string gets that same string back; a missing or
// non-string version gets protocol_version.
json initialize_result(const json& params) {
  json version = protocol_version;
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) version = *it;
  }
  return json{{"protocolVersion", version},
              {"capabilities", {{"tools", json::object()}}},
              {"serverInfo", {{"name", "corvane"}, {"version", "0.1.0"}}},
              {"instructions", instructions_text}};
}

}  // namespace

// Sixteen random bytes written as a version 4 UUID, 36 characters long. Session tokens and the
// relay's token both come from here.
std::string new_token() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from `got`.
  // Any other error throws, so no token is ever made from a half-filled array.
  while (got < b.size()) {
    auto r = ::getrandom(b.data() + got, b.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<std::size_t>(r);
  }
  // The high four bits become the version, 4, and in the next line the top two bits become the
  // variant, 10. A byte 0xFF turns into 0x4F here and into 0xBF there, which leaves 122 random
  // bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0xF]);
  }
  return out;
}

// CRYPTO_memcmp takes the same time wherever the contents differ, so timing does not tell how much
// of a guess was right. It needs equal lengths, hence the size check first.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Endpoint::Endpoint(std::shared_ptr<Engine> engine, std::shared_ptr<platform::NamedMutex> engine_lock, std::string addr,
                   std::uint16_t port)
    : engine_(std::move(engine)), engine_lock_(std::move(engine_lock)), addr_(std::move(addr)), port_(port) {}

// An owner keeps one token: asking again returns the entry with the token made the first time.
// Search and insert share one hold of the lock, so two callers at once cannot make two tokens for
// the same owner.
json Endpoint::server_entry(const std::string& owner) {
  std::string token;
  {
    auto g = platform::lock_named(tokens_lock_);
    auto it = token_of_owner_.find(owner);
    if (it != token_of_owner_.end()) {
      token = it->second;
    } else {
      token = new_token();
      tokens_.emplace(digest(token), std::make_pair(token, owner));
      token_of_owner_.emplace(owner, token);
    }
  }
  return json{{"type", "http"},
              {"name", "corvane"},
              {"url", "http://" + addr_ + "/mcp"},
              {"headers", json::array({json{{"name", "Authorization"}, {"value", "Bearer " + token}}})}};
}

// Only the first sink that is not null stays; the exchange succeeds just while `events_` is still
// null, and later calls change nothing.
void Endpoint::set_events(std::shared_ptr<agent::EventSink> events) {
  std::shared_ptr<agent::EventSink> none;
  events_.compare_exchange_strong(none, std::move(events));
}

void Endpoint::set_landing_turn(const std::string& stream, const std::string& turn) {
  auto g = platform::lock_named(landing_lock_);
  landing_turns_[stream] = turn;
}

std::optional<std::string> Endpoint::landing_turn(const std::string& stream) {
  auto g = platform::lock_named(landing_lock_);
  auto it = landing_turns_.find(stream);
  if (it == landing_turns_.end()) return std::nullopt;
  return it->second;
}

void Endpoint::set_landing_refresh(std::function<void(const std::string&)> refresh) {
  auto g = platform::lock_named(landing_lock_);
  if (!landing_refresh_) landing_refresh_ = std::move(refresh);
}

// Returns a copy, so the caller runs it after the lock is released. It is empty until
// set_landing_refresh has been called.
std::function<void(const std::string&)> Endpoint::landing_refresh() {
  auto g = platform::lock_named(landing_lock_);
  return landing_refresh_;
}

// The first call fixes the services and the wake function together; a later one is dropped whole,
// so the two never come from different callers.
void Endpoint::set_queue(queue::QueueServices services, std::function<void()> wake) {
  auto g = platform::lock_named(landing_lock_);
  if (queue_services_) return;
  queue_services_ = std::move(services);
  queue_wake_ = std::move(wake);
}

queue::QueueServices Endpoint::queue_services() {
  auto g = platform::lock_named(landing_lock_);
  return queue_services_.value_or(queue::QueueServices{});
}

// The function is copied under the lock and called after it, so `wake` may itself use the methods
// that take landing_lock_.
void Endpoint::queue_changed() {
  std::function<void()> wake;
  {
    auto g = platform::lock_named(landing_lock_);
    wake = queue_wake_;
  }
  if (wake) wake();
}

json Endpoint::relay_server_entry(const std::string& key) { return server_entry("relay:" + key); }

void Endpoint::set_relayed(const std::string& key, const std::string& stream) {
  auto g = platform::lock_named(relayed_lock_);
  relayed_[key] = stream;
}

// The first call makes the token and keeps its handler; later calls drop theirs and return the
// same address and token. relay_owned_ keeps the object alive while relay_route reads the plain
// pointer from the atomic without a lock.
Bridge Endpoint::enable_relay(std::unique_ptr<RelayHandler> handler) {
  std::call_once(relay_once_, [&] {
    relay_owned_ = std::make_unique<Relay>(Relay{new_token(), std::move(handler)});
    relay_.store(relay_owned_.get());
  });
  return Bridge{"http://" + addr_ + "/relay", relay_.load()->token};
}

// There are three outcomes: nullopt for an unknown token, an empty string for a relay token whose
// key has no stream yet, and otherwise the stream. With the empty string ping and tools/list still
// work, while call_tool refuses.
std::optional<std::string> Endpoint::stream_of(const std::string& token) {
  std::string owner;
  {
    auto g = platform::lock_named(tokens_lock_);
    auto it = tokens_.find(digest(token));
    if (it == tokens_.end() || !same_secret(it->second.first, token)) return std::nullopt;
    owner = it->second.second;
  }
  // The tokens lock is released by now, so the two locks are never held together. The prefix is
  // six characters: the owner "relay:abc" is looked up as "abc".
  if (owner.size() >= 6 && owner.starts_with("relay:")) {
    auto g = platform::lock_named(relayed_lock_);
    auto it = relayed_.find(owner.substr(6));
    return it == relayed_.end() ? std::string() : it->second;
  }
  return owner;
}

// The slash in the second test matters: "/relay/prompt" is a relay path, while "/relayed" goes to
// the tool route.
EndpointReply Endpoint::route(const EndpointRequest& request) {
  const auto& p = request.path;
  if (p == "/relay" || p.starts_with("/relay/")) return relay_route(request);
  return tool_route(request);
}

EndpointReply Endpoint::relay_route(const EndpointRequest& request) {
  // Only POST carries the bridge's records.
  Relay* relay = relay_.load();
  if (!relay) return {401, error_body("no relays here")};
  if (!request.token || !same_secret(*request.token, relay->token)) return {401, error_body("unknown relay")};
  if (request.method != "POST") return {405, std::nullopt};
  auto refused = [](const std::string& why) { return EndpointReply{400, json{{"error", why}}}; };
  // No add-ons means 202 without a body; otherwise the written text is parsed again because a
  // reply holds JSON, not text.
  auto answered = [](const std::optional<std::string>& body) {
    if (!body) return EndpointReply{202, std::nullopt};
    return EndpointReply{200, json::parse(*body)};
  };
  if (request.path == "/relay/session") {
    auto ask = relay::read_session_ask(request.body);
    if (!ask) return refused(ask.error());
    auto a = relay->handler->session_add_ons(*ask);
    return answered(a ? std::optional<std::string>(relay::write(*a)) : std::nullopt);
  }
  if (request.path == "/relay/prompt") {
    auto ask = relay::read_prompt_ask(request.body);
    if (!ask) return refused(ask.error());
    auto a = relay->handler->prompt_add_ons(*ask);
    return answered(a ? std::optional<std::string>(relay::write(*a)) : std::nullopt);
  }
  // Every relay path other than the two above is read as an observation, which is handed over
  // without an answer in the body.
  auto observation = relay::read_observation(request.body);
  if (!observation) return refused(observation.error());
  relay->handler->deliver(std::move(*observation));
  return {202, std::nullopt};
}

EndpointReply Endpoint::tool_route(const EndpointRequest& request) {
  auto stream = request.token ? stream_of(*request.token) : std::nullopt;
  if (!stream) return {401, error_body("unknown session")};
  // Acknowledged only: the token stays in `tokens_` and goes on working.
  if (request.method == "DELETE") return {200, std::nullopt};
  if (request.method != "POST") return {405, std::nullopt};
  auto read = platform::parse_outside_json(request.body);
  if (read.value.is_discarded()) return {400, error_body("not JSON")};
  // Refused whole: a request cut short at the limit would run as another.
  if (read.too_deep) return {400, json{{"error", platform::too_deep_text()}}};
  json rpc = std::move(read.value);
  // Without an id this is a JSON-RPC notification, which gets no reply body. Anything that is not
  // an object, an array of calls included, ends here too and none of it runs.
  if (!rpc.is_object() || !rpc.contains("id")) return {202, std::nullopt};
  auto m = rpc.find("method");
  std::string method = m != rpc.end() && m->is_string() ? m->get<std::string>() : std::string();
  json params = rpc.contains("params") ? rpc["params"] : json();
  json reply{{"id", rpc["id"]}, {"jsonrpc", "2.0"}};
  if (method == "ping") {
    reply["result"] = json::object();
  } else if (method == "initialize") {
    reply["result"] = initialize_result(params);
  } else if (method == "tools/list") {
    reply["result"] = json{{"tools", tool_catalog()}};
  } else if (method == "tools/call") {
    std::string name;
    // Left-out arguments become an empty object. A present value is passed on whatever its type,
    // and the argument readers find nothing in one that is not an object.
    json args = json::object();
    if (params.is_object()) {
      auto n = params.find("name");
      if (n != params.end() && n->is_string()) name = n->get<std::string>();
      auto a = params.find("arguments");
      if (a != params.end()) args = *a;
    }
    auto outcome = call_tool(*this, *stream, name, args);
    json result{{"content", json::array({json{{"type", "text"}, {"text", outcome.text}}})}};
    // A tool that fails is still a successful JSON-RPC call, with its message in the content; the
    // error member is kept for unknown methods.
    if (!outcome.ok) result["isError"] = true;
    reply["result"] = std::move(result);
  } else {
    // -32601 is JSON-RPC's "method not found". It travels with HTTP status 200, and a method that
    // is missing or not a string lands here with an empty name.
    reply["error"] = json{{"code", -32601}, {"message", "no method " + method}};
  }
  return {200, std::move(reply)};
}

}  // namespace cv::core::mcp
