#include "cv/agent/catalog/wire.h"

#include <fmt/format.h>

#include "cv/platform/json_null.h"
#include "../acp/json_read.h"
#include "records.h"

namespace cv::agent::catalog::wire {

Result<OwnAgent, std::string> read_own_agent(const nlohmann::json& given) {
  namespace jr = json_read;
  nlohmann::json v = given;
  CV_TRY_ASSIGN(auto slots, jr::gather(v, "OwnAgent", {"id", "name", "program", "args", "env"}, 3));
  OwnAgent a;
  CV_TRY(jr::text(slots[0], a.id, true));
  std::optional<std::string> name, program;
  CV_TRY(jr::text(slots[1], name, false));
  CV_TRY(jr::text(slots[2], program, false));
  // Arguments and environment may be left out, but null is no list or map.
  if (const nlohmann::json* args = slots[3]) {
    if (!args->is_array()) return cv::err(jr::type_error(*args, "a sequence"));
    for (const auto& s : *args) {
      if (!s.is_string()) return cv::err(jr::type_error(s, "a string"));
      a.args.push_back(s.get<std::string>());
    }
  }
  if (const nlohmann::json* env = slots[4]) {
    if (!env->is_object()) return cv::err(jr::type_error(*env, "a map"));
    for (const auto& [k, s] : env->items()) {
      if (!s.is_string()) return cv::err(jr::type_error(s, "a string"));
      a.env[k] = s.get<std::string>();
    }
  }
  CV_TRY_ASSIGN(a.name, jr::need(name, "name"));
  CV_TRY_ASSIGN(a.program, jr::need(program, "program"));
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
