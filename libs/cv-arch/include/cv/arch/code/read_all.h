// Reading one state of a repository into its `Code` model: which source
// files belong to which module, which are test code, the repository view,
// import resolution on scoped threads, the type and file nodes with their
// digests, companions, the imports that lead out of the repository, the
// functions with their owners and the final orders. Pure computation over
// the module graph and the per-file facts; the caller's thread blocks while
// worker threads resolve.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// body(0) ... body(count - 1), each on a scoped thread, joined in start
// order. When one throws, the call throws code::ReadingFailed(fault) after
// every thread has ended; a thread that cannot start gives "failed to
// spawn thread" once the started ones have ended.
void scoped(std::size_t count, const std::function<void(std::size_t)>& body, const char* fault);
// body(i) for every i below count, on one scoped thread per `per_thread`
// items up to the processors (the caller's own thread for one); faults as
// above.
void spread(std::size_t count, const std::function<void(std::size_t)>& body, const char* fault,
            std::size_t per_thread = 256);
}  // namespace cv::arch::parallel

namespace cv::arch::resolve {

// Per file index: per import entry, the file indices it names.
using ImportTargets = std::vector<std::vector<std::vector<std::uint32_t>>>;

// Where a type's primary part lies: positions of its file in the path table,
// of its folder and of its module; all ones when unknown.
struct TypePlace {
  std::uint32_t file = UINT32_MAX;
  std::uint32_t folder = UINT32_MAX;
  std::uint32_t module = UINT32_MAX;
};

// The last segment of every loose name to the files that declare it, in
// path-table order: in parts by the name's hash, so that threads fill the
// parts side by side.
class LooseNameIndex {
 public:
  static constexpr std::size_t kParts = 16;
  static std::size_t part_of(std::string_view last) { return std::hash<std::string_view>{}(last) % kParts; }
  // The files declaring a name whose last segment is `last`; none when no file does.
  const std::vector<std::uint32_t>* find(std::string_view last) const {
    const auto& part = parts[part_of(last)];
    const auto it = part.find(last);
    return it == part.end() ? nullptr : &it->second;
  }
  std::array<std::unordered_map<std::string_view, std::vector<std::uint32_t>>, kParts> parts;
};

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
  // What name lookup reads: the types as built (positions before the final
  // sort), their places, the folder and module indexes, types by simple
  // name, test files, modules of files, each module position's reach and
  // the last segment of every loose name to the files that declare it
  // (views into the facts' names, which the reading holds throughout).
  const std::vector<TypeEntry>* types = nullptr;
  std::vector<TypePlace> type_places;
  std::unordered_map<std::string, std::uint32_t> folder_index;
  std::unordered_map<std::string, std::uint32_t> module_index;
  std::unordered_map<std::string, std::vector<std::uint32_t>> types_by_name;
  const std::set<std::string>* test_files = nullptr;
  const std::map<std::string, std::string>* module_of_file = nullptr;
  std::vector<std::set<std::uint32_t>> module_reach;
  LooseNameIndex loose_names;
  // Each position's loose names, ascending (views as above; empty for a
  // file without): whether a file declares a name is one search, where
  // going over a package file's names for every name used through an
  // import took most of the linking of Go's standard library.
  std::vector<std::vector<std::string_view>> sorted_loose_names;
  // The facts of each position of the path table (null without facts):
  // linking asks for them at every name it looks up.
  std::vector<const Facts*> facts_by_index;

  // Fills `facts_by_index` from `files` and `paths`.
  void index_facts();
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
// The names an import passes on when the file passes on `name` ("*": all
// it has), to `take`: every name of a re-export, nothing of a plain import.
void passed_names(const Import& imp, std::string_view name, const std::function<void(std::string_view)>& take);
// Grows `files` by every file the name reaches through re-exports.
void follow_reexports(const ResolutionContext& ctx, std::set<std::uint32_t>& files, std::string_view name);
// Every (file, name) that `file` passes on through chains of re-exports,
// "*" for all of a file; the file itself with "*" among them. A default
// export passed on by name comes under that name as well.
std::set<std::pair<std::uint32_t, std::string>> passed_on(const ResolutionContext& ctx, std::uint32_t file);
// How deep the type's package matches the dotted name: its package's length
// when it is the name or encloses it, 0 for a type without a package, -1
// otherwise.
long package_match(const TypeEntry& type, std::string_view dotted);

TypePlace place_of(const ResolutionContext& ctx, std::string_view path, std::string_view module);
// Whether the type lies in the scope the qualifier names.
bool in_scope(const TypeEntry& type, std::string_view qualifier);

struct TypeUse {
  std::string user;
  std::string file;
  std::uint32_t target = 0;
  UseKind kind = UseKind::uses;
  std::optional<How> how;  // none on supertype links
  std::uint64_t line = 0;
};
struct ThroughLink {
  std::string user, target, file;
  std::uint64_t line = 0;
};
struct ArityLink {
  std::string method;
  std::optional<std::string> types;
  std::uint64_t params = 0;
};
// What linking gives for one chunk of files.
struct LinkOutput {
  std::vector<TypeUse> type_uses;
  std::vector<ThroughLink> throughs;
  // Positions in the path table (from, to), ascending and without a file's
  // edge to itself.
  std::vector<FileEdges::Positions> file_edges;
  std::vector<std::pair<std::string, std::vector<std::string>>> reached;  // type key, its members ascending
  std::vector<std::pair<std::string, BindingEntry>> bindings;  // user, binding
  // Per user, its calls (on, member); a user's runs ascend, and runs of
  // one user follow each other where its records came so.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> calls;
  // Per type key, its arities in the facts' order: a file's records of one
  // type in a row share one run.
  std::vector<std::pair<std::string, std::vector<ArityLink>>> arities;
};

// One linking thread's state: the shared context and its own caches.
class Linker {
 public:
  explicit Linker(const ResolutionContext& ctx) : ctx_(ctx) {}
  // The type a name written in `file` under `scope` means, if exactly one.
  std::optional<std::uint32_t> lookup(std::string_view file, std::string_view name, std::string_view scope);
  std::shared_ptr<const std::set<std::uint32_t>> files_for_name(std::uint32_t file, std::string_view name, bool follow);
  std::shared_ptr<const std::set<std::uint32_t>> include_closure(std::uint32_t file);
  void link_file(const std::string& path, const Facts& facts, LinkOutput& out);

 private:
  std::optional<std::uint32_t> search(std::string_view file, std::string_view name, std::string_view scope);
  std::optional<std::uint32_t> same_module_type(const std::string& path, std::string_view text);
  // The files every name of `file` may come from, whatever the name: its
  // imports that name no names (unless `own_package`) and its "*" imports.
  const std::shared_ptr<const std::set<std::uint32_t>>& files_for_any_name(std::uint32_t file, bool own_package);
  // What every lookup from one file reads about that file; the caches
  // below hold only that file's entries and are emptied when it changes.
  struct Here {
    std::string path;
    std::uint32_t file = UINT32_MAX;
    const Facts* facts = nullptr;
    bool test_file = false;
    const std::string* module = nullptr;  // null outside every module
    TypePlace place;
    std::optional<std::size_t> language;
  };
  const Here& here(std::string_view file);
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const ResolutionContext& ctx_;
  std::optional<Here> here_;
  std::string key_;  // the lookup key being built, reused
  std::unordered_map<std::string, std::optional<std::uint32_t>, TextHash, std::equal_to<>> lookups_;
  std::unordered_map<std::string, std::shared_ptr<const std::set<std::uint32_t>>> sources_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::set<std::uint32_t>>> any_name_sources_;
  std::unordered_map<std::uint32_t, std::shared_ptr<const std::set<std::uint32_t>>> includes_;
};

// Links `files` (paths of the path table) in chunks on up to `threads`
// threads (0: one per processor); outputs in chunk order. Throws
// ReadingFailed ("linking does not panic", "failed to spawn thread").
std::vector<LinkOutput> link_all(const ResolutionContext& ctx, const std::vector<std::string>& files,
                                 const code::Progress& progress, std::size_t threads = 0);

}  // namespace cv::arch::resolve
