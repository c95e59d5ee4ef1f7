// The payload records of the events pushed to the interface, written as JSON
// objects with their keys in the fixed order and null for an absent value.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cv/model/permission_view.h"
#include "cv/model/turn_outcome.h"
#include "cv/model/workspace_state.h"
#include "frame/app_handle.h"

namespace cv::desktop {

enum class DeltaKind { Message, Thought };

struct AgentDelta {
  std::string stream;
  std::string turn;
  std::uint32_t block = 0;
  DeltaKind kind = DeltaKind::Message;
  std::string text;
};

// The agent engine's and the watch pass's records; written here only.
using PermissionOption = model::PermissionOption;
using PermissionView = model::PermissionView;
using TurnOutcome = model::TurnOutcome;
using WorkspaceState = model::WorkspaceState;

struct Notice {
  std::string stream;
  std::string kind;
  std::string title;
  std::string body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

namespace sync_state {
struct Local {};
struct Online {
  std::string server;
  std::uint64_t streams = 0;
  std::string refused;  // what the server refused in the pass, if anything
  bool held = false;    // `refused` is this computer's hold, not the server's
};
struct Offline {
  std::string server;
  std::string error;
};
struct SignedOut {
  std::string server;
  std::string error;
};
}  // namespace sync_state
using SyncStatus = std::variant<sync_state::Local, sync_state::Online, sync_state::Offline,
                                sync_state::SignedOut>;

Json to_json(const AgentDelta& d);
Json to_json(const PermissionView& p);
Json to_json(const TurnOutcome& t);
Json to_json(const WorkspaceState& w);
Json to_json(const Notice& n);
Json to_json(const std::vector<Notice>& notices);
Json to_json(const SyncStatus& s);

}  // namespace cv::desktop
