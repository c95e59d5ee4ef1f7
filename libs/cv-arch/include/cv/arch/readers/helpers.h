// Small helpers that the Go, CMake and folder readers and the module graph's
// builder share: the top folders of a repository's source files, the walk
// over files of one name, edge places, stems, the sources of each module,
// Python subpackages, the local folders of a go.mod's "replace" entries and
// the search for a CMake module file. Pure functions, safe to call from any
// thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/arch/readers/graph.h"
#include "cv/arch/readers/records.h"

namespace cv::arch {

namespace readers {

// The top folder of every path that counts as a source file when no build
// file declares a module, in path order, repeats kept.
std::vector<std::string> source_top_folders(const std::vector<std::string>& paths);

// The paths, in order, whose file name is `name` and that no ignored folder
// holds.
std::vector<std::string> files_named(const ReaderInput& input, std::string_view name);

// The same walk handing each path to `step`; the records it gives, in order.
template <class Record>
std::vector<Record> files_named(const ReaderInput& input, std::string_view name,
                                const std::function<std::optional<Record>(const std::string&)>& step) {
  std::vector<Record> out;
  for (const auto& p : files_named(input, name)) {
    if (auto r = step(p)) out.push_back(std::move(*r));
  }
  return out;
}

// The place of a declared edge: the known place of its key, taken out of
// `known` (each serves one edge), else the build file of the module it
// starts from (`modules` sorted by id), with no line; none when that module
// is not there either.
std::optional<std::pair<std::string, Place>> edge_place(const Edge& edge, std::map<std::string, Place>& known,
                                                        const std::vector<Module>& modules);

// A dependency a build file names as a package (coordinates, a registry
// range, a package name) that one of the repository's own modules, `e.to`,
// publishes. Build tools take the module itself only where the declaring
// build joins the module's build (one workspace or reactor, an include, a
// project reference, a path or a local replacement); elsewhere they fetch the
// published package from its registry, however alike the names. So a joined
// dependency is an edge (a test edge for a test dependency) and true is
// returned; any other is no edge, but the code's uses of the module through
// it are declared.
bool add_package_dependency(Reading& out, Edge e, bool joined, bool test = false);

// (text, value) when the text without its last extension is a key of `map`.
std::optional<std::pair<std::string, std::string>> match_by_stem(
    std::string_view text, const std::map<std::string, std::string, std::less<>>& map);

}  // namespace readers

namespace code {

// (path, module id) of every source file that a module of the graph holds,
// in the order of `paths`.
std::vector<std::pair<std::string_view, std::string_view>> sources_by_module(const std::vector<std::string>& paths,
                                                                             const Graph& graph);
// The module id of every C or C++ source file, headers left out, that a
// module holds, in the order of `paths` (one entry per file).
std::vector<std::string_view> modules_with_c_sources(const std::vector<std::string>& paths, const Graph& graph);
// The file names of the modules' build files that are no source files.
std::set<std::string_view> non_source_file_names(const std::vector<Module>& modules);

}  // namespace code

namespace readers::python {

// A Python package: its folder, its dotted name and the folder that imports
// of it are relative to.
struct Package {
  std::string folder;
  std::string name;
  std::string import_root;
};

// The package of `folder`, a folder below `parent`'s: named after the
// folder's last part under the parent's name, with the parent's import root.
Package subpackage(const Package& parent, std::string_view folder);

}  // namespace readers::python

namespace readers::golang {

// (module path, repository folder) for each "replace" entry of a go.mod in
// `folder` whose target is a local folder inside the repository.
std::vector<std::pair<std::string, std::string>> local_replacements(std::string_view folder,
                                                                    const std::vector<std::string>& entries);

}  // namespace readers::golang

namespace cmake {

struct ModuleFolder {
  std::string scope_folder;
  std::string module_folder;
};

// The first of module folder + "/" + `file_name` (the name alone for the
// root) that `texts` holds, records tried in the given order.
std::optional<std::string> find_in_module_folders(const std::vector<const ModuleFolder*>& records,
                                                  std::string_view file_name,
                                                  const std::unordered_map<std::string, std::string>& texts);

}  // namespace cmake

}  // namespace cv::arch
