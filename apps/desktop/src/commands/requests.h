// Teammates' requests to a stream's agent: post_request (a follower asks),
// send_request (the stream's driver hands it to the agent), decline_request
// (the driver says no), over the least request services below until the
// requests feature replaces them; their states are the engine's request
// fold (core::agent::fold_requests). Posting and declining wake the sync loop,
// also when they fail. Registered at start when the engine is
// part of the build; the services run with the engine lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cv/core/engine.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

void register_request_commands(Dispatcher& dispatcher);

namespace requests {

// Seals the request (intent "feedback" when exactly so, else "question")
// under a new random id; the text must not be blank.
Result<core::EventView, core::CoreError> post_request(core::Engine& engine, std::string_view stream,
                                                      std::string_view intent, std::string_view text,
                                                      std::uint64_t now_ms);
// Records the driver's "no" to the request id as given.
Result<void, core::CoreError> decline_request(core::Engine& engine, std::string_view stream,
                                              std::string_view request, std::uint64_t now_ms);

}  // namespace requests
}  // namespace cv::desktop
