// The CMake reader's entry: functions, macros and target namespaces from
// every CMake file first, then the module search path, then each
// CMakeLists.txt run once on its own with an empty scope.
#include <algorithm>
#include <iterator>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/cmake/reader.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::cmake {

namespace {

using SV = std::string_view;

// A body's add_library(Ns::${name} ALIAS ${name}) names the namespace Ns.
std::optional<std::string> namespace_of(const Command& c) {
  if (c.name != "add_library" || c.args.size() <= 2 || c.args[1] != "ALIAS") return std::nullopt;
  const auto& alias = c.args[0];
  const auto& target = c.args[2];
  if (target.size() < 2 || !target.starts_with("${")) return std::nullopt;
  const auto sep = alias.find("::");
  // Everything after the first `::` must equal the target exactly, so `Ns::${name}_x` with target
  // `${name}` names no namespace.
  if (sep == std::string::npos || SV(alias).substr(sep + 2) != target) return std::nullopt;
  const auto ns = alias.substr(0, sep);
  // A namespace that itself contains a variable has no fixed text to record.
  if (ns.find('$') != std::string::npos) return std::nullopt;
  return ns;
}

void collect_definitions(CmakeState& state, const std::string& p) {
  const auto& commands = state.commands_of(p);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& opener = commands[i];
    if (opener.name != "function" && opener.name != "macro") continue;
    const std::size_t end = definition_end(commands, i);
    // The body is a copy without the opening and closing commands, so the stored function does not
    // depend on the command list.
    std::vector<Command> body(commands.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              commands.begin() + static_cast<std::ptrdiff_t>(end));
    for (const auto& c : body) {
      // Namespaces are gathered even from a definition that is not stored below.
      if (auto ns = namespace_of(c)) state.namespaces.insert(std::move(*ns));
    }
    if (!opener.args.empty()) {
      std::string name = opener.args[0];
      // CMake command names ignore case, so the stored name is lowered to match later lookups.
      for (auto& ch : name) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      // The interpreter's own rules for these stay in force.
      const bool builtin = name == "add_test" || name == "add_library" || name == "add_executable" ||
                           name == "add_subdirectory" || name == "target_link_libraries";
      // The first definition in path order wins.
      if (!builtin && !state.functions.count(name)) {
        state.functions.emplace(std::move(name),
                                FunctionDef{{opener.args.begin() + 1, opener.args.end()}, std::move(body)});
      }
    }
    // Jumps past the whole body, so a definition nested in it is not collected on its own.
    i = end;
  }
}

void collect_module_folders(CmakeState& state, const std::string& p) {
  const std::string* text = state.input->text(p);
  // Files that never mention the variable are dropped before any of their commands are evaluated.
  if (!text || text->find("CMAKE_MODULE_PATH") == std::string::npos) return;
  const std::string folder(path::parent(p));
  Scope scope;
  for (const auto& c : state.commands_of(p)) {
    // Only commands with the variable's name as a whole argument run, so a path built from other
    // variables finds them unset in this scope.
    if (std::find(c.args.begin(), c.args.end(), "CMAKE_MODULE_PATH") != c.args.end()) assign(scope, c, false);
  }
  for (const auto& item : expand_list(scope, "${CMAKE_MODULE_PATH}")) {
    if (auto dir = expand_current_dir(folder, item)) state.module_folders.push_back({folder, std::move(*dir)});
  }
}

}  // namespace

bool wants(std::string_view p) { return path::file_name(p) == "CMakeLists.txt" || p.ends_with(".cmake"); }

Reading read(const ReaderInput& input) {
  CmakeState state;
  state.input = &input;
  std::vector<const std::string*> lists;
  for (const auto& p : input.paths) {
    if (!wants(p) || readers::is_ignored(p)) continue;
    // Every wanted file is covered before any list file runs, so a call can find a function that a
    // later path defines.
    collect_definitions(state, p);
    if (path::file_name(p) == "CMakeLists.txt") lists.push_back(&p);
  }
  for (const auto* p : lists) collect_module_folders(state, *p);
  for (const auto* p : lists) {
    // Variables start afresh for each list file, while `state` carries targets, links and the
    // budget across all of them.
    DirContext ctx;
    ctx.file = *p;
    ctx.folder = std::string(path::parent(*p));
    run_file(state, *p, ctx);
  }
  // The `later_` lists go behind the main ones, so entries from the main lists keep their lower
  // positions.
  std::move(state.later_targets.begin(), state.later_targets.end(), std::back_inserter(state.targets));
  std::move(state.later_calls.begin(), state.later_calls.end(), std::back_inserter(state.target_calls));
  std::move(state.later_sources.begin(), state.later_sources.end(), std::back_inserter(state.source_lists));
  // Marks where the main include lists end, so it must be taken before the next line appends the
  // later ones.
  state.built_includes = state.include_lists.size();
  std::move(state.later_includes.begin(), state.later_includes.end(), std::back_inserter(state.include_lists));
  return build_output(std::move(state), input);
}

}  // namespace cv::arch::cmake
