// The JSON shapes of the catalog commands' arguments and answers, as the
// command layer reads and writes them (keys in their fixed order, absent
// values as null). Pure; safe on any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/builtin.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/commands.h"
#include "cv/agent/catalog/trial.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog::wire {

using ojson = nlohmann::ordered_json;

// "id" (text, absent or null for none), "name", "program", "args", "env".
Result<OwnAgent, std::string> read_own_agent(const nlohmann::json& v);

ojson to_json(const AgentSummary& s);
ojson to_json(const std::vector<AgentSummary>& list);
ojson to_json(const AddedAgentView& v);
ojson to_json(const RegistryAgent& v);
ojson to_json(const RegistryListing& v);
ojson to_json(const AgentProbe& v);
ojson to_json(const ToolStatus& v);

}  // namespace cv::agent::catalog::wire
