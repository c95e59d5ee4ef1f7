/*
 * Holds the table of readers and answers the questions that depend on it. A row joins a family
 * name and its tools with the functions that detect and read a project, and with the folders to
 * leave out. is_ignored() goes by folder names alone, while build_outputs() finds output folders
 * beside project files and in_folders() tests paths against them. families() merges rows that
 * share a family name. A new row therefore takes effect in all of these without further changes.
 */
#include "cv/arch/readers/table.h"

#include <algorithm>
#include <array>
#include <span>

#include "cv/arch/code/language.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/readers.h"

namespace cv::arch::readers {

namespace {

constexpr std::string_view kLlvmCovGives = "coverage of the tests, and with it CRAP";
constexpr std::string_view kClangGives = "types read exactly: macros and templates worked out";
constexpr std::string_view kCompileCommandsGives = "the include folders of the build, not guessed";

// Both C and C++ rows use this list and differ only in how compile_commands.json is produced.
std::vector<Tool> c_tools(std::string_view compile_commands_install) {
  return {
      {"clang", kClangGives, "install clang from your system's packages", false},
      {"compile_commands.json", kCompileCommandsGives, compile_commands_install, true},
      {"llvm-cov", kLlvmCovGives, "install llvm from your system's packages", false},
  };
}

}  // namespace

// Fields are given by position, and rows that stop after the index have no output folders or
// project files, so build_outputs() passes over them. An ignored folder with a leading slash
// counts only at the top of a path, one without it at any depth. Rust's "target" is not ignored by
// name: it counts only beside a Cargo.toml.
const std::vector<Reader> READERS = {
    {"Rust",
     {},
     {{"cargo-llvm-cov", kLlvmCovGives, "cargo install cargo-llvm-cov", false},
      {"rust-analyzer", "types and calls read exactly, across crates", "rustup component add rust-analyzer", false}},
     cargo::wants,
     cargo::read,
     0,
     {"target"},
     {"Cargo.toml"}},
    {"JavaScript and TypeScript",
     {"node_modules", "/dist", ".yarn"},
     {{"node", "coverage of the tests, through vitest, jest or c8",
       "install Node.js from https://nodejs.org or from your system's packages", false}},
     npm::wants,
     npm::read,
     1},
    {"C and C++",
     {"/build"},
     c_tools("cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, or bear -- make"),
     cmake::wants,
     cmake::read,
     2},
    {"C and C++", {"/build"}, c_tools("bear -- make, after qmake"), qmake::wants, qmake::read, 3},
    {"Go",
     {"vendor"},
     {{"go", "coverage of the tests, with go test -coverprofile", "install Go from https://go.dev/dl", false}},
     golang::wants,
     golang::read,
     4},
    {"Python",
     {"/build", "/dist", "site-packages"},
     {{"pyright", "the types of code without annotations", "pip install pyright", false},
      {"coverage", kLlvmCovGives, "pip install coverage pytest-cov", false}},
     python::wants,
     python::read,
     5},
    {"Java and Kotlin",
     {},
     {{"mvn", "the tests run with JaCoCo coverage", "install Maven from https://maven.apache.org", false}},
     maven::wants,
     maven::read,
     6,
     {"target"},
     {"pom.xml"}},
    {"Java and Kotlin",
     {"/build"},
     {{"gradlew", "the tests run with JaCoCo coverage", "gradle wrapper, in the project", true}},
     gradle::wants,
     gradle::read,
     7},
    {"C#, F# and Visual Basic",
     {},
     {{"dotnet", "the tests run with coverlet coverage", "install the .NET SDK from https://dot.net", false}},
     dotnet::wants,
     dotnet::read,
     8,
     {"obj"},
     {".csproj", ".fsproj", ".vbproj"}},
};

// The last part is taken as the file name and never compared. For src/build/a.o the entry "/build"
// does not match, because the first folder is src, but an entry "build" would.
bool ignore_entry_matches(std::string_view entry, std::span<const std::string_view> parts) {
  if (parts.size() < 2) return false;  // no folder: a file at the top
  const auto folders = parts.first(parts.size() - 1);
  if (entry.starts_with('/')) return folders.front() == entry.substr(1);
  return std::find(folders.begin(), folders.end(), entry) != folders.end();
}

namespace {

// The ignored-folder entries once each, with the lengths of the names they
// match: every path of a state passes through here, most of them more than
// once, and most have no folder of such a length.
struct IgnoredEntries {
  std::vector<std::string_view> entries;
  std::uint64_t anywhere = 0;  // bit n: an entry names a folder of n bytes at any depth (n < 64)
  std::uint64_t top = 0;       // the same for the entries of the top folder only
  bool long_names = false;     // an entry of 64 bytes or more

  IgnoredEntries() {
    entries = {"vendor", "third_party"};
    for (const auto& row : READERS) entries.insert(entries.end(), row.ignored_folders.begin(), row.ignored_folders.end());
    std::sort(entries.begin(), entries.end());
    // Rows may repeat an entry, as "/build" and "vendor" do, and sorting has put the copies side
    // by side.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (const std::string_view entry : entries) {
      // The slash is a marker and not part of the name, so "/dist" sets bit 4 of top and "vendor"
      // sets bit 6 of anywhere.
      const std::size_t n = entry.size() - (entry.starts_with('/') ? 1 : 0);
      if (n >= 64) long_names = true;
      else (entry.starts_with('/') ? top : anywhere) |= std::uint64_t{1} << n;
    }
  }
};

// Zero means the length does not fit in the mask, and is_ignored() then goes by long_names. The
// guard is needed because shifting a 64-bit value by 64 or more is undefined.
std::uint64_t length_bit(std::size_t n) { return n < 64 ? std::uint64_t{1} << n : 0; }

}  // namespace

bool is_ignored(std::string_view path) {
  // Built from READERS on the first call, so the table must be constructed by then.
  static const IgnoredEntries ignored;
  // One pass over the folders; a folder of an entry's length is asked of
  // that entry as the path's first folder, with the rest of the path after
  // it: an entry that names any folder of a path names one of these.
  for (std::size_t start = 0;;) {
    const auto at = path.find('/', start);
    // What follows the last slash is the file name, so a file called vendor is not ignored for its
    // own name.
    if (at == std::string_view::npos) return false;
    const std::string_view folder = path.substr(start, at - start);
    const std::uint64_t bit = length_bit(folder.size());
    const std::uint64_t lengths = start == 0 ? ignored.anywhere | ignored.top : ignored.anywhere;
    if (bit == 0 ? ignored.long_names : (lengths & bit) != 0) {
      const std::array<std::string_view, 2> parts = {folder, path.substr(at + 1)};
      for (const std::string_view entry : ignored.entries) {
        const bool top = entry.starts_with('/');
        // The parts below present this folder as the first one, so a top entry has to be skipped
        // deeper down. In src/build/x.c, build has the same length as ".yarn" and gets this far,
        // but "/build" is passed over here and the path is kept.
        if (entry.size() - top != folder.size() || (top && start != 0)) continue;
        if (ignore_entry_matches(entry, parts)) return true;
      }
    }
    start = at + 1;
  }
}

// A project file a/Cargo.toml gives "a/target", and one at the top gives "target". Whether the
// folder exists is not checked, and several project files in one folder add it once.
std::set<std::string, std::less<>> build_outputs(const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> out;
  for (const std::string& p : paths) {
    const std::string_view name = path::file_name(p);
    for (const auto& row : READERS) {
      const bool project = std::any_of(row.project_files.begin(), row.project_files.end(), [&](std::string_view f) {
        // A project file entry with a leading dot is an extension and needs a name before it:
        // App.csproj matches, a file called just .csproj does not. Other entries must equal the
        // whole name.
        return f.front() == '.' ? name.size() > f.size() && name.ends_with(f) : name == f;
      });
      if (!project) continue;
      const std::string_view folder = path::parent(p);
      for (const auto f : row.output_folders) out.insert(folder.empty() ? std::string(f) : std::string(folder) + "/" + std::string(f));
    }
  }
  return out;
}

// Looks up each parent folder of the path in turn: a/target/debug/x tries "a", then "a/target".
// Whole prefixes are compared, so a/targets/x is not taken for a/target, and the path itself is
// not tried, only its folders.
bool in_folders(const std::set<std::string, std::less<>>& folders, std::string_view path) {
  if (folders.empty()) return false;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (folders.contains(path.substr(0, slash))) return true;
  return false;
}

// Families come in the order of their first row. The two C and C++ rows become one family with
// readers 2 and 3, and its extensions are gathered once, when the family is added.
std::vector<Family> families() {
  std::vector<Family> out;
  for (const auto& row : READERS) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Family& f) { return f.name == row.family; });
    if (it == out.end()) {
      Family f{row.family, {}, {}, {}};
      for (const auto& lang : code::LANGUAGES) {
        if (lang.family != row.family) continue;
        f.extensions.insert(f.extensions.end(), lang.extensions.begin(), lang.extensions.end());
      }
      out.push_back(std::move(f));
      // push_back may move the vector's storage, so the iterator is taken anew.
      it = out.end() - 1;
    }
    it->readers.push_back(row.index);
    for (const auto& t : row.tools) {
      // The first tool of a name wins, so compile_commands.json keeps the install text of the
      // cmake row.
      if (std::none_of(it->tools.begin(), it->tools.end(), [&](const Tool& x) { return x.name == t.name; }))
        it->tools.push_back(t);
    }
  }
  return out;
}

}  // namespace cv::arch::readers
