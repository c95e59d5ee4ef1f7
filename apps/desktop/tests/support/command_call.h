// Calling a command through the dispatcher as the page does, and the app
// state the engine commands read, for the in-process command tests.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "frame/app_state.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

// Invokes `name` and waits for its one reply; a name the dispatcher does not
// know fails the test and answers its unknown-command text.
inline Reply call_command(const Dispatcher& dispatcher, const std::string& name, Json args) {
  auto answer = std::make_shared<std::promise<Reply>>();
  auto future = answer->get_future();
  if (!dispatcher.invoke(name, std::move(args), Responder([answer](Reply r) { answer->set_value(std::move(r)); }))) {
    ADD_FAILURE() << "no command " << name;
    return Reply::error(unknown_command_text(name));
  }
  return future.get();
}

// The state of a started program that has its data folder and engine.
inline std::shared_ptr<AppState> engine_state(const std::filesystem::path& data_dir,
                                              std::shared_ptr<EngineHold> engine) {
  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->engine = std::move(engine);
  return state;
}

}  // namespace cv::desktop
