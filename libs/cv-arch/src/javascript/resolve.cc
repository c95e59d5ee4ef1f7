/*
 * Turns an import specifier into the repository file it names, and tells test files by their path.
 * An import first loses its query, then takes either the relative route, which folds path
 * segments, or the package route, which tries usual entry paths and then the files the view lists
 * as exported. Both end in the same probe: a path is spelled out into candidates and the first
 * that is a file wins. A result therefore holds one path or none.
 */
#include "cv/arch/javascript/resolve.h"

#include <array>
#include <optional>

namespace cv::arch::javascript {
namespace {

// Order is precedence: for "./a" with both a.ts and a.js present, a.ts is taken.
constexpr std::array<std::string_view, 9> kExtensions = {".ts", ".tsx", ".js", ".jsx", ".mjs",
                                                         ".cjs", ".mts", ".cts", ".d.ts"};

struct Twins {
  std::string_view suffix;
  std::vector<std::string_view> twins;
};

const std::array<Twins, 4>& twins() {
  static const std::array<Twins, 4> t = {Twins{".js", {".ts", ".tsx", ".d.ts"}}, Twins{".jsx", {".tsx"}},
                                          Twins{".mjs", {".mts"}}, Twins{".cjs", {".cts"}}};
  return t;
}

// Keeps empty pieces, so "a//b" gives "a", "", "b" and an empty string gives one empty piece. The
// pieces are views, so the text behind s must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::optional<std::string> first_present(std::string_view path, const code::RepoView& files) {
  for (std::string& c : candidates(path))
    if (files.is_file(c)) return std::move(c);
  return std::nullopt;
}

std::vector<std::string> one(std::optional<std::string> p) {
  if (!p) return {};
  return {std::move(*p)};
}

std::string in_folder(std::string_view folder, std::string_view rest) {
  return folder.empty() ? std::string(rest) : std::string(folder) + "/" + std::string(rest);
}

std::vector<std::string> resolve_relative(std::string_view from, std::string_view spec,
                                          const code::RepoView& files) {
  const std::size_t slash = from.rfind('/');
  const std::string joined =
      (slash == std::string_view::npos ? std::string() : std::string(from.substr(0, slash))) + "/" +
      std::string(spec);
  std::vector<std::string_view> kept;
  for (std::string_view seg : split(joined, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Climbing above the root resolves to nothing: from "a/b.ts", "../../x" pops "a" and then
      // finds no segment left.
      if (kept.empty()) return {};
      kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string path;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) path += '/';
    path += kept[i];
  }
  return one(first_present(path, files));
}

std::vector<std::string> resolve_package(std::string_view from, std::string_view spec,
                                         const code::RepoView& files) {
  const bool scoped = spec.starts_with('@');
  std::string name;
  std::optional<std::string> subpath;
  const std::size_t a = spec.find('/');
  if (a == std::string_view::npos) {
    name = spec;
  } else if (!scoped) {
    name = spec.substr(0, a);
    subpath = std::string(spec.substr(a + 1));
  } else {
    // "@s/p/x/y" gives the name "@s/p" and the subpath "x/y"; with no second slash, b is npos and
    // substr keeps the whole specifier.
    const std::size_t b = spec.find('/', a + 1);
    name = spec.substr(0, b);
    if (b != std::string_view::npos) subpath = std::string(spec.substr(b + 1));
  }
  // Only the folder look-up uses the underscore spelling; exported_files below gets the name as
  // written.
  std::string key = name;
  for (char& c : key)
    if (c == '-') c = '_';
  const std::optional<std::string> folder = files.package_file(from, key);
  if (!folder) return {};
  const std::size_t last_slash = name.rfind('/');
  const std::string last = last_slash == std::string::npos ? name : name.substr(last_slash + 1);
  const std::vector<std::string> bases =
      subpath ? std::vector<std::string>{"src/" + *subpath, *subpath, "lib/" + *subpath}
              : std::vector<std::string>{"src/index", "index", "src/" + last, "lib/index"};
  for (const std::string& base : bases)
    if (auto found = first_present(in_folder(*folder, base), files)) return {std::move(*found)};
  // The view joins entries to their package's folder and keys them by name;
  // of two packages of one name only the chosen folder's entries count.
  const std::string inside = folder->empty() ? std::string() : *folder + "/";
  for (const std::string& entry : files.exported_files(name, subpath.value_or(""))) {
    // The trailing slash in the prefix keeps "libs/ab/x.ts" from passing as part of "libs/a"; an
    // empty folder accepts each entry.
    if (!entry.starts_with(inside)) continue;
    if (auto found = first_present(entry, files)) return {std::move(*found)};
  }
  return {};
}

}  // namespace

std::vector<std::string> candidates(std::string_view path) {
  std::vector<std::string> out;
  // At most 22 paths: the path itself, 9 with extensions, up to 3 twins and 9 index files.
  out.reserve(22);
  out.emplace_back(path);
  for (std::string_view e : kExtensions) out.push_back(std::string(path) + std::string(e));
  for (const Twins& t : twins()) {
    // The suffixes include their dot, so "a.mjs" does not end with ".js" and no path matches two
    // rows.
    if (!path.ends_with(t.suffix)) continue;
    const std::string_view stem = path.substr(0, path.size() - t.suffix.size());
    for (std::string_view twin : t.twins) out.push_back(std::string(stem) + std::string(twin));
    break;
  }
  // An empty path is the root, where ".." from "src/a.ts" leads; it needs "index", not "/index".
  const std::string index = path.empty() ? std::string("index") : std::string(path) + "/index";
  for (std::string_view e : kExtensions) out.push_back(index + std::string(e));
  return out;
}

std::vector<std::string> resolve_import(std::string_view from, std::string_view spec,
                                        const code::RepoView& files) {
  spec = spec.substr(0, spec.find('?'));
  const bool relative = spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../");
  return relative ? resolve_relative(from, spec, files) : resolve_package(from, spec, files);
}

bool is_test(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto parts = split(file, '.');
  // Only the middle pieces count: "a.test.ts" is a test, while "test.ts" and "a.test" are not by
  // this rule.
  if (parts.size() > 2)
    for (std::size_t i = 1; i + 1 < parts.size(); ++i)
      if (parts[i] == "test" || parts[i] == "spec" || parts[i] == "test-d" || parts[i] == "spec-d") return true;
  if (slash == std::string_view::npos) return false;
  for (std::string_view seg : split(path.substr(0, slash), '/'))
    if (seg == "__tests__" || seg == "__mocks__") return true;
  return false;
}

}  // namespace cv::arch::javascript
