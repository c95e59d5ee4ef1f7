// The records that every build-file reader takes and returns: the modules a
// build file declares, the dependencies between them and where each is
// written. Plain values, copied freely; safe to share between threads once
// built.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv::arch {

// The reader that declared a module: its row in the reader table, and
// `folders` for modules made of plain folders.
enum class Ecosystem : std::uint8_t { cargo = 0, npm, cmake, qmake, go, python, maven, gradle, dotnet, folders };

enum class ModuleKind : std::uint8_t { app = 0, library, test, example };

// "cargo", "npm", ... "folders": the form in module ids and on screen.
std::string_view ecosystem_text(Ecosystem e);
// "app", "library", "test", "example".
std::string_view kind_text(ModuleKind k);

struct Module {
  // The ecosystem's text, ":", the folder ("." for the root), and for build
  // systems that declare several modules in one folder "#" and a name.
  std::string id;
  std::string name;
  // The module's folder; the empty text for the repository root.
  std::string dir;
  // The build file that declares the module.
  std::string build_file;
  ModuleKind kind = ModuleKind::library;
  Ecosystem ecosystem = Ecosystem::folders;
  bool operator==(const Module&) const = default;
};

// `from` depends on `to`; both are module ids.
struct Edge {
  std::string from;
  std::string to;
  auto operator<=>(const Edge&) const = default;
};

// The key of an edge in the maps of places: from, ">", to.
std::string edge_key(std::string_view from, std::string_view to);
inline std::string edge_key(const Edge& e) { return edge_key(e.from, e.to); }

// Where something is written: a path, and the 1-based line with its text
// (trimmed, at most 160 characters) where the reader knows them.
struct Place {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::string> text;
  bool operator==(const Place&) const = default;
};

// One state of a repository as the readers see it. `texts` holds the files
// that some reader wants and that no ignored folder holds (a wanted file
// without an entry is absent); `paths` is every file path of the state,
// sorted by bytes and without repeats.
struct ReaderInput {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths;
  // The build output folders of the state (`build_outputs`); their files are
  // in neither `paths` nor `texts`.
  std::set<std::string, std::less<>> outputs;

  // Sorts and dedupes `paths` and leaves out the files of build output
  // folders.
  static ReaderInput make(std::unordered_map<std::string, std::string> texts, std::vector<std::string> paths);
  bool has_path(std::string_view path) const;
  // The text of a wanted file, or null.
  const std::string* text(const std::string& path) const;
};

// An entry point a package offers: its folder, the entry's name ("" for the
// main one, the subpath otherwise) and the path it leads to.
struct EntryPoint {
  std::string folder;
  std::string name;
  std::string path;
  bool operator==(const EntryPoint&) const = default;
};

using PathModule = std::pair<std::string, std::string>;    // (path, module id)
using ModuleFolder = std::pair<std::string, std::string>;  // (module id, folder)

// What one reader returns; a reader fills only the fields its build system
// has. The builder appends the lists of all readers in table order.
struct Reading {
  std::vector<Module> modules;
  std::vector<Edge> edges;
  std::vector<PathModule> owners;
  std::vector<Edge> test_edges;
  std::vector<ModuleFolder> claimed_folders;
  std::vector<ModuleFolder> exported_folders;
  std::vector<std::string> listed_only;
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<EntryPoint> entries;
  std::vector<Edge> optional_edges;
  std::vector<std::string> definition_exporters;
  std::vector<std::string> incomplete_modules;
  std::vector<std::string> fixed_kinds;
  std::vector<Edge> api_edges;
  std::vector<std::pair<std::string, std::string>> named_uses;  // (path, name)
  // (module id, an assembly its build file lets use its internal types)
  std::vector<std::pair<std::string, std::string>> friends;
  // A module declaring, as a package of the registry, what one of the
  // repository's own modules publishes: not an edge, yet its uses are
  // declared (fill through readers::add_package_dependency).
  std::vector<Edge> registry_uses;
  // (module id, folder) its build names for its includes, its own or its
  // directory's: the headers there are the module's to use.
  std::vector<ModuleFolder> search_folders;
  // Edge key -> where the edge is declared.
  std::map<std::string, Place> places;

  // Appends every list of `other` and lets its places replace present ones.
  void append(Reading&& other);
  bool empty() const;
};

}  // namespace cv::arch
