// What an agent is offered and which of its sign-in ways are tried: the
// authentication methods of its "initialize" answer, the MCP servers a
// session offers it (HTTP ones only when it can take them), and the
// environment-variable sign-ins worth trying. Pure; safe on any thread (the
// environment is read, never changed).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cv::agent {

struct AuthMethod {
  struct Terminal {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    friend bool operator==(const Terminal&, const Terminal&) = default;
  };
  std::string id;
  std::string name;
  std::vector<std::string> vars;
  std::optional<Terminal> terminal;  // only for "type": "terminal"
  friend bool operator==(const AuthMethod&, const AuthMethod&) = default;
};

// "/agentCapabilities/mcpCapabilities/http": a JSON boolean, or unknown.
enum class McpHttp { Unknown, Yes, No };

// How ready an environment sign-in is, best first.
enum class Readiness { AllSet = 0, NoVars = 1, SomeEmpty = 2 };

struct SignInCandidate {
  Readiness readiness;
  std::string id;
  friend bool operator==(const SignInCandidate&, const SignInCandidate&) = default;
};

// What a new or resumed session gets besides its folder.
struct SessionAddOns {
  std::vector<nlohmann::json> mcp_servers;  // entries in the protocol's form
  std::optional<nlohmann::json> meta;       // sent as "_meta"
};

namespace client {

// One "authMethods" entry; none without a string "id".
std::optional<AuthMethod> auth_method(const nlohmann::json& entry);
// Every readable entry of the result's "authMethods", in order.
std::vector<AuthMethod> auth_methods(const nlohmann::json& initialize_result);

// All vars set and non-empty, no vars, or a var empty (or unset).
SignInCandidate method_readiness(const AuthMethod& method);
// Methods without a terminal part whose every var is set (to anything), in
// order, with their readiness.
std::vector<SignInCandidate> env_auth_candidates(const std::vector<AuthMethod>& methods);

// The entries, without those of "type" "http" when the agent said no.
std::vector<nlohmann::json> offered_mcp_servers(const std::vector<nlohmann::json>& entries,
                                                McpHttp http);

// Completes a session's params with "mcpServers" and, when given, "_meta".
nlohmann::json session_params(const SessionAddOns& add_ons, nlohmann::json params, McpHttp http);

}  // namespace client

}  // namespace cv::agent
