// AppState: what every command receives once start-up has registered it: the
// data folder, the store (behind "engine lock", until the engine owns it) and
// the shared event sink. The engine and the agent engine join it when their
// libraries are part of the program. Shared read-only after start-up; any
// thread.
#pragma once

#include <filesystem>
#include <memory>

#include "app_events.h"

namespace cv::desktop {

struct StoreHold;

struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<AppEvents> events;
  std::shared_ptr<StoreHold> store;  // null in a build without the store
};

}  // namespace cv::desktop
