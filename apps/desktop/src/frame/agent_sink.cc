/*
 * Joins the agent engine and the desktop's events in both directions. Reports from the engine go
 * through DesktopSink into AppEvents, which emits them to the pages; AppEvents in turn calls back
 * through Reactions when a report needs the engine to act. start_agent_engine ties the two
 * together, so the sink must exist before the engine and the reactions can only be made after it.
 */
#include "frame/agent_sink.h"

#include "cv/core/agent/engine_context.h"
#include "cv/core/agent/engine_log.h"

namespace cv::desktop {
namespace {

namespace ca = core::agent;

class DesktopSink final : public ca::EventSink {
 public:
  explicit DesktopSink(std::shared_ptr<AppEvents> events) : events_(std::move(events)) {}

  void stream_changed(const std::string& stream) override { events_->stream_changed(stream); }
  // The engine says whether a piece is a thought; the page reads the
  // AgentDelta record, whose "kind" is "message" or "thought".
  void agent_delta(const std::string& stream, const nlohmann::json& delta) override {
    // An absent key takes the default given here, so a delta without "thought" counts as a message
    // of block 0 or whichever block it names. A key that is present with the wrong type makes
    // value() throw.
    AgentDelta d;
    d.stream = stream;
    d.turn = delta.value("turn", std::string());
    d.block = delta.value("block", std::uint32_t{0});
    d.kind = delta.value("thought", false) ? DeltaKind::Thought : DeltaKind::Message;
    d.text = delta.value("text", std::string());
    events_->agent_delta(d);
  }
  void permission_request(const ca::PermissionView& request) override { events_->permission_request(request); }
  void permission_closed(const std::string& id) override { events_->permission_closed(id); }
  void turn_finished(const ca::TurnOutcome& outcome) override { events_->turn_finished(outcome); }
  // The stream id is dropped here; only the session record is passed on.
  void session_changed(const std::string&, const nlohmann::ordered_json& session) override {
    events_->session_changed(session);
  }

 private:
  std::shared_ptr<AppEvents> events_;
};

class Reactions final : public AgentReactions {
 public:
  // Held weakly because AppEvents owns this object: a strong pointer would keep the agent engine
  // alive for as long as the events live. Once the engine is gone, lock() gives null and each
  // reaction does nothing.
  explicit Reactions(std::weak_ptr<ca::AgentEngine> agents) : agents_(std::move(agents)) {}
  void pick_up_requests(std::string_view stream) override {
    if (auto a = agents_.lock()) a->pick_up_requests(std::string(stream));
  }
  void run_queued(std::string_view stream) override {
    if (auto a = agents_.lock()) a->run_queued(std::string(stream));
  }
  void checkout_on_branch(std::string_view stream) override {
    if (auto a = agents_.lock()) a->checkout_on_branch(std::string(stream));
  }

 private:
  std::weak_ptr<ca::AgentEngine> agents_;
};

}  // namespace

std::shared_ptr<ca::EventSink> desktop_sink(std::shared_ptr<AppEvents> events) {
  return std::make_shared<DesktopSink>(std::move(events));
}

std::shared_ptr<ca::AgentEngine> start_agent_engine(const std::shared_ptr<EngineHold>& engine,
                                                    const std::shared_ptr<AppEvents>& events, bool test_mode,
                                                    bool summaries, std::shared_ptr<ca::AgentLauncher> launcher) {
  auto sink = desktop_sink(events);
  auto log = std::make_shared<ca::EngineLog>(engine->engine, engine->lock);
  // Only one arm of the conditional runs, so the launcher is moved from once.
  auto agents = summaries ? ca::AgentEngine::start_summaries(log, sink, test_mode, std::move(launcher))
                          : ca::AgentEngine::create(log, sink, test_mode, std::move(launcher));
  agents->set_context_source(std::make_shared<ca::EngineContext>(engine->engine, engine->lock));
  // Published last, so that a reaction asked for by a report finds an engine that already has its
  // context source.
  events->agents.set(std::make_shared<Reactions>(agents));
  return agents;
}

}  // namespace cv::desktop
