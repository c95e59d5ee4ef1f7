// What the agent engine needs of its neighbours, as small interfaces: the
// stream log it seals events into (the engine core's sealing and meta
// table), the event sink that reports to the interface, and the launcher
// that turns an agent id into a process to start. The desktop program gives
// implementations over its Engine, its EventSink and the agent catalog.
// Implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/builtin.h"
#include "cv/agent/command.h"
#include "cv/core/agent/instructions.h"
#include "cv/core/turn_queries.h"
#include "cv/model/bytes.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"
#include "cv/model/permission_view.h"
#include "cv/model/turn_outcome.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core::agent {

// The stream log and store of the engine core, under its "engine lock".
// Errors are the core error's text, shown unchanged.
class StreamLog {
 public:
  virtual ~StreamLog() = default;
  // Seals one event of `stream` with the current time.
  virtual Result<void, std::string> seal(const std::string& stream, const model::Kind& kind,
                                         model::Bytes payload, const model::TxnId& txn) = 0;
  // The name events sealed here are authored by.
  virtual std::string author() = 0;
  // The stream's entry of the stream list; none for a stream it does not hold.
  virtual std::optional<StreamLocation> location(const std::string& stream) = 0;
  // The folder the stream's agent works in: its checkout (a pending one
  // taken up first when it is ready), the folder still to hold it, or its
  // scratch folder.
  virtual Result<std::filesystem::path, std::string> work_folder(const std::string& stream) = 0;
  // Whether this computer, or the account signed in here, drives the
  // stream; a log that keeps no authors drives every stream.
  virtual Result<bool, std::string> drives(const std::string& stream) {
    (void)stream;
    return true;
  }
  // A checkout of a colleague's stream's project on this computer, where a
  // check of its queue candidate runs.
  virtual Result<std::filesystem::path, std::string> project_checkout(const std::string& stream) {
    (void)stream;
    return err(std::string("no changes to show: open a checkout of this stream's project to see its changes"));
  }
  // Takes up the stream's pending checkout when its folder now holds one;
  // answers the checkout's top, none while there is nothing to take up.
  virtual Result<std::optional<std::string>, std::string> adopt_pending_checkout(const std::string& stream) {
    (void)stream;
    return std::optional<std::string>();
  }
  // The stream's newest TurnStart that decodes, or none.
  virtual Result<std::optional<model::TurnStart>, std::string> last_turn_start(
      const std::string& stream) = 0;
  // The context meter of the stream's last turn, none after a compression.
  virtual Result<std::optional<SessionUsage>, std::string> last_turn_usage(const std::string& stream) = 0;
  // Sessions that must not be resumed (they ran a turn since undone).
  virtual Result<std::vector<std::string>, std::string> stale_sessions(const std::string& stream) = 0;
  // The title of the later step of the stream's branch that holds the
  // branch now (empty when its title cannot be read), or none. A log that
  // keeps no chains of steps has none.
  virtual Result<std::optional<std::string>, std::string> branch_taken_by(const std::string& stream) {
    (void)stream;
    return std::optional<std::string>();
  }
  virtual Result<std::optional<std::string>, std::string> meta_get(const std::string& key) = 0;
  // No value deletes the key.
  virtual Result<void, std::string> meta_set(const std::string& key,
                                             const std::optional<std::string>& value) = 0;
};

// The interface's reports.
using TurnOutcome = model::TurnOutcome;

// A permission request of the agent, as the user is asked it.
using PermissionOption = model::PermissionOption;
using PermissionView = model::PermissionView;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void stream_changed(const std::string& stream) = 0;
  virtual void agent_delta(const std::string& stream, const nlohmann::json& delta) = 0;
  virtual void permission_request(const PermissionView& request) = 0;
  virtual void permission_closed(const std::string& id) = 0;
  virtual void turn_finished(const TurnOutcome& outcome) = 0;
  // `session` is the AgentSession record the change produced: the live
  // view, or the preview when no session runs.
  virtual void session_changed(const std::string& stream, const nlohmann::ordered_json& session) = 0;
};

// What the agent is told of the stream since its last turn (the turn
// features' stream context, EngineContext over the Engine). Without a
// source (NoContext) an agent is told nothing.
struct StreamContext {
  std::optional<std::string> text;
  model::Frontier through;
  bool resumed = false;
};
class ContextSource {
 public:
  virtual ~ContextSource() = default;
  virtual Result<StreamContext, std::string> stream_context(const std::string& stream,
                                                           const std::string& session_id) = 0;
};
class NoContext final : public ContextSource {
 public:
  Result<StreamContext, std::string> stream_context(const std::string&, const std::string&) override {
    return StreamContext{};
  }
};

// The agent catalog's launch of an agent (real agents only; the scripted
// test agent runs in-process in test mode). None: the agent is not set up;
// an error: the catalog could not set it up.
class AgentLauncher {
 public:
  virtual ~AgentLauncher() = default;
  virtual Result<std::optional<cv::agent::AgentCommand>, std::string> command_for(
      const std::string& agent_id, const std::string& cwd) = 0;
  // The agents one can choose: the built-in ones.
  virtual std::vector<cv::agent::AgentSummary> readiness();
};

// The launcher over the agent catalog: the built-in agents, and once the
// data folder is set (AgentEngine::set_catalog's folder) the added ones too.
class CatalogLauncher final : public AgentLauncher {
 public:
  // Kept when already set; a second folder is dropped.
  void set_catalog(std::filesystem::path data_folder);
  Result<std::optional<cv::agent::AgentCommand>, std::string> command_for(
      const std::string& agent_id, const std::string& cwd) override;
  // The built-in agents, then once the folder is set the added ones.
  std::vector<cv::agent::AgentSummary> readiness() override;

 private:
  std::mutex lock_;
  std::optional<std::filesystem::path> catalog_;
};

}  // namespace cv::core::agent
