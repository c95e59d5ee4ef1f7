// `architecture_map`: what lies at a place of the repository, read from one
// end of a change. The place is the top, a folder, a module, or a folder or
// file inside a module; each answer lists what the place holds one level
// down with its layer, the dependencies between those things and what lies
// beyond. Pure; any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/readings/arch_tools.h"

namespace cv::core::arch_tools {

// Stable, the highest "layer" first; a missing or odd layer counts as 0.
void by_layer(std::vector<nlohmann::json>& rows);
// Each node's layer among the nodes: 0 for one that uses none of the others,
// the nodes of one cycle sharing one.
std::map<std::string, std::uint64_t> levels_of(const std::set<std::string>& nodes,
                                               const std::map<ModulePair, std::uint64_t>& pairs);

// The child of `folder` (empty: the top) that holds `file`: the file itself,
// or the sub-folder on the way, followed down through folders that hold one
// sub-folder and nothing else among `files`. With whether it is a file.
std::pair<std::string, bool> folder_child(std::string_view folder, std::string_view file,
                                          const std::vector<std::string>& files);
std::string parent_folder(std::string_view path);
// The path without the folder and "/" at its front, when it starts so.
std::string strip_folder(std::string_view path, std::string_view folder);

bool dir_under_place(std::string_view place, const arch::view::ModuleRow& m);
// Whether some module's folder is the text or lies under it.
bool is_folder(const arch::view::ArchitectureView& view, std::string_view text);
// The module's files (through the code's path map), distinct and sorted.
std::vector<std::string> module_files(const arch::Code& code, std::string_view module, bool with_tests);
// Whether the file's name, lower-cased, contains the stem.
bool file_like(std::string_view stem, std::string_view path);

// What "at" names.
struct MapPlace {
  const arch::view::ModuleRow* module = nullptr;  // null: a folder
  std::string path;  // the folder (empty: the top), or the path inside the module
  bool inner = false;  // the module with a path inside it
};
Result<MapPlace, std::string> resolve_place(const arch::view::ArchitectureView& view, const arch::Code& code,
                                         std::string_view at);

struct MapContext {
  const arch::view::ArchitectureView& view;
  const arch::Graph& graph;
  const arch::Code& code;
  bool tests = false;
  std::string end;  // "after" or "before"
};

// Every module under the folder in one table, the highest layer first.
nlohmann::json module_table(const MapContext& c, std::string_view place, const std::optional<std::string>& sort,
                            const std::optional<std::string>& zone);
// What a folder (or the top) holds one level down, between them and beyond.
nlohmann::json folder_listing(const MapContext& c, std::string_view place);
// The module's types, the most used from other modules first.
nlohmann::json module_types(const MapContext& c, const arch::view::ModuleRow& module);
// One module: its facts, neighbours, abstract types, findings and insides.
nlohmann::json map_module(const MapContext& c, const arch::view::ModuleRow& module, const std::optional<std::string>& only);
// A folder or file of a module (the empty path: its top).
nlohmann::json map_place(const MapContext& c, const arch::view::ModuleRow& module, std::string_view path);

// The tool: reads its arguments, resolves the place and pages the answer.
Answer map(const arch::view::ArchitectureView& view, const ToolStates& states, const nlohmann::json& args);

}  // namespace cv::core::arch_tools
