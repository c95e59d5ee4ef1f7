// The desktop side of agents relayed from other editors: what the bridges
// and their sessions said (in memory only), the application of each
// observation as events of the stream of the session's checkout (turns,
// prompts, the agent's updates, file changes, snapshots), and the answers
// to the bridge's asks. Observations are applied by the single "relayed"
// thread in arrival order; the answers run on the tool server's connection
// threads and never touch the relayed state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/relay/records.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::relayed {

struct RelayedAgent {
  std::optional<std::string> client;
  std::optional<std::string> agent;
  std::optional<std::string> agent_version;
};

// The session record a relayed turn's handler works with.
struct HandlerHold {
  std::shared_ptr<agent::SessionInfo> session = std::make_shared<agent::SessionInfo>();
  std::shared_ptr<platform::NamedMutex> session_lock = std::make_shared<platform::NamedMutex>("session lock");
  std::shared_ptr<agent::TurnHandler> handler;
};

struct OpenTurn {
  std::string bridge_turn;
  std::string stream;
  std::string turn_id;
  model::TxnId txn;
  cv::git::Repo repository;
  cv::git::Snapshot start_snapshot;
  std::shared_ptr<HandlerHold> hold;
};

struct RelayedSession {
  std::string folder;
  std::optional<OpenTurn> open_turn;
};

struct RelayedState {
  platform::NamedMutex lock{"relayed lock"};
  std::map<std::string, RelayedAgent> agents;
  std::map<std::pair<std::string, std::string>, RelayedSession> sessions;
};

// What the relayed side works over.
struct Relayed {
  std::shared_ptr<agent::AgentEngine> agents;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<platform::NamedMutex> engine_lock;
  RelayedState state;
};

// "relay:" and the session id: the TurnStart's session and context key.
std::string session_key(const std::string& session);

// Applies one observation; ignored ones succeed.
Result<void, agent::AgentRunError> ingest(Relayed& r, const relay::Observation& o);

// The stream of the folder's checkout (never made here), or none.
std::optional<std::string> folder_stream(Relayed& r, const std::string& folder);
// The standing paragraphs for a relayed session; joined with " ".
std::vector<std::string> instructions(Relayed& r, const std::optional<std::string>& stream,
                                      const std::optional<std::string>& client, bool for_session);
relay::SessionAddOns answer_session(Relayed& r, const relay::SessionAsk& ask);
relay::PromptAddOns answer_prompt(Relayed& r, const relay::PromptAsk& ask);

}  // namespace cv::core::relayed
