// The scripted agent's answers to the set-up requests (initialize, session
// new/resume/fork, set_config_option), its three configuration options and
// the process-wide set of session ids behind "sessions lock".
// Handlers run on the agent thread; the id set is safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cv/agent/fake/agent.h"

namespace cv::agent::fake {

// Each handler writes one response (set_config_option an update first) and
// returns false: the agent goes on.
bool initialize(FakeAgent& agent, const Json& id, const Json& params);
bool new_session(FakeAgent& agent, const Json& id, const Json& params);
bool resume_session(FakeAgent& agent, const Json& id, const Json& params);
bool fork_session(FakeAgent& agent, const Json& id, const Json& params);
bool set_config_option(FakeAgent& agent, const Json& id, const Json& params);

// "model", "effort" and "fast" with the agent's current values.
Json config_options(const FakeAgent& agent);

// prefix-<pid>-<n>, n from one process-wide counter starting at 1; the id is
// added to the set.
std::string new_session_id(std::string_view prefix);
bool session_exists(std::string_view id);

}  // namespace cv::agent::fake
