/*
 * Maps Kotlin import names to candidate source files, and classifies type names and paths by their
 * text. An import is tried from its longest form down to two segments, first as a file path and
 * then as a package, and the first non-empty answer is returned. File lookups go through the
 * RepoView passed in; the builtin and test checks need no view and keep no state.
 */
#include "cv/arch/kotlin/files.h"

#include <algorithm>
#include <array>

#include "cv/arch/code/repo_view.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::kotlin {
namespace {

using SV = std::string_view;

// Compared with the whole name in is_builtin_type, so Map is builtin while Map.Entry is not.
constexpr std::array<SV, 80> kBuiltins = {
    "Any", "Unit", "Nothing", "Boolean", "Byte", "Short", "Int", "Long", "Float", "Double", "Char", "String",
    "CharSequence", "Number", "UByte", "UShort", "UInt", "ULong", "Array", "BooleanArray", "ByteArray", "ShortArray",
    "IntArray", "LongArray", "FloatArray", "DoubleArray", "CharArray", "Comparable", "Throwable", "Exception", "Error",
    "RuntimeException", "IllegalStateException", "IllegalArgumentException", "Iterable", "Iterator", "Collection",
    "List", "Set", "Map", "MutableIterable", "MutableIterator", "MutableCollection", "MutableList", "MutableSet",
    "MutableMap", "Sequence", "Pair", "Triple", "Lazy", "Function", "Enum", "Annotation", "Deprecated", "Suppress",
    "JvmStatic", "JvmField", "JvmName", "JvmOverloads", "JvmInline", "JvmSynthetic", "JvmMultifileClass",
    "JvmSuppressWildcards", "JvmWildcard", "Throws", "Synchronized", "Volatile", "Transient", "PublishedApi", "OptIn",
    "RequiresOptIn", "Retention", "Target", "MustBeDocumented", "Repeatable", "DslMarker", "SinceKotlin",
    "ReplaceWith", "UnsafeVariance", "BuilderInference"};

bool is_source_path(SV p) { return p.ends_with(".kt") || p.ends_with(".kts") || p.ends_with(".java"); }

std::vector<std::string> sources_of_package(const code::RepoView& view, SV package) {
  auto files = view.files_of_package(package);
  std::erase_if(files, [](const std::string& p) { return !is_source_path(p); });
  return files;
}

std::vector<std::string> files_named(const std::vector<std::string>& paths, SV segment) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (syntax::file_stem(p) == segment) out.push_back(p);
  return out;
}

std::string joined(const std::vector<SV>& parts, std::size_t n, char sep) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> resolve_import(SV, SV spec, const code::RepoView& view) {
  const std::vector<SV> segments = syntax::split_path(spec, '.');
  if (spec.size() >= 2 && spec.ends_with(".*")) {
    auto files = sources_of_package(view, joined(segments, segments.size(), '.'));
    if (!files.empty()) return files;
  }
  // Drops one trailing segment per round, so an import of a member still reaches its class:
  // a.b.C.make looks for a/b/C/make.kt and later for a/b/C.kt. The loop ends at two segments, so a
  // bare name is not looked up.
  for (std::size_t g = segments.size(); g >= 2; --g) {
    const std::string path = joined(segments, g, '/');
    auto found = view.files_ending_with(path + ".kt");
    for (auto& j : view.files_ending_with(path + ".java")) found.push_back(std::move(j));
    if (!found.empty()) return found;
    // With no such file, the segments before the last are read as a package. A file named like the
    // last segment is preferred; otherwise the whole package is returned, since a Kotlin
    // declaration may live in a file of another name.
    auto package = sources_of_package(view, joined(segments, g - 1, '.'));
    if (!package.empty()) {
      auto named = files_named(package, segments[g - 1]);
      return named.empty() ? package : named;
    }
  }
  return {};
}

bool is_builtin_type(SV name, std::span<const std::string> type_parameters) {
  // An empty name counts as builtin. Type parameters are matched by the first segment, so T.Key is
  // builtin where T is a parameter.
  if (name.empty()) return true;
  const SV first = name.substr(0, name.find('.'));
  if (std::find(type_parameters.begin(), type_parameters.end(), first) != type_parameters.end()) return true;
  return std::find(kBuiltins.begin(), kBuiltins.end(), name) != kBuiltins.end();
}

bool is_test(SV path) {
  const auto slash = path.rfind('/');
  const SV folder = slash == SV::npos ? SV() : path.substr(0, slash);
  const SV file = slash == SV::npos ? path : path.substr(slash + 1);
  const SV stem = file.substr(0, file.rfind('.'));
  if (!folder.empty()) {
    std::vector<SV> parts;
    for (std::size_t at = 0;;) {
      const auto s = folder.find('/', at);
      parts.push_back(folder.substr(at, s == SV::npos ? SV::npos : s - at));
      if (s == SV::npos) break;
      at = s + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const SV p = parts[i];
      if (p == "test" || p == "tests" || (p.size() >= 5 && p.ends_with("Test"))) return true;
      // The folder right after the first src settles the folder check: src/androidTest/A.kt is a
      // test, src/main/test/A.kt is not.
      if (p == "src") {
        if (i + 1 < parts.size()) {
          const SV next = parts[i + 1];
          if ((next.size() >= 4 && next.starts_with("test")) || (next.size() >= 5 && next.ends_with("Test"))) return true;
        }
        break;
      }
    }
  }
  return (stem.size() >= 4 && stem.ends_with("Test")) || (stem.size() >= 5 && stem.ends_with("Tests"));
}

}  // namespace cv::arch::kotlin
