// The module graph of one repository state: the modules its build files
// declare, the dependencies between them, and which module each file
// belongs to. The graph builder fills it; once built it is read-only and may
// be shared between threads. Change `modules` only through `make` and
// `add_modules`, which keep the lookup index in step.
//
// Other names for the same things, as some callers know them:
//   Module::file            -> Module::build_file
//   stop_folders            -> build_folders (add_stop_folders -> set_build_folders)
//   folderless_modules      -> listed_only
//   listed_files            -> entries (lists_file reads them)
//   in_unclaimed_folder     -> in_unread_project
//   is_entry_file           -> lists_file
//   ReaderOutput            -> Reading (dependencies -> edges,
//     include_folders -> claimed_folders, interface_modules -> listed_only,
//     module_paths -> aliases, exporting_modules -> definition_exporters,
//     public_dependencies -> api_edges, declared_at -> places)
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch {

struct Graph {
  // Sorted by id, ids unique.
  std::vector<Module> modules;
  // Sorted, unique, never from a module to itself, both ends modules.
  std::vector<Edge> edges;
  // Edge key -> where it is declared; one entry per edge.
  std::map<std::string, Place> places;
  // File path -> the module that owns it.
  std::map<std::string, std::string> owners;
  std::set<Edge> test_edges;
  // Module without files of its own -> the module that holds its code.
  std::map<std::string, std::string> code_of;
  // File path -> every module whose reader listed it.
  std::map<std::string, std::set<std::string>> claims;
  // (folder, module id): the module owns a file directly in that folder.
  std::set<std::pair<std::string, std::string>> owned_folders;
  // Folders that hold a recognised build file; the search for a file's
  // module by folders stops at them.
  std::set<std::string> build_folders;
  // Modules that own only the files listed for them, never by folder.
  std::set<std::string> listed_only;
  std::map<std::string, std::set<std::string>> claimed_folders;
  std::map<std::string, std::set<std::string>> exported_folders;
  // Go: folder of a go.mod -> its module path.
  std::map<std::string, std::string> aliases;
  // Go: every folder that holds a go.mod, with a module line or not.
  std::set<std::string> go_mod_folders;
  // (package folder, entry name) -> the paths as the package file writes them.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> entries;
  std::set<Edge> optional_edges;
  std::set<std::string> definition_exporters;
  std::set<std::string> incomplete_modules;
  std::set<Edge> api_edges;
  // Module id -> names its files use by name only.
  std::map<std::string, std::set<std::string>> named_uses;
  // Module id -> the assemblies its build file lets use its internal types,
  // in lower case.
  std::map<std::string, std::set<std::string>> friends;
  // (module, module of the repository it takes as a package of the
  // registry): its uses of that module's code are declared.
  std::set<Edge> registry_uses;
  // Module id -> the folders its build searches for includes.
  std::map<std::string, std::set<std::string>> search_folders;
  // The state's build output folders: no module holds their files.
  std::set<std::string, std::less<>> outputs;
  // Inside graphs of one module only: node id -> the module it stands for.
  std::map<std::string, std::string> node_map;

  // Sorts the modules by id (stable; the first of equal ids stays), drops
  // edges to self or to unknown ids, sorts the edges and drops repeats.
  // Every other container starts empty.
  static Graph make(std::vector<Module> modules, std::vector<Edge> edges);
  static Graph make(std::vector<Module> modules, const std::vector<Edge>& first, const std::vector<Edge>& second);

  // The module with that id, or null.
  const Module* module(std::string_view id) const;
  // The module a file belongs to: its owner when that is a module, else the
  // holding module with the longest folder (one owning a file in the path's
  // folder first, then the smaller id). Null when none holds it.
  const Module* module_of_path(std::string_view path) const;
  // Whether `m` holds the file by folders (`folder` is the path's parent).
  bool holds(std::string_view path, std::string_view folder, const Module& m) const;
  bool owns_folder(std::string_view folder, std::string_view id) const;

  // Gives each listed path to its module unless a present owner already
  // holds it; a new owner takes a path only from inside its own folder.
  void add_owners(const std::vector<PathModule>& pairs);
  // Replaces `build_folders`.
  void set_build_folders(const std::vector<std::string>& folders);
  // Adds the modules whose id is new (two new ones of one id are both kept)
  // and sorts the list again.
  void add_modules(std::vector<Module> more);
  // Whether the path lies in a build folder that no reader could read: the
  // nearest build folder above it holds no declared module and no owned file.
  bool in_unread_project(std::string_view path) const;
  // Whether a package's build file names the file as an entry (compared by
  // stem, so lib/x.d.ts matches an entry lib/x.js). Call `index_entries`
  // once `entries` is filled.
  bool lists_file(std::string_view path) const;
  void index_entries();

 private:
  void index_modules();
  // Indexes into `modules`, sorted by (dir, id).
  std::vector<std::size_t> by_dir_;
  // Sorted stems of every entry path, joined to its folder.
  std::vector<std::string> entry_stems_;
};

}  // namespace cv::arch
