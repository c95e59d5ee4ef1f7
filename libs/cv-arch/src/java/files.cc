/*
 * Answers path questions about Java sources: which files an import leads to, whether a file is a
 * test, and where its source root begins. Import resolution gathers candidates from the view and
 * leaves the choice among them to path::nearest. The test and root checks share one scan for the
 * folder that follows a "src/", and the root check falls back on the package of the file's types.
 */
#include <algorithm>

#include <unicode/uchar.h>

#include "cv/arch/java/java.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/path/path.h"
#include "cv/arch/unicode.h"

namespace cv::arch::java {
namespace {

using SV = std::string_view;

// The folder names that follow each "src/" that starts the path or follows
// a "/", with the offset of that "src/".
template <class F>
bool each_source_set(SV path, F&& f) {
  for (std::size_t at = path.find("src/"); at != SV::npos; at = path.find("src/", at + 1)) {
    if (at > 0 && path[at - 1] != '/') continue;
    const std::size_t from = at + 4;
    const auto slash = path.find('/', from);
    // A true from the callback ends the scan, which is how source_root keeps the first match.
    if (f(path.substr(from, slash == SV::npos ? SV::npos : slash - from), at)) return true;
  }
  return false;
}

std::vector<std::string> java_only(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& p) { return !SV(p).ends_with(".java"); });
  return paths;
}

SV folder_of(SV path) {
  const auto slash = path.rfind('/');
  return slash == SV::npos ? SV() : path.substr(0, slash);
}


}  // namespace

bool has_lower(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = unicode::next_scalar(s, i);
    // ASCII letters are decided here; ICU is asked just for characters from 0x80 up.
    if ((c >= 'a' && c <= 'z') || (c >= 0x80 && u_islower(static_cast<UChar32>(c)))) return true;
  }
  return false;
}


std::vector<std::string> resolve_class(SV name, const code::RepoView& view) {
  std::vector<SV> parts;
  for (std::size_t from = 0;;) {
    const auto dot = name.find('.', from);
    parts.push_back(name.substr(from, dot == SV::npos ? SV::npos : dot - from));
    if (dot == SV::npos) break;
    from = dot + 1;
  }
  // Tries the whole name as a path, then drops trailing segments while the one before is
  // capitalised. "a.b.Outer.Inner" is tried as "a/b/Outer/Inner.java" and "a/b/Outer.java", and
  // stops there because "b" is no type name.
  for (std::size_t i = parts.size(); i >= 1; --i) {
    std::string path;
    for (std::size_t k = 0; k < i; ++k) {
      if (k) path += '/';
      path += parts[k];
    }
    path += ".java";
    auto found = java_only(view.files_ending_with(path));
    if (!found.empty()) return found;
    if (i == 1) break;
    const SV before = parts[i - 2];
    if (before.empty() || before[0] < 'A' || before[0] > 'Z') break;
  }
  return {};
}

std::vector<std::string> resolve_import(SV from, SV spec, const code::RepoView& view) {
  std::vector<std::string> candidates;
  if (spec.size() >= 2 && spec.ends_with(".*")) {
    const SV pkg = spec.substr(0, spec.size() - 2);
    candidates = java_only(view.files_of_package(pkg));
    if (candidates.empty()) {
      std::string pkgpath(pkg);
      for (char& c : pkgpath)
        if (c == '.') c = '/';
      SV folder = folder_of(from);
      // Climbs from the importer's folder to the root: for "x/y/A.java" and package p.q it asks
      // for "x/y/p/q", "x/p/q" and "p/q".
      for (;;) {
        candidates = java_only(view.files_in(folder.empty() ? pkgpath : std::string(folder) + "/" + pkgpath));
        if (!candidates.empty() || folder.empty()) break;
        folder = folder_of(folder);
      }
    }
    // The name before ".*" can also be a class whose nested types are imported.
    if (candidates.empty()) candidates = resolve_class(pkg, view);
  } else {
    candidates = resolve_class(spec, view);
  }
  return path::nearest(from, candidates);
}

bool is_test(SV path) {
  const auto slash = path.rfind('/');
  const SV file = slash == SV::npos ? path : path.substr(slash + 1);
  if (file.size() <= 4 || !file.ends_with(".java")) return false;
  const SV stem = file.substr(0, file.size() - 5);
  if (each_source_set(path, [](SV set, std::size_t) {
        return set.size() >= 4 && (set.starts_with("test") || set.ends_with("Test"));
      }))
    return true;
  if (stem.size() >= 4) {
    // The capital after "Test" matters: "TestOrder" is a test, "Testing" is not.
    if (stem.starts_with("Test") && (stem.size() == 4 || (stem[4] >= 'A' && stem[4] <= 'Z'))) return true;
    if (stem.ends_with("Test") || stem.ends_with("Tests")) return true;
  }
  // The lower-case check keeps words in capitals out: "OrderIT" is a test, "AUDIT" is not.
  return stem.size() >= 2 && stem.ends_with("IT") && has_lower(stem);
}

std::optional<std::size_t> source_root(SV path, const Facts& facts) {
  std::optional<std::size_t> root;
  each_source_set(path, [&](SV set, std::size_t at) {
    if (set == "main" || (set.size() >= 4 && set.ends_with("Main"))) {
      root = at;
      return true;
    }
    return false;
  });
  if (root) return root;
  if (facts.types.empty()) return std::nullopt;
  // A nested type's scope also holds its outer types, so the shortest scope is the package.
  const std::string* package = &facts.types.front().scope;
  for (const auto& t : facts.types)
    if (t.scope.size() < package->size()) package = &t.scope;
  std::string pkgpath = *package;
  for (char& c : pkgpath)
    if (c == '.') c = '/';
  const auto slash = path.rfind('/');
  const SV folder = slash == SV::npos ? SV() : path.substr(0, slash);
  if (pkgpath.empty() || folder.size() < pkgpath.size() || !folder.ends_with(pkgpath)) return std::nullopt;
  // The match must begin at a folder boundary: package a.b does not fit "xa/b". For
  // "lib/a/b/X.java" the result is 7 - 3 = 4, the offset of "a/b".
  if (folder.size() > pkgpath.size() && folder[folder.size() - pkgpath.size() - 1] != '/') return std::nullopt;
  return folder.size() - pkgpath.size();
}

}  // namespace cv::arch::java
