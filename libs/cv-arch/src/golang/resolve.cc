/*
 * Turns a Go import path into the non-test .go files of the folder it names. The repository's
 * module table is asked first and its answer is final when it finds the path or rules it out.
 * Otherwise a standard-library first segment ends the search, then suffixes of the path are tried
 * as folders under a list of roots, and last the package name is looked for in those same roots.
 */
#include <algorithm>
#include <array>

#include "cv/arch/code/repo_view.h"
#include "cv/arch/golang/golang.h"

namespace cv::arch::golang {
namespace {

using SV = std::string_view;

constexpr std::array<SV, 51> kStandardRoots = {
    "C",      "archive", "bufio",   "builtin", "bytes",   "cmp",     "compress", "container", "context",
    "crypto", "database", "debug",  "embed",   "encoding", "errors", "expvar",   "flag",      "fmt",
    "go",     "hash",    "html",    "image",   "index",   "internal", "io",      "iter",      "log",
    "maps",   "math",    "mime",    "net",     "os",      "path",    "plugin",   "reflect",   "regexp",
    "runtime", "slices", "sort",    "strconv", "strings", "structs", "sync",     "syscall",   "testing",
    "text",   "time",    "unicode", "unique",  "unsafe",  "weak"};

std::vector<std::string> go_files(const code::RepoView& view, SV folder) {
  std::vector<std::string> out;
  for (auto& p : view.files_in(folder))
    if (SV(p).ends_with(".go") && !is_test(p)) out.push_back(std::move(p));
  return out;
}

std::string under(SV root, SV rest) { return root.empty() ? std::string(rest) : std::string(root) + "/" + std::string(rest); }

}  // namespace

std::vector<std::string> resolve_import(SV from, SV spec, const code::RepoView& view) {
  std::vector<SV> segments;
  // Cuts the path at its slashes; the views point into spec, so nothing is copied.
  for (std::size_t at = 0;;) {
    const auto slash = spec.find('/', at);
    segments.push_back(spec.substr(at, slash == SV::npos ? SV::npos : slash - at));
    if (slash == SV::npos) break;
    at = slash + 1;
  }
  // The module table first: the standard library itself may be one of the
  // repository's modules.
  const code::GoFolder module = view.go_folder(spec);
  if (module.kind == code::GoFolder::Kind::found) return go_files(view, module.folder);
  if (module.kind == code::GoFolder::Kind::none) return {};
  // Just the first segment is compared: "net/http" stops here because of "net".
  if (std::find(kStandardRoots.begin(), kStandardRoots.end(), segments.front()) != kStandardRoots.end()) return {};
  // No module table: the root, then the module folders above the importer,
  // outermost first.
  std::vector<std::string> roots{""};
  SV folder = from;
  for (auto slash = folder.rfind('/'); slash != SV::npos; slash = folder.rfind('/')) {
    folder = folder.substr(0, slash);
    // Inserting right behind the empty root keeps shallower folders ahead: for "a/b/c/x.go" with a
    // go.mod in a and in a/b, the roots end as "", "a", "a/b".
    if (view.holds_go_mod(folder)) roots.insert(roots.begin() + 1, std::string(folder));
  }
  // Leading segments drop off one by one: "host/m/util", then "m/util", then "util". A longer
  // suffix under a late root beats a shorter one under an early root.
  for (std::size_t k = 0; k < segments.size(); ++k) {
    std::string suffix;
    for (std::size_t i = k; i < segments.size(); ++i) {
      if (i > k) suffix += '/';
      suffix += segments[i];
    }
    for (const auto& root : roots)
      if (auto files = go_files(view, under(root, suffix)); !files.empty()) return files;
  }
  const auto named = view.files_of_package(package_name(spec));
  for (const auto& root : roots) {
    for (const auto& p : named) {
      const auto slash = p.rfind('/');
      if (SV(p).substr(0, slash == std::string::npos ? 0 : slash) == root) return go_files(view, root);
    }
  }
  return {};
}

}  // namespace cv::arch::golang
