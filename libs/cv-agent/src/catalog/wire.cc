#include "cv/agent/catalog/wire.h"

#include <fmt/format.h>

#include "cv/platform/json_null.h"
#include "records.h"

namespace cv::agent::catalog::wire {

namespace {

Result<std::string, std::string> text_of(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return cv::err(fmt::format("the agent has no \"{}\"", key));
  if (!it->is_string()) return cv::err(fmt::format("the agent's \"{}\" is not text", key));
  return it->get<std::string>();
}

}  // namespace

Result<OwnAgent, std::string> read_own_agent(const nlohmann::json& v) {
  if (!v.is_object()) return cv::err(std::string("the agent is not an object"));
  OwnAgent a;
  if (auto it = v.find("id"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return cv::err(std::string("the agent's \"id\" is not text"));
    a.id = it->get<std::string>();
  }
  CV_TRY_ASSIGN(a.name, text_of(v, "name"));
  CV_TRY_ASSIGN(a.program, text_of(v, "program"));
  if (auto it = v.find("args"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return cv::err(std::string("the agent's \"args\" is not a list"));
    for (const auto& s : *it) {
      if (!s.is_string()) return cv::err(std::string("the agent's \"args\" holds something not text"));
      a.args.push_back(s.get<std::string>());
    }
  }
  if (auto it = v.find("env"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return cv::err(std::string("the agent's \"env\" is not an object"));
    for (const auto& [k, s] : it->items()) {
      if (!s.is_string()) return cv::err(fmt::format("the agent's variable {} is not text", k));
      a.env[k] = s.get<std::string>();
    }
  }
  return a;
}

ojson to_json(const AgentSummary& s) {
  ojson o = ojson::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["source"] = s.source;
  o["available"] = s.available;
  o["note"] = platform::or_null<ojson>(s.note);
  return o;
}

ojson to_json(const std::vector<AgentSummary>& list) {
  ojson out = ojson::array();
  for (const auto& s : list) out.push_back(to_json(s));
  return out;
}

ojson to_json(const AddedAgentView& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["source"] = v.source;
  o["registryVersion"] = platform::or_null<ojson>(v.registry_version);
  o["command"] = v.command;
  o["program"] = platform::or_null<ojson>(v.program);
  o["args"] = v.args;
  o["env"] = records::env_json(v.env);
  o["available"] = v.available;
  o["note"] = platform::or_null<ojson>(v.note);
  o["needs"] = platform::or_null<ojson>(v.needs);
  return o;
}

ojson to_json(const RegistryAgent& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["version"] = v.version;
  o["description"] = v.description;
  o["authors"] = v.authors;
  o["license"] = platform::or_null<ojson>(v.license);
  o["website"] = platform::or_null<ojson>(v.website);
  o["repository"] = platform::or_null<ojson>(v.repository);
  o["icon"] = platform::or_null<ojson>(v.icon);
  o["builtIn"] = platform::or_null<ojson>(v.built_in);
  o["addedVersion"] = platform::or_null<ojson>(v.added_version);
  o["runs"] = platform::or_null<ojson>(v.runs);
  o["checksum"] = v.checksum;
  o["command"] = platform::or_null<ojson>(v.command);
  o["needs"] = platform::or_null<ojson>(v.needs);
  o["note"] = platform::or_null<ojson>(v.note);
  return o;
}

ojson to_json(const RegistryListing& v) {
  ojson o = ojson::object();
  o["version"] = v.version;
  o["source"] = v.source;
  o["fetchedMs"] = platform::or_null<ojson>(v.fetched_ms);
  o["problem"] = platform::or_null<ojson>(v.problem);
  ojson agents = ojson::array();
  for (const auto& a : v.agents) agents.push_back(to_json(a));
  o["agents"] = std::move(agents);
  return o;
}

ojson to_json(const AgentProbe& v) {
  ojson o = ojson::object();
  o["name"] = platform::or_null<ojson>(v.name);
  o["version"] = platform::or_null<ojson>(v.version);
  o["resumes"] = v.resumes;
  o["images"] = v.images;
  o["tools"] = platform::or_null<ojson>(v.tools);
  o["signIn"] = v.sign_in;
  o["terminalSignIn"] = v.terminal_sign_in;
  return o;
}

ojson to_json(const ToolStatus& v) {
  ojson o = ojson::object();
  o["name"] = v.name;
  o["file"] = v.file;
  o["gives"] = v.gives;
  o["how"] = v.how;
  o["found"] = v.found;
  return o;
}

}  // namespace cv::agent::catalog::wire
