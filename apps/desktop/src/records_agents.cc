/*
 * Writes the agent records of the interface: sessions with their options and usage, runs,
 * activity, undone turns and deliveries. Larger records nest the smaller ones by calling their
 * to_json, and absent values become null. Floating point figures pass through a finite check
 * first.
 */
#include "records_agents.h"

#include <cmath>
#include <variant>

#include "cv/agent/catalog/wire.h"
#include "records_write.h"

namespace cv::desktop {
namespace {

// JSON has no NaN or infinity, so such a value is written as null, just like an absent one. A cost
// of 0 is finite and stays 0.
Json finite_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// Like or_null, but for a nested record that has its own to_json overload.
template <class T>
Json record_or_null(const std::optional<T>& v) {
  return v ? to_json(*v) : Json(nullptr);
}

}  // namespace

// The type key tells a reader what shape to expect: a boolean has only current, while a select
// also has choices.
Json to_json(const agent::ConfigOption& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["name"] = o.name;
  j["description"] = or_null(o.description);
  j["category"] = or_null(o.category);
  if (const auto* b = std::get_if<agent::ConfigKind::Boolean>(&o.kind.kind)) {
    j["type"] = "boolean";
    j["current"] = b->current;
  } else {
    // std::get throws if the variant holds neither a Boolean nor a Select, so a third kind of
    // option needs a branch of its own before this one.
    const auto& s = std::get<agent::ConfigKind::Select>(o.kind.kind);
    j["type"] = "select";
    j["current"] = s.current;
    Json choices = Json::array();
    for (const auto& c : s.choices) {
      Json cj = Json::object();
      cj["value"] = c.value;
      cj["name"] = c.name;
      cj["description"] = or_null(c.description);
      cj["group"] = or_null(c.group);
      choices.push_back(std::move(cj));
    }
    // Written even when empty, so a select has its choices array in every case.
    j["choices"] = std::move(choices);
  }
  return j;
}

Json to_json(const RateLimit& r) {
  Json j = Json::object();
  j["status"] = or_null(r.status);
  j["window"] = or_null(r.window);
  j["usedPercent"] = finite_or_null(r.used_percent);
  j["resetsAtMs"] = or_null(r.resets_at_ms);
  return j;
}

Json to_json(const SessionUsage& u) {
  Json j = Json::object();
  j["contextUsed"] = u.context_used;
  j["contextSize"] = u.context_size;
  j["cost"] = finite_or_null(u.cost);
  j["currency"] = or_null(u.currency);
  j["rateLimit"] = record_or_null(u.rate_limit);
  return j;
}

Json to_json(const AgentSession& s) {
  Json j = Json::object();
  j["stream"] = s.stream;
  j["session"] = s.session;
  j["agent"] = or_null(s.agent);
  j["config"] = list_of(s.config, [](const agent::ConfigOption& o) { return to_json(o); });
  j["usage"] = record_or_null(s.usage);
  j["acceptsImages"] = s.accepts_images;
  j["acceptsFiles"] = s.accepts_files;
  j["started"] = s.started;
  j["agentId"] = s.agent_id;
  // Agent summaries are written by the catalog's wire writer, so their keys are decided there.
  j["agents"] = list_of(s.agents, [](const agent::AgentSummary& a) { return agent::catalog::wire::to_json(a); });
  return j;
}

Json to_json(const AgentRun& r) {
  Json j = Json::object();
  j["kind"] = r.kind;
  j["name"] = r.name;
  j["task"] = r.task;
  j["state"] = r.state;
  j["startedMs"] = r.started_ms;
  j["endedMs"] = or_null(r.ended_ms);
  j["doing"] = or_null(r.doing);
  j["steps"] = r.steps;
  j["heardMs"] = r.heard_ms;
  j["model"] = or_null(r.model);
  j["agents"] = or_null(r.agents);
  j["agentsDone"] = or_null(r.agents_done);
  j["progressUnread"] = r.progress_unread;
  j["call"] = or_null(r.call);
  j["event"] = or_null(r.event);
  j["turn"] = or_null(r.turn);
  j["turnPrompt"] = or_null(r.turn_prompt);
  j["result"] = or_null(r.result);
  return j;
}

Json to_json(const std::vector<AgentRun>& runs) {
  return list_of(runs, [](const AgentRun& r) { return to_json(r); });
}

Json to_json(const AgentActivity& a) {
  Json j = Json::object();
  j["state"] = a.state;
  j["detail"] = or_null(a.detail);
  j["sinceMs"] = or_null(a.since_ms);
  j["heardMs"] = or_null(a.heard_ms);
  j["log"] = or_null(a.log);
  j["tail"] = a.tail;
  j["wakeMs"] = or_null(a.wake_ms);
  j["turn"] = or_null(a.turn);
  // Uses the list overload above, so no runs gives [] and not null.
  j["agents"] = to_json(a.agents);
  return j;
}

Json to_json(const TurnUndone& t) {
  Json j = Json::object();
  j["turn"] = t.turn;
  j["restored"] = t.restored;
  j["kept"] = t.kept;
  return j;
}

Json to_json(Delivery d) {
  switch (d) {
    case Delivery::Steered: return "steered";
    case Delivery::Queued: return "queued";
    case Delivery::Started: return "started";
  }
  // Reached only by a value outside the named ones. The switch has no default, which lets a
  // compiler warn when a new Delivery is not handled.
  return "started";
}

}  // namespace cv::desktop
