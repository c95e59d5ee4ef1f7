// The agents' architecture tools over one reading of a change: the two
// states a tool reads, the `end` and module parameters, and the answers.
// Every answer is a JSON value whose objects keep their keys sorted, or an
// error text for the agent. Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/readers/graph.h"
#include "cv/arch/view/view.h"
#include "cv/core/readings/arch_forms.h"
#include "cv/core/readings/architecture.h"
#include "cv/platform/result.h"

namespace cv::core::arch_tools {

using Answer = Result<nlohmann::json, std::string>;
using ModulePair = std::pair<std::string, std::string>;

// Borrowed from one CodeStates for the length of a call.
struct ToolStates {
  const arch::Graph& before;
  const arch::Code& before_code;
  const arch::Graph& after;
  const arch::Code& after_code;
};

struct EndState {
  const arch::Graph* graph = nullptr;
  const arch::Code* code = nullptr;
  std::string label;  // "after" or "before"
};

Result<EndState, std::string> end_state(const ToolStates& states, const nlohmann::json& args);
Result<const arch::view::ModuleRow*, std::string> find_module(const std::vector<arch::view::ModuleRow>& modules,
                                                              const std::string& text);
// (user module, used module) -> the uses between them, modules differing.
std::map<ModulePair, std::uint64_t> type_use_counts(const arch::Code& code);
std::vector<ModulePair> dependency_pairs(const arch::Graph& graph);
// The shortest chain of pairs from start to goal, both included; among
// equally short ones the one whose pairs come first. Empty when none.
std::vector<std::string> dependency_path(const std::vector<ModulePair>& pairs, const std::string& start,
                                         const std::string& goal);
std::string undeclared_use_text(const arch::view::ModuleRow& from, const arch::view::ModuleRow& to);

// What making `from` depend on `to` would do.
Answer would(const arch::view::ArchitectureView& view, const ToolStates& states, const nlohmann::json& args);
// The tool by its name as the agent called it.
Answer call(const std::string& name, const arch::view::ArchitectureView& view, const ToolStates& states,
            const nlohmann::json& args);

}  // namespace cv::core::arch_tools

namespace cv::core::architecture {
// Reads both states of the change and answers the named tool; a reading's
// git error comes back as its text.
arch_tools::Answer tool(const Subject& subject, const std::string& name, const arch::view::ArchitectureView& view,
                        const nlohmann::json& args);
}  // namespace cv::core::architecture
