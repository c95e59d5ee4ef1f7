// Reading one state of a repository into its `Code` model: which source
// files belong to which module, which are test code, the repository view,
// import resolution on scoped threads, the type and file nodes with their
// digests, companions, the imports that lead out of the repository, the
// functions with their owners and the final orders. Pure computation over
// the module graph and the per-file facts; the caller's thread blocks while
// worker threads resolve.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/code/model.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::code {

// A reading that stopped: a worker thread failed or could not start. The
// text names the phase ("resolving imports does not panic", "failed to spawn
// thread"); no model is made.
class ReadingFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Progress = std::function<void(std::size_t done, std::size_t total)>;

// The model of one state. Files of no known language, outside every module
// or in a module of another language family contribute nothing.
Code read_all(const Graph& graph, const std::map<std::string, SharedFacts>& files,
              const std::vector<std::string>& include_folders, const Progress& progress = {});

}  // namespace cv::arch::code

namespace cv::arch::parallel {
// Logical processors the process may run on, 4 when unknown.
std::size_t processor_count();
}  // namespace cv::arch::parallel

namespace cv::arch::resolve {

// Per file index: per import entry, the file indices it names.
using ImportTargets = std::vector<std::vector<std::vector<std::uint32_t>>>;

// The read-only indexes resolution and linking share.
struct ResolutionContext {
  code::RepoView view;
  std::vector<std::string> paths;  // the path table, ascending
  std::unordered_map<std::string_view, std::uint32_t> path_index;
  const std::map<std::string, SharedFacts>* files = nullptr;
  ImportTargets targets;
  // A file whose own node was given to another node -> that node.
  std::unordered_map<std::string, std::string> file_to_node;
  // The file nodes being built: "file:" + path.
  std::set<std::string> file_nodes;

  const Facts* facts_of(std::uint32_t index) const;
};

// What a language's resolve slot answers; tests put a failing one in.
using Resolver = std::function<std::vector<std::string>(std::size_t language, std::string_view from,
                                                        std::string_view spec, const code::RepoView& view)>;
std::vector<std::string> language_resolver(std::size_t language, std::string_view from, std::string_view spec,
                                           const code::RepoView& view);

// Every import of every file, on up to `threads` scoped threads (0: one per
// processor); results in file order. Throws ReadingFailed.
ImportTargets resolve_imports(const ResolutionContext& ctx, const Resolver& resolver = language_resolver,
                              std::size_t threads = 0);
// The node a file is known by: the node its code was given to, else its own
// file node when it has one.
std::optional<std::string> file_node(const ResolutionContext& ctx, std::string_view path);
// Grows `files` by every file the name reaches through re-exports.
void follow_reexports(const ResolutionContext& ctx, std::set<std::uint32_t>& files, std::string_view name);
// How deep the type's package matches the dotted name: its package's length
// when it is the name or encloses it, 0 for a type without a package, -1
// otherwise.
long package_match(const TypeEntry& type, std::string_view dotted);

}  // namespace cv::arch::resolve
