// The facts the Go modules reader takes from go.mod and go.work files: a
// module's path and local replacements, a workspace's used folders, and
// whether a source is excluded from every build. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv::arch::readers::golang {

struct GoMod {
  std::string folder;
  std::string module_path;
  // (module path, repository folder) of each local replacement.
  std::vector<std::pair<std::string, std::string>> replaces;
  // The module paths of its require directives.
  std::vector<std::string> required;
};

// The entries of one directive ("replace", "use"), single lines and
// parenthesised blocks, comments cut and double quotes removed.
std::vector<std::string> directive(std::string_view text, std::string_view name);
// Nothing without a text or without a module line.
std::optional<GoMod> read_mod(const std::string& path, const std::unordered_map<std::string, std::string>& texts);
// The folders a go.work uses, joined to its folder.
std::optional<std::vector<std::string>> read_work(const std::string& path,
                                                  const std::unordered_map<std::string, std::string>& texts);
// What a Go source's head declares: its package name and the paths of its
// import declarations, each with the offset of its first character. Only
// the declarations Go reads count: none in comments, strings or code after
// the imports. Empty when the text does not open with a package clause.
struct GoHead {
  std::string package;
  std::vector<std::pair<std::string, std::size_t>> imports;
};
GoHead read_head(std::string_view text);
// A bare "ignore" build constraint before the package clause.
bool build_ignored(std::string_view text);

}  // namespace cv::arch::readers::golang
