// AppState: what every command receives once start-up has registered it: the
// data folder, the engine behind "engine lock" (in a build without the
// engine, the bare store behind it) and the shared event sink. The agent
// engine joins it when its library is part of the program. Shared read-only
// after start-up; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/app_events.h"

namespace cv::core::agent {
class AgentEngine;
}

namespace cv::desktop {

struct StoreHold;
struct EngineHold;

struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<AppEvents> events;
  std::shared_ptr<StoreHold> store;  // null in a build without the store, or with the engine
  std::shared_ptr<EngineHold> engine;  // null in a build without the engine
  std::shared_ptr<core::agent::AgentEngine> agents;  // null in a build without the engine
  // What the start found that the user must hear of (a damaged store log),
  // shown by the page when it opens.
  std::vector<std::string> start_notices;
};

}  // namespace cv::desktop
