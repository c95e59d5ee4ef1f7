// The text of agents.json, the user's added agents: strict reading into
// `AddedAgent` records in file order, and writing in its fixed form (JSON
// indented by two spaces, every key in order, "registryVersion" null for an
// own agent, "sha256" left out when none, no final line break).
// Used by the catalog and the bridge program. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

// The whole list, or the first problem (no partial list).
Result<std::vector<AddedAgent>, std::string> read_agents_file(std::string_view text);
std::string write_agents_file(const std::vector<AddedAgent>& agents);

}  // namespace cv::agent::catalog
