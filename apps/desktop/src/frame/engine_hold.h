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

#include "cv/core/agent/named_mutex.h"
#include "frame/clock.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/checkout_reads.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::desktop {

// The engine and its lock are shared with the agent engine's stream log,
// which takes the same lock around each of its calls.
struct EngineHold {
  explicit EngineHold(core::Engine e)
      : engine(std::make_shared<core::Engine>(std::move(e))),
        lock(std::make_shared<core::agent::NamedMutex>("engine lock")) {}

  // The engine with the lock held for this value's life. Taking a lock that
  // a failed holder left poisoned fails with the text "engine lock".
  class Locked {
   public:
    explicit Locked(EngineHold& hold) : guard_(*hold.lock), engine_(*hold.engine) {}
    core::Engine& operator*() const { return engine_; }
    core::Engine* operator->() const { return &engine_; }

   private:
    core::agent::NamedMutex::Guard guard_;
    core::Engine& engine_;
  };
  Locked locked() { return Locked(*this); }

  std::shared_ptr<core::Engine> engine;
  std::shared_ptr<core::agent::NamedMutex> lock;
  // What the page's reads of each checkout found, for the watch thread.
  std::shared_ptr<core::track::CheckoutReads> reads = std::make_shared<core::track::CheckoutReads>();
};

// Builds the engine on `store` (the file at `file`) for the local user,
// closes the turns the last run left open and gives it the folder projects
// in `data_dir`. The errors are start-up's sentences.
// `progress` hears how many stored streams are read and verified.
Result<std::shared_ptr<EngineHold>, std::string> open_engine(store::Store store, const std::filesystem::path& file,
                                                             const std::filesystem::path& data_dir,
                                                             const store::Store::LoadProgress& progress = {});

}  // namespace cv::desktop
