// `architecture_find`: where a name, or part of one, is at one end of a
// change: modules, folders, files, types and members whose names have it,
// the exact ones first. Nothing there: what the other end has of it, then
// the closest shorter name. Pure over the states it is given; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/readings/arch_tools.h"

namespace cv::core::arch_tools {

// Of a lower-cased query and a name in any case: 0 equal, 1 the name begins
// with it, 2 it lies inside the name; none otherwise.
std::optional<unsigned> match_rank(std::string_view query, std::string_view name);

Answer find(const std::vector<arch::view::ModuleRow>& modules, const ToolStates& states, const nlohmann::json& args);

}  // namespace cv::core::arch_tools
