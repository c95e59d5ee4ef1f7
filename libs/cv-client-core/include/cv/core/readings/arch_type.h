// `architecture_type`: everything one end's code model knows of one type:
// its members, what it extends and what extends it, what it uses and what
// uses it (each with the line saying so), the modules using it, its findings
// and what the change did to it; with "transitive", what reaches it at any
// depth. Pure over the states it is given; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/readings/arch_tools.h"

namespace cv::core::arch_tools {

// A type's code or a file's code outside types marked as test code; an id
// the model does not know is not.
bool is_test_code(const arch::Code& code, std::string_view id);

// What reaches `type` through uses of it, of its users and so on, each id
// once with the level it was first reached at, in byte order of id; never
// the type itself. `depth` 0 walks one level, more at most 12; the walk
// stops after the level in which it passes 5000 ids.
std::vector<std::pair<std::string_view, std::uint64_t>> walk_users(const arch::Code& code, std::string_view type,
                                                                   std::uint64_t depth, bool tests,
                                                                   bool extends_only);
// {"byModule", "count", "files", "first", "otherModules", "types"}.
nlohmann::json reach_summary(const arch::Code& code, const std::vector<arch::view::ModuleRow>& modules,
                             std::string_view type,
                             const std::vector<std::pair<std::string_view, std::uint64_t>>& reached);

// The tool: a type by id, name or qualified name at the asked end.
Answer type_info(const arch::view::ArchitectureView& view, const ToolStates& states, const nlohmann::json& args);

}  // namespace cv::core::arch_tools
