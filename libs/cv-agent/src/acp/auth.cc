/*
 * Reads the sign-in methods an agent offers, finds those whose environment variables are present,
 * and fills in the parameters shared by session requests. Parsing is lenient: an unreadable
 * optional member is skipped, and only an entry without a string id is dropped whole. The
 * functions keep no state, but the readiness checks read the process environment at each call.
 */
#include "cv/agent/auth.h"

#include <algorithm>
#include <cstdlib>

namespace cv::agent::client {

using nlohmann::json;

namespace {

std::vector<std::string> strings_of(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

std::optional<AuthMethod> auth_method(const json& e) {
  if (!e.is_object()) return std::nullopt;
  auto id = e.find("id");
  if (id == e.end() || !id->is_string()) return std::nullopt;
  AuthMethod m;
  m.id = id->get<std::string>();
  auto name = e.find("name");
  // The id stands in for a name that is missing or not a string, so a method always has something
  // to show.
  m.name = name != e.end() && name->is_string() ? name->get<std::string>() : m.id;
  if (auto vars = e.find("vars"); vars != e.end() && vars->is_array()) {
    for (const auto& v : *vars) {
      if (!v.is_object()) continue;
      auto n = v.find("name");
      if (n != v.end() && n->is_string()) m.vars.push_back(n->get<std::string>());
    }
  }
  auto type = e.find("type");
  if (type != e.end() && type->is_string() && type->get_ref<const std::string&>() == "terminal") {
    AuthMethod::Terminal t;
    t.args = strings_of(e, "args");
    if (auto env = e.find("env"); env != e.end() && env->is_object())
      for (const auto& [k, v] : env->items())
        if (v.is_string()) t.env.emplace_back(k, v.get<std::string>());
    m.terminal = std::move(t);
  }
  return m;
}

std::vector<AuthMethod> auth_methods(const json& result) {
  std::vector<AuthMethod> out;
  if (!result.is_object()) return out;
  auto list = result.find("authMethods");
  if (list == result.end() || !list->is_array()) return out;
  for (const auto& e : *list)
    if (auto m = auth_method(e)) out.push_back(std::move(*m));
  return out;
}

SignInCandidate method_readiness(const AuthMethod& m) {
  if (m.vars.empty()) return {Readiness::NoVars, m.id};
  for (const auto& v : m.vars) {
    const char* value = std::getenv(v.c_str());
    if (!value || !*value) return {Readiness::SomeEmpty, m.id};
  }
  return {Readiness::AllSet, m.id};
}

// A variable that is set but empty counts as present here. With A=x and B empty, a method needing
// both is kept and marked SomeEmpty; with B unset it is left out. A method naming no variables
// passes too, as NoVars.
std::vector<SignInCandidate> env_auth_candidates(const std::vector<AuthMethod>& methods) {
  std::vector<SignInCandidate> out;
  for (const auto& m : methods) {
    if (m.terminal) continue;
    bool all_present = std::all_of(m.vars.begin(), m.vars.end(),
                                   [](const std::string& v) { return std::getenv(v.c_str()) != nullptr; });
    if (all_present) out.push_back(method_readiness(m));
  }
  return out;
}

std::vector<json> offered_mcp_servers(const std::vector<json>& entries, McpHttp http) {
  std::vector<json> out;
  for (const auto& e : entries) {
    // Only a definite No filters out the http servers. With any other value they are passed on, as
    // are entries without a readable type.
    if (http == McpHttp::No && e.is_object()) {
      auto t = e.find("type");
      if (t != e.end() && t->is_string() && t->get_ref<const std::string&>() == "http") continue;
    }
    out.push_back(e);
  }
  return out;
}

json session_params(const SessionAddOns& add_ons, json params, McpHttp http) {
  params["mcpServers"] = offered_mcp_servers(add_ons.mcp_servers, http);
  if (add_ons.meta) params["_meta"] = *add_ons.meta;
  return params;
}

}  // namespace cv::agent::client
