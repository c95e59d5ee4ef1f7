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
#include "frame/app_handle.h"
#if CV_DESKTOP_WITH_ENGINE
#include "cv/core/agent/ports.h"
#include "cv/core/tracking/checkout_pass.h"
#endif

namespace cv::desktop {

enum class DeltaKind { Message, Thought };

struct AgentDelta {
  std::string stream;
  std::string turn;
  std::uint32_t block = 0;
  DeltaKind kind = DeltaKind::Message;
  std::string text;
};

// The agent engine's record of a permission request; written here only.
using PermissionOption = model::PermissionOption;
using PermissionView = model::PermissionView;

struct TurnOutcome {
  std::string stream;
  std::string turn;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::uint64_t changed_files = 0;
  std::vector<std::string> skipped;
};

#if CV_DESKTOP_WITH_ENGINE
using WorkspaceState = core::track::WorkspaceState;
#else
// The watch pass's type, for a program built without the engine.
struct WorkspaceState {
  std::string workspace;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> stream;
  bool branch_taken = false;
  std::string digest;
};
#endif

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
