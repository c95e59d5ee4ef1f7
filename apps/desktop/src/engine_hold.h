// The program's one Engine behind the mutex "engine lock", as start-up builds
// it from the opened store: every stream loaded, the turns this device left
// open closed, the per-project data folder set. Commands lock it for one
// service call each. Built on the main thread at start; locked from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cv/core/engine.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"
#include "named_mutex.h"

namespace cv::desktop {

struct EngineHold {
  explicit EngineHold(core::Engine e) : engine("engine lock", std::move(e)) {}
  NamedMutex<core::Engine> engine;
};

// The wall clock in milliseconds since 1970; 0 when it reads earlier.
std::uint64_t wall_now_ms();

// Builds the engine on `store` (the file at `file`) for the local user,
// closes the turns the last run left open and gives it the folder projects
// in `data_dir`. The errors are start-up's sentences.
Result<std::shared_ptr<EngineHold>, std::string> open_engine(store::Store store, const std::filesystem::path& file,
                                                             const std::filesystem::path& data_dir);

}  // namespace cv::desktop
