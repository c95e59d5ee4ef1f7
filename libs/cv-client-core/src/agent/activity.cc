// The activity view: what a stream's agent does right now, read from its
// slot, its handoff, its runs, its background processes and its checks.
// It only reads, taking the engine's locks one after the other.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/engine_log.h"
#include "cv/core/background/agent_runs.h"
#include "cv/core/background/tail.h"
#include "cv/platform/json_null.h"

namespace cv::core::agent {

namespace {

// "1 agent", "2 agents", "0 agents".
std::string counted(std::size_t n, std::string_view word) {
  return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

bool run_finished(const nlohmann::ordered_json& run) {
  auto it = run.find("state");
  return it == run.end() || !it->is_string() || it->get<std::string>() != "running";
}

// Background from runs: the unfinished runs counted by kind, since the
// earliest of their starts.
void background_from_runs(AgentActivity& a) {
  std::size_t agents = 0, workflows = 0;
  std::optional<std::uint64_t> since;
  for (const auto& run : a.agents) {
    if (run_finished(run)) continue;
    std::string kind = run.value("kind", "");
    if (kind == "agent") ++agents;
    if (kind == "workflow") ++workflows;
    std::uint64_t started = run.value("startedMs", std::uint64_t{0});
    if (!since || started < *since) since = started;
  }
  if (workflows > 0 && agents > 0)
    a.detail = fmt::format("{} and {} working", counted(agents, "agent"), counted(workflows, "workflow"));
  else if (workflows > 0)
    a.detail = fmt::format("{} working", counted(workflows, "workflow"));
  else
    a.detail = fmt::format("{} working", counted(agents, "agent"));
  a.since_ms = since;
  a.state = "background";
}

void apply_tail(AgentActivity& a, const std::string& command, const std::string& folder) {
  if (auto t = tail::log_tail(command, folder)) {
    a.log = std::move(t->first);
    a.tail = std::move(t->second);
  }
}

}  // namespace

nlohmann::ordered_json AgentActivity::to_json() const {
  nlohmann::ordered_json j;
  j["state"] = state;
  j["detail"] = platform::or_null<nlohmann::ordered_json>(detail);
  j["sinceMs"] = platform::or_null<nlohmann::ordered_json>(since_ms);
  j["heardMs"] = platform::or_null<nlohmann::ordered_json>(heard_ms);
  j["log"] = platform::or_null<nlohmann::ordered_json>(log);
  j["tail"] = tail;
  j["wakeMs"] = platform::or_null<nlohmann::ordered_json>(wake_ms);
  j["turn"] = platform::or_null<nlohmann::ordered_json>(turn);
  j["agents"] = agents;
  return j;
}

void AgentEngine::make_work() {
  std::call_once(work_.made, [this] {
    if (auto* engine_log = dynamic_cast<EngineLog*>(log_.get()))
      work_.facts = std::make_shared<EngineFactsOver>(engine_log->engine(), engine_log->engine_lock());
    else
      work_.facts = std::make_shared<EngineFacts>();
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(summarizer::kQuestionLimit);
    work_.summaries_summarizer =
        std::make_shared<summarizer::Summarizer>(limit, summarizer::default_starter(test_mode_));
    work_.summarizer = std::make_shared<summarizer::Summarizer>(limit, summarizer::default_starter(test_mode_));
  });
}

EngineFacts& AgentEngine::facts() {
  make_work();
  return *work_.facts;
}
summarizer::Summarizer& AgentEngine::summaries_summarizer() {
  make_work();
  return *work_.summaries_summarizer;
}
summarizer::Summarizer& AgentEngine::explain_summarizer() {
  make_work();
  return *work_.summarizer;
}

// The session's subagents and workflows when the stream has a slot, else
// the workflows it still follows; running first, then the newest.
nlohmann::ordered_json AgentEngine::runs(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                         bool refresh_followed) {
  std::vector<agent_runs::RunView> views;
  auto add = [&](const nlohmann::ordered_json& j) {
    if (auto v = agent_runs::RunView::from_json(j)) views.push_back(std::move(*v));
  };
  if (slot) {
    for (const auto& j : slot->handler->run_views()) add(j);
    for (const auto& j : slot->handler->workflow_views()) add(j);
  } else {
    // Without a session the followed workflows are still read, and their
    // ends recorded; asked so, the entry is made from the stream's record.
    std::shared_ptr<WorkflowList> list;
    if (refresh_followed) {
      list = followed(stream);
    } else {
      auto g = lock_named(followed_lock_);
      if (auto it = followed_.find(stream); it != followed_.end()) list = it->second;
    }
    if (list) {
      subagents::refresh_workflows(*list, *log_, *events_, stream);
      auto g = lock_named(list->lock);
      for (const auto& j : subagents::workflow_views(list->runs, now_ms())) add(j);
    }
  }
  std::stable_sort(views.begin(), views.end(), agent_runs::run_order);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& v : views) out.push_back(v.to_json());
  return out;
}

AgentActivity AgentEngine::activity(const std::string& stream) {
  AgentActivity a;
  auto own = slot(stream);
  a.agents = runs(stream, own, false);
  {
    auto g = lock_named(work_.preparing_lock);
    auto it = work_.preparing.find(stream);
    if (it != work_.preparing.end()) {
      a.state = "working";
      a.detail = fmt::format("Summarizing \u201c{}\u201d for this step", it->second);
      return a;
    }
  }
  // The agent starts: what it waits for stands until its session is open.
  {
    auto g = lock_named(start_notes_lock_);
    if (auto it = start_notes_.find(stream); it != start_notes_.end()) {
      a.state = "working";
      a.detail = it->second;
      return a;
    }
  }
  // The turn slot: a check run's own session while its turn runs, else the
  // stream's while it works. A check's turn that ended works no more while
  // its session is let go and its verdict recorded: the landing it ran may
  // read failed by then.
  std::shared_ptr<Slot> turn_slot;
  {
    auto g = lock_named(checking_lock_);
    if (auto it = checking_.find(stream); it != checking_.end()) {
      if (it->second->working.load()) turn_slot = it->second;
    } else {
      auto s = lock_named(slots_lock_);
      if (auto own_it = slots_.find(stream); own_it != slots_.end() && own_it->second->working.load())
        turn_slot = own_it->second;
    }
  }
  bool unfinished = false;
  for (const auto& run : a.agents) unfinished = unfinished || !run_finished(run);
  // A stream without a slot of its own runs no own turn: a check's turn then
  // tells the activity.
  if (unfinished && (!turn_slot || (own && own->handler->own_turn_running().load()))) {
    background_from_runs(a);
    return a;
  }
  if (turn_slot) {
    auto calls = turn_slot->handler->open_calls();
    std::optional<std::string> title;
    if (calls) {
      for (const auto& [id, call] : *calls)
        if (!call.title.empty()) {
          title = call.title;
          break;
        }
      if (!title && !calls->empty()) title = calls->front().first;
    }
    if (!title) {
      a.state = "working";
      if (auto heard = turn_slot->handler->last_update_ms()) a.heard_ms = heard;
      return a;
    }
    std::optional<std::string> command;
    for (const auto& [id, call] : *calls) {
      if (!call.raw_input || !call.raw_input->is_object()) continue;
      auto it = call.raw_input->find("command");
      if (it != call.raw_input->end() && it->is_string()) {
        command = it->get<std::string>();
        break;
      }
    }
    a.state = "tool";
    a.detail = title;
    if (command) apply_tail(a, *command, turn_slot->handler->folder());
    return a;
  }
  make_work();
  auto g = lock_named(work_.background_lock);
  auto it = work_.background.find(stream);
  if (it != work_.background.end() && !it->second.empty()) {
    const auto task = it->second.front();
    auto folder = work_.facts->own_repo(stream);
    a.state = "background";
    a.detail = task.command;
    a.since_ms = task.since_ms;
    a.turn = task.turn;
    if (folder) apply_tail(a, task.command, *folder);
    return a;
  }
  if (auto armed = work_.facts->armed(stream, now_ms())) {
    a.state = "armed";
    a.detail = armed->detail;
    a.wake_ms = armed->wake_ms;
  }
  return a;
}

}  // namespace cv::core::agent
