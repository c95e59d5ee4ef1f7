// The build-file reader table: one row per build system, in the order in
// which the graph builder runs them, with the folders no reader reads and the
// tools that make a family's readings exacter. Constant data, safe to read
// from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch::readers {

struct Tool {
  std::string_view name;
  std::string_view gives;
  // How to get it; shown to the user, never run.
  std::string_view install;
  // A file inside the project rather than a program on the PATH.
  bool in_project = false;
};

struct Reader {
  std::string_view family;
  // Folder names whose contents no reader reads; a leading "/" means only
  // as the repository's top folder.
  std::vector<std::string_view> ignored_folders;
  std::vector<Tool> tools;
  bool (*wants)(std::string_view path);
  Reading (*read)(const ReaderInput& input);
  // The row's position, also the `Ecosystem` of the modules it declares.
  std::uint8_t index;
  // Folder names this build system writes its output to, and its project
  // files (names, or extensions when they begin with "."): an output folder
  // beside a project file is no part of the state.
  std::vector<std::string_view> output_folders = {};
  std::vector<std::string_view> project_files = {};
};

// cargo, npm, cmake, qmake, go, python, maven, gradle, dotnet. Defined in
// one translation unit; do not read it from another's static initialisers.
extern const std::vector<Reader> READERS;

// Whether the path lies in generated or foreign code that no reading takes:
// a "vendor" or "third_party" folder, or any row's ignored folder. An entry
// names a folder at any depth, "/entry" the top folder only; the path's last
// part is its file and matches neither. Exact, case-sensitive.
bool is_ignored(std::string_view path);
// Whether one ignored-folder entry matches a path split at "/" (`parts`, the
// file name last), by the rule above; `is_ignored` asks it for each entry.
bool ignore_entry_matches(std::string_view entry, std::span<const std::string_view> parts);

// The folders a build writes its output to, beside a project file of the
// build system that writes them ("target" beside Cargo.toml or pom.xml, "obj"
// beside a .NET project). A folder of that name elsewhere (a Go package named
// obj) is source like any other.
std::set<std::string, std::less<>> build_outputs(const std::vector<std::string>& paths);
// Whether one of `folders` holds the path, at any depth.
bool in_folders(const std::set<std::string, std::less<>>& folders, std::string_view path);

struct Family {
  std::string_view name;
  std::vector<std::uint8_t> readers;
  std::vector<Tool> tools;
  std::vector<std::string_view> extensions;
};

// The language families the readers serve, for the language-packs page.
std::vector<Family> families();

}  // namespace cv::arch::readers
