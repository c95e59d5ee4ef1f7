/*
 * Answers the session requests of the scripted agent: the handshake, creating, resuming and
 * forking sessions, and changing options. Known session ids sit in one process-wide set behind a
 * lock, while cwd, model, effort and fast live in each FakeAgent. A resumed session therefore
 * takes on the settings of the agent that resumes it. Each handler returns false, and replies
 * itself except for one model name that is left unanswered.
 */
#include "cv/agent/fake/sessions.h"

#include <atomic>
#include <exception>
#include <set>

#include <unistd.h>

namespace cv::agent::fake {

namespace {

// Process-wide, so that a session made by one scripted agent can be resumed
// or forked through another.
struct SessionIds {
  std::mutex lock;  // "sessions lock"
  // Set when a body throws under the lock, after which the set may be half changed; from then on
  // every access ends in fatal.
  bool poisoned = false;
  // The transparent comparator lets session_exists look up a string_view without building a
  // string.
  std::set<std::string, std::less<>> ids;
};

SessionIds& session_ids() {
  static SessionIds* ids = new SessionIds();  // outlives every agent thread
  return *ids;
}

std::atomic<std::uint64_t> next_session_number{1};

// The one way to the set: body runs with the lock held, so it must not call new_session_id or
// session_exists, which would lock the same mutex again.
template <class F>
auto with_sessions(F&& body) {
  SessionIds& s = session_ids();
  std::lock_guard guard(s.lock);
  if (s.poisoned) fatal("sessions lock");
  try {
    return body(s.ids);
  } catch (...) {
    // The guard is still held here, so no other thread can get in before the flag is set.
    s.poisoned = true;
    throw;
  }
}

std::string cwd_param(const Json& params) { return text_member(params, "cwd", "."); }

}  // namespace

std::string new_session_id(std::string_view prefix) {
  std::uint64_t number = next_session_number.fetch_add(1);
  // The process id keeps ids apart between processes running at once, the counter within one:
  // process 4242 might give "fake-session-4242-7".
  std::string id = std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(number);
  // Registered before the id is returned, so a client that has read the reply can resume it at
  // once.
  with_sessions([&](auto& ids) { ids.insert(id); });
  return id;
}

bool session_exists(std::string_view id) {
  return with_sessions([&](auto& ids) { return ids.find(id) != ids.end(); });
}

// Reads the current values at the time of the call, so build it after a change, not before.
Json config_options(const FakeAgent& agent) {
  Json model_values = Json::array({{{"name", "Fake Fast"}, {"value", "fake-fast"}},
                                   {{"name", "Fake Smart"}, {"value", "fake-smart"}}});
  Json effort_levels = Json::array({{{"group", "levels"},
                                     {"name", "Levels"},
                                     {"options", Json::array({{{"name", "Low"}, {"value", "low"}},
                                                              {{"name", "High"}, {"value", "high"}}})}}});
  return Json::array({
      {{"category", "model"},
       {"currentValue", agent.model},
       {"id", "model"},
       {"name", "Model"},
       {"options", std::move(model_values)},
       {"type", "select"}},
      {{"category", "thought_level"},
       {"currentValue", agent.effort},
       {"id", "effort"},
       {"name", "Effort"},
       {"options", std::move(effort_levels)},
       {"type", "select"}},
      {{"category", "model_config"},
       {"currentValue", agent.fast},
       {"id", "fast"},
       {"name", "Fast mode"},
       {"type", "boolean"}},
  });
}

bool initialize(FakeAgent& agent, const Json& id, const Json&) {
  reply(*agent.out, id,
        Json{{"_meta", {{"steering", {{"supported", true}}}}},
             {"agentCapabilities",
              {{"loadSession", false},
               {"promptCapabilities", {{"embeddedContext", true}, {"image", true}}},
               {"sessionCapabilities", {{"fork", Json::object()}, {"resume", Json::object()}}}}},
             {"agentInfo", {{"name", "fake-acp-agent"}, {"version", "1.0.0"}}},
             {"authMethods", Json::array()},
             {"protocolVersion", 1}});
  return false;
}

bool new_session(FakeAgent& agent, const Json& id, const Json& params) {
  agent.cwd = cwd_param(params);
  std::string session_id = new_session_id("fake-session");
  reply(*agent.out, id, Json{{"configOptions", config_options(agent)}, {"sessionId", session_id}});
  return false;
}

bool resume_session(FakeAgent& agent, const Json& id, const Json& params) {
  // Checked before cwd is touched, so a failed resume leaves the agent as it was.
  if (!session_exists(text_member(params, "sessionId"))) {
    reply_error(*agent.out, id, -32002, "session not found");
    return false;
  }
  agent.cwd = cwd_param(params);
  reply(*agent.out, id, Json{{"configOptions", config_options(agent)}});
  return false;
}

bool fork_session(FakeAgent& agent, const Json& id, const Json& params) {
  // The message id only has to be a string; it is not looked up. The source session must exist,
  // and the fork gets a registered id of its own while the agent keeps its cwd.
  const Json* fork_point = member_path(params, {"_meta", "zerereviv", "air", "fork", "messageId"});
  bool has_fork_point = fork_point && fork_point->is_string();
  if (!has_fork_point || !session_exists(text_member(params, "sessionId"))) {
    reply_error(*agent.out, id, -32602, "no such session or fork point");
    return false;
  }
  reply(*agent.out, id, Json{{"sessionId", new_session_id("fake-fork")}});
  return false;
}

bool set_config_option(FakeAgent& agent, const Json& id, const Json& params) {
  const Json* value = member_path(params, {"value"});
  const Json* config = member_path(params, {"configId"});
  bool known = config && config->is_string();
  std::string config_id = known ? config->get<std::string>() : "";
  // A model of this name is never answered: the call stays open for tests
  // of a command that waits on its agent.
  if (known && value && config_id == "model" && *value == "fake-silent") return false;
  // Any string passes as a model or effort, even one that config_options does not list. A value of
  // the wrong type, such as "true" in quotes for fast, falls through to the error and changes
  // nothing.
  if (known && value && config_id == "model" && value->is_string()) {
    agent.model = value->get<std::string>();
  } else if (known && value && config_id == "effort" && value->is_string()) {
    agent.effort = value->get<std::string>();
  } else if (known && value && config_id == "fast" && value->is_boolean()) {
    agent.fast = value->get<bool>();
  } else {
    reply_error(*agent.out, id, -32602, "unknown option or value");
    return false;
  }
  // The update goes out ahead of the reply, and both carry the full option list with the new value
  // in it.
  send_update(*agent.out, text_member(params, "sessionId"),
              Json{{"configOptions", config_options(agent)}, {"sessionUpdate", "config_option_update"}});
  reply(*agent.out, id, Json{{"configOptions", config_options(agent)}});
  return false;
}

}  // namespace cv::agent::fake
