// The `architecture` tool's two answers: what a change does to the whole
// project (the touched modules with their coupling, abstractness and type
// counts, the dependencies and the uses between modules it adds or removes,
// the findings it makes or ends) or a page of every finding; and what it
// does inside one module (its nodes, their members and the uses between
// them). No argument is refused: a wrong type takes the default. Pure over
// the readings it is given; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/judge/judge.h"
#include "cv/arch/view/view.h"
#include "cv/core/readings/arch_tools.h"
#include "cv/core/readings/architecture.h"

namespace cv::core::arch_tools {

// ---- Inside one module

// The module change's reading of its arguments.
struct InsideOptions {
  bool tests = false;
  std::optional<std::string> change;
  std::size_t offset = 0;
};
InsideOptions inside_options(const nlohmann::json& args);

// False for test code without `tests`; else whether the node's change is
// the asked one (any without one).
bool has_change(const arch::view::ModuleRow& node, const InsideOptions& options);
// The nodes changed or named by a made or ended finding that pass the
// filters, from `offset` on, as rows.
std::vector<nlohmann::json> inner_nodes(const arch::view::ArchitectureView& inside, const std::set<std::string>& named,
                                        const InsideOptions& options);
// The changed edges that pass the filters, from `offset` on, as rows.
std::vector<nlohmann::json> inner_edges(const arch::view::ArchitectureView& inside,
                                        const std::set<std::string>& test_nodes, const InsideOptions& options);
nlohmann::json module_change(const arch::view::ArchitectureView& inside, const nlohmann::json& args);

// ---- The whole change

// Keeps the items from `offset` on, at most `limit`; when that drops any,
// the value becomes {"offset", "shown", "total"}. Other values stay.
void page(nlohmann::json& value, std::size_t offset, std::size_t limit);

struct RowContext {
  const ToolStates& states;
  const std::vector<std::string>& changed;
  // The code view's per-module type counts by module id.
  const std::map<std::string, const arch::judge::ModuleCounts*>& counts;
  // Every file holding a type or other named code in either state.
  const std::set<std::string>& code_files;
};

// One touched module as the change view lists it.
nlohmann::json module_row(const arch::view::ModuleRow& module, const RowContext& context);
std::vector<nlohmann::json> module_rows(const std::vector<const arch::view::ModuleRow*>& modules,
                                        const RowContext& context);
// (counts of types and code outside types, coupling moved, test types changed).
std::tuple<std::uint64_t, int, int> row_weight(const nlohmann::json& row);
// Stable, by descending weight.
void sort_module_rows(std::vector<nlohmann::json>& rows);

// The uses between modules the change adds or removes, by module pair.
std::vector<nlohmann::json> uses_between_modules(const arch::view::ArchitectureView& view, const ToolStates& states);
// The files whose types or other named code differ between the states.
std::set<std::string> changed_code_files(const arch::Code& before, const arch::Code& after);

nlohmann::json change_view(const arch::view::ArchitectureView& view, const arch::judge::CodeView& code,
                           const ToolStates& states, const std::vector<std::string>& changed,
                           const nlohmann::json& args);

}  // namespace cv::core::arch_tools

namespace cv::core::architecture {
// Reads both states of the change and its changed paths, and answers the
// change view.
GitResult<nlohmann::json> change(const Subject& subject, const arch::view::ArchitectureView& view,
                                 const arch::judge::CodeView& code, const nlohmann::json& args);
// The same over code states read already (the subject resolved).
GitResult<nlohmann::json> change(const Subject& subject, const CodeStates& states,
                                 const arch::view::ArchitectureView& view, const arch::judge::CodeView& code,
                                 const nlohmann::json& args);
}  // namespace cv::core::architecture
