/*
 * Resolves the text of an include to repository files, and finds headers and tests from paths
 * alone. An include is first tried as an exact path, through `under` and `normalize_path`, and the
 * first candidate that the view knows as a file wins. Only when all of those miss does a search by
 * path ending run, and only that search can give more than one result.
 */
#include "cv/arch/c/files.h"

#include "cv/arch/code/repo_view.h"
#include "cv/arch/path/path.h"

#include <algorithm>
#include <array>
#include <vector>

namespace cv::arch::c {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Empty parts are kept, so "a//b" gives "a", "", "b", and an empty string gives one empty part.
// The views point into `s`, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const auto slash = s.find('/', from);
    out.push_back(s.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) return out;
    from = slash + 1;
  }
}

std::optional<std::string> under(std::string_view folder, std::string_view spec) {
  return normalize_path(folder.empty() ? std::string(spec) : std::string(folder) + "/" + std::string(spec));
}

}  // namespace

std::vector<std::string> resolve_include(std::string_view from, std::string_view raw, const code::RepoView& view) {
  std::size_t b = 0;
  std::size_t e = raw.size();
  while (b < e && (raw[b] == ' ' || (raw[b] >= '\t' && raw[b] <= '\r'))) ++b;
  while (e > b && (raw[e - 1] == ' ' || (raw[e - 1] >= '\t' && raw[e - 1] <= '\r'))) --e;
  std::string spec(raw.substr(b, e - b));
  // Backslashes become slashes before any lookup, since the splitting and normalizing below know
  // only "/".
  std::replace(spec.begin(), spec.end(), '\\', '/');
  const auto slash = from.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : from.substr(0, slash);
  if (auto beside = under(folder, spec); beside && view.is_file(*beside)) return {*beside};
  for (const auto& dir : view.include_folders())
    if (auto c = under(dir, spec); c && view.is_file(*c)) return {*c};
  for (const auto& dir : view.include_folders_of(from))
    if (auto c = under(dir, spec); c && view.is_file(*c)) return {*c};
  const auto parts = split_slash(spec);
  // Leading steps say nothing about a path's ending, so "../../x/y.h" is searched for as "x/y.h".
  std::size_t first = 0;
  while (first < parts.size() && (parts[first].empty() || parts[first] == "." || parts[first] == "..")) ++first;
  // With no name left, the tail would be empty and give the search nothing to match on.
  if (first == parts.size()) return {};
  std::string tail;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) tail += '/';
    tail += parts[i];
  }
  return path::nearest(folder, view.visible_to(from, view.files_ending_with(tail)));
}

// Works on the text alone: "a/./b//../c" pushes "a" and "b", drops "b" at "..", and gives "a/c". A
// leading "/" is lost, and an empty path gives an empty string, not nullopt.
std::optional<std::string> normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const auto slash = path.find('/', from);
    const std::string_view part = path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (part == "..") {
      // A ".." with nothing left to drop climbs above the root, so there is no path to give.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> companion(std::string_view path,
                                     const std::function<bool(std::string_view)>& exists) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = path.substr(dot + 1);
  if (std::find(kHeaderExtensions.begin(), kHeaderExtensions.end(), ext) != kHeaderExtensions.end())
    return std::nullopt;
  // The order of `kHeaderExtensions` decides when several headers share the stem.
  for (const auto header : kHeaderExtensions) {
    std::string candidate(path.substr(0, dot + 1));
    candidate += header;
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_test(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const std::string lower = ascii_lower(stem);
  const std::string_view l = lower;
  if (l.starts_with("test_") || l.starts_with("tst_") || l.ends_with("_test") || l.ends_with("_tests") ||
      l.ends_with("_unittest"))
    return true;
  // Checked on the original case, so "ParserTest" counts but "latest" does not.
  return stem.ends_with("Test") || stem.ends_with("Tests");
}

}  // namespace cv::arch::c
