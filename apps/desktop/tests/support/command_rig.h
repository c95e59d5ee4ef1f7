// A dispatcher with the commands a test registers, over a real store in a
// folder of the test's own, whose state has an AppEvents that records what
// it emits, for the in-process command tests.
#pragma once

#include <memory>
#include <string>

#include "support/command_call.h"
#include "support/engine_fixture.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace cv::desktop {

struct CommandRig {
  explicit CommandRig(void (*add)(Dispatcher&)) {
    add(dispatcher);
    state->events = std::make_shared<AppEvents>(app);
    dispatcher.set_state(state);
  }
  Reply call(const std::string& name, Json args) const { return call_command(dispatcher, name, std::move(args)); }
  // What was emitted so far, taken out of the record.
  std::vector<std::pair<std::string, Json>> emitted() {
    std::lock_guard l(app->mutex);
    return std::exchange(app->events, {});
  }

  TempDir dir;
  std::shared_ptr<EngineHold> hold = open_test_engine(dir.path());
  Runtime runtime{Runtime::Options{2, 16, 1000}};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  Dispatcher dispatcher{runtime, app};
  std::shared_ptr<AppState> state = engine_state(dir.path(), hold);
};

}  // namespace cv::desktop
