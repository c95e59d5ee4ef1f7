#include "cv/arch/readers/table.h"

#include <algorithm>

#include "cv/arch/code/language.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/readers.h"

namespace cv::arch::readers {

namespace {

constexpr std::string_view kLlvmCovGives = "coverage of the tests, and with it CRAP";
constexpr std::string_view kClangGives = "types read exactly: macros and templates worked out";
constexpr std::string_view kCompileCommandsGives = "the include folders of the build, not guessed";

std::vector<Tool> c_tools(std::string_view compile_commands_install) {
  return {
      {"clang", kClangGives, "install clang from your system's packages", false},
      {"compile_commands.json", kCompileCommandsGives, compile_commands_install, true},
      {"llvm-cov", kLlvmCovGives, "install llvm from your system's packages", false},
  };
}

}  // namespace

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

namespace {

// The ignored folder names, told apart by their lengths first: every path of
// a state passes through here, most of them more than once.
struct IgnoredNames {
  std::vector<std::string_view> anywhere;
  std::vector<std::string_view> top;
  std::uint64_t lengths = 0;  // bit n: a name of n bytes (n < 64)

  IgnoredNames() {
    const auto add = [&](std::string_view entry) {
      const bool anchored = entry.starts_with('/');
      if (anchored) entry.remove_prefix(1);
      (anchored ? top : anywhere).push_back(entry);
      if (entry.size() < 64) lengths |= std::uint64_t{1} << entry.size();
    };
    add("vendor");
    add("third_party");
    for (const auto& row : READERS)
      for (const auto entry : row.ignored_folders) add(entry);
  }

  bool matches(std::string_view folder, bool at_top) const {
    if (folder.size() < 64 && !((lengths >> folder.size()) & 1)) return false;
    if (std::find(anywhere.begin(), anywhere.end(), folder) != anywhere.end()) return true;
    return at_top && std::find(top.begin(), top.end(), folder) != top.end();
  }
};

}  // namespace

bool is_ignored(std::string_view path) {
  static const IgnoredNames names;
  for (std::size_t start = 0;;) {
    const auto at = path.find('/', start);
    if (at == std::string_view::npos) return false;
    if (names.matches(path.substr(start, at - start), start == 0)) return true;
    start = at + 1;
  }
}

std::set<std::string, std::less<>> build_outputs(const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> out;
  for (const std::string& p : paths) {
    const std::string_view name = path::file_name(p);
    for (const auto& row : READERS) {
      const bool project = std::any_of(row.project_files.begin(), row.project_files.end(), [&](std::string_view f) {
        return f.front() == '.' ? name.size() > f.size() && name.ends_with(f) : name == f;
      });
      if (!project) continue;
      const std::string_view folder = path::parent(p);
      for (const auto f : row.output_folders) out.insert(folder.empty() ? std::string(f) : std::string(folder) + "/" + std::string(f));
    }
  }
  return out;
}

bool in_folders(const std::set<std::string, std::less<>>& folders, std::string_view path) {
  if (folders.empty()) return false;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (folders.contains(path.substr(0, slash))) return true;
  return false;
}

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
      it = out.end() - 1;
    }
    it->readers.push_back(row.index);
    for (const auto& t : row.tools) {
      if (std::none_of(it->tools.begin(), it->tools.end(), [&](const Tool& x) { return x.name == t.name; }))
        it->tools.push_back(t);
    }
  }
  return out;
}

}  // namespace cv::arch::readers
