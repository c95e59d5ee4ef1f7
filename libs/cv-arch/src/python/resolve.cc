/*
 * Turns the module spec of an import into paths of files in the repository, and tells test files
 * by their path. A spec with no leading dot is matched as a path suffix anywhere in the
 * repository, while leading dots fix the one folder to look in. Both ways try the longest run of
 * segments first and drop segments from the end, because the last ones may name something inside a
 * module. An empty result means that nothing matched.
 */
#include "cv/arch/python/resolve.h"

#include <algorithm>

#include "cv/arch/python/test_name.h"

namespace cv::arch::python {
namespace {

// Empty segments and "*" are dropped, so "pkg.mod.*" gives pkg and mod, and an empty spec gives no
// segments.
std::vector<std::string> module_segments(std::string_view rest) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = rest.find('.', start);
    const std::string_view seg = rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!seg.empty() && seg != "*") out.emplace_back(seg);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<std::string> module_candidates(const std::string& p) {
  return {p + ".py", p.empty() ? std::string("__init__.py") : p + "/__init__.py"};
}

std::string joined(const std::vector<std::string>& segs, std::size_t g) {
  std::string out;
  for (std::size_t i = 0; i < g; ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

// Whole segments are compared from the front: "a/b/x.py" and "a/c/y.py" share 1.
std::size_t shared_folder_count(std::string_view a, std::string_view b) {
  std::size_t count = 0;
  while (!a.empty() && !b.empty()) {
    const std::size_t ia = a.find('/'), ib = b.find('/');
    if (a.substr(0, ia) != b.substr(0, ib)) break;
    ++count;
    if (ia == std::string_view::npos || ib == std::string_view::npos) break;
    a.remove_prefix(ia + 1);
    b.remove_prefix(ib + 1);
  }
  return count;
}

// A match counts only when the folder holding the top package is no package.
bool outside_package(std::string_view found, std::string_view candidate, const code::RepoView& files) {
  // For "src/pkg/mod.py" found by "pkg/mod.py" this leaves "src/"; the match is refused if
  // "src/__init__.py" exists, since pkg would then be a subpackage.
  std::string_view root = found.ends_with(candidate) ? found.substr(0, found.size() - candidate.size()) : "";
  while (root.ends_with('/')) root.remove_suffix(1);
  return root.empty() || !files.is_file(std::string(root) + "/__init__.py");
}

std::string_view folder_of(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
}

}  // namespace

std::vector<std::string> resolve_import(std::string_view from, std::string_view spec,
                                        const code::RepoView& files) {
  std::size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  const std::vector<std::string> segs = module_segments(spec.substr(dots));
  if (dots == 0) {
    // "pkg.mod.Name" is tried as pkg/mod/Name, pkg/mod and then pkg; the first length with a match
    // ends the search.
    for (std::size_t g = segs.size(); g >= 1; --g) {
      std::vector<std::string> found;
      for (const std::string& c : module_candidates(joined(segs, g)))
        for (std::string& p : files.files_ending_with(c))
          if (outside_package(p, c, files)) found.push_back(std::move(p));
      if (found.empty()) continue;
      // Among several matches those sharing the most leading folders with the importing file win,
      // and ties are all returned.
      std::size_t best = 0;
      std::vector<std::size_t> counts;
      for (const std::string& p : found) {
        counts.push_back(shared_folder_count(p, from));
        best = std::max(best, counts.back());
      }
      std::vector<std::string> out;
      for (std::size_t i = 0; i < found.size(); ++i)
        if (counts[i] == best) out.push_back(std::move(found[i]));
      return out;
    }
    return {};
  }
  std::string_view dir = folder_of(from);
  // One dot is the importer's own folder and each further dot goes up one: ".." in "a/b/c.py"
  // gives "a". Above the top the folder stays empty.
  for (std::size_t i = 1; i < dots; ++i) dir = folder_of(dir);
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  for (std::size_t g = segs.size(); g >= 1; --g) {
    std::vector<std::string> found;
    for (std::string& c : module_candidates(prefix + joined(segs, g)))
      if (files.is_file(c)) found.push_back(std::move(c));
    if (!found.empty()) return found;
  }
  // Reached when no segment names a file, as for a name defined in the package's own __init__.py.
  std::string init = prefix + "__init__.py";
  if (files.is_file(init)) return {std::move(init)};
  return {};
}

// Folder names must match whole, so "tests/a.py" counts through its folder and "latest/a.py" does
// not.
bool is_test(std::string_view path) {
  if (is_test_name(path)) return true;
  std::string_view folders = folder_of(path);
  while (!folders.empty()) {
    const std::size_t slash = folders.find('/');
    const std::string_view seg = folders.substr(0, slash);
    if (seg == "test" || seg == "tests") return true;
    if (slash == std::string_view::npos) break;
    folders.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace cv::arch::python
