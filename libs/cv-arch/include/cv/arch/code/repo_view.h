// The repository view that import resolution asks: read-only indexes over
// the source files of one state that belong to a module (the paths of
// `Code::module_of_file`), their packages, the workspace packages, include
// folders, Go module paths and npm exports. Built once per reading and then
// only read, from any number of threads without locks. Paths are
// repository-relative with "/" and compare as byte strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::code {

// A module as the view knows it: its id, its name and its folder ("" for
// the repository root).
struct ViewModule {
  std::string id;
  std::string name;
  std::string dir;
};

// Everything a view is built from. `code::read_all` fills it from the
// module graph and the facts; tests fill only what they ask about.
struct RepoViewInput {
  // Source file -> its module id. Its keys are the view's files.
  std::map<std::string, std::string> module_of_file;
  // (package or namespace name, path of a file that declares it).
  std::vector<std::pair<std::string, std::string>> declarations;
  // The state's modules, in module order.
  std::vector<ViewModule> modules;
  // Module id -> the modules it may use, itself included.
  std::map<std::string, std::set<std::string>> reach;
  // The state's include folders, most used first.
  std::vector<std::string> include_folders;
  // Module id -> its own include folders, and those it offers its users.
  std::map<std::string, std::set<std::string>> own_include_folders;
  std::map<std::string, std::set<std::string>> offered_include_folders;
  // Go module path -> its folder; absent when the state has no Go module.
  std::optional<std::map<std::string, std::string>> go_modules;
  // The folders that hold a go.mod file.
  std::set<std::string> go_mod_folders;
  // (package name, subpath or "") -> the exported paths, repository-relative.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> exports;
};

// What `RepoView::go_folder` answers.
struct GoFolder {
  enum class Kind : std::uint8_t { not_go, none, found };
  Kind kind = Kind::not_go;
  std::string folder;
  bool operator==(const GoFolder&) const = default;
};

class RepoView {
 public:
  RepoView() = default;
  explicit RepoView(RepoViewInput input);
  // A view of these files only, each in the module "m" (for tests and for
  // resolvers asked outside a reading).
  static RepoView of_paths(std::vector<std::string> paths);

  // Whether the path is one of the indexed source files.
  bool is_file(std::string_view path) const;
  // Every path that equals `r` or ends with "/" + `r` (whole segments), in
  // byte order.
  std::vector<std::string> files_ending_with(std::string_view r) const;
  // The paths directly inside `folder` ("" for the top), in byte order.
  std::vector<std::string> files_in(std::string_view folder) const;
  // The files that declare the package or namespace, in byte order.
  std::vector<std::string> files_of_package(std::string_view name) const;
  // The folder of the workspace package `name` ("-" written "_") as seen
  // from `from`: the only declaration's, else the only one `from`'s module
  // may use; none otherwise.
  std::optional<std::string> package_file(std::string_view from, std::string_view name) const;
  // The folder of the package a Go import path names.
  GoFolder go_folder(std::string_view import_path) const;
  // Whether the folder holds a go.mod ("" for the top).
  bool holds_go_mod(std::string_view folder) const;
  // The paths a package exports under `subpath` ("" for the package).
  std::vector<std::string> exported_files(std::string_view package, std::string_view subpath) const;
  const std::vector<std::string>& include_folders() const { return include_folders_; }
  // From's module's include folders, then those each other module of its
  // reach offers (module ids in byte order); empty without a module.
  std::vector<std::string> include_folders_of(std::string_view from) const;
  // The candidates in a module from's module may use, when there is one;
  // otherwise all of them.
  std::vector<std::string> visible_to(std::string_view from, const std::vector<std::string>& candidates) const;

  // The module of an indexed file, or null.
  const std::string* module_of(std::string_view path) const;
  // Whether module `from` may use module `to`.
  bool reaches(std::string_view from, std::string_view to) const;

 private:
  using Lists = std::map<std::string, std::vector<std::string>, std::less<>>;
  std::vector<std::string> files_;  // byte order
  Lists by_last_segment_;
  Lists by_folder_;
  Lists by_package_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> packages_;
  std::map<std::string, std::string, std::less<>> module_of_file_;
  std::map<std::string, std::set<std::string>, std::less<>> reach_;
  std::vector<std::string> include_folders_;
  std::map<std::string, std::set<std::string>, std::less<>> own_include_folders_;
  std::map<std::string, std::set<std::string>, std::less<>> offered_include_folders_;
  std::optional<std::map<std::string, std::string>> go_modules_;
  std::set<std::string, std::less<>> go_mod_folders_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>, std::less<>> exports_;
};

// The view of one reading (its step 6.1): the files of `module_of_file`,
// the packages their facts declare, the graph's modules and reach, include
// folders of modules, Go module paths and npm package exports (entry paths
// joined to their package's folder, keyed by the package's name).
RepoView make_repo_view(const Graph& graph, const std::map<std::string, std::string>& module_of_file,
                        const std::map<std::string, SharedFacts>& files, std::vector<std::string> include_folders);

}  // namespace cv::arch::code
