// The table of the ten analysed languages and the classifiers built on it:
// a path's language by extension, source files, headers, test and example
// folders. The analysers are reached only through the slots of their entry.
// Static data and pure functions: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/readers/records.h"

namespace cv::arch::code {

// The repository view that import resolution queries (built by the code
// model's reading of a state).
class RepoView;

struct Language {
  std::string_view family;
  std::string_view name;
  std::span<const std::string_view> extensions;
  std::span<const std::string_view> plain_members;
  std::span<const std::string_view> header_extensions;
  std::span<const std::string_view> excluded_suffixes;
  bool (*is_test_name)(std::string_view path);  // null when absent
  Facts (*read)(std::string_view path, std::string_view text);
  std::vector<std::string> (*resolve)(std::string_view from, std::string_view spec,
                                      const RepoView& repo);
  bool (*is_test)(std::string_view path);
  std::optional<std::string> (*companion)(std::string_view path,
                                          const std::function<bool(std::string_view)>& exists);
  std::optional<std::size_t> (*source_root)(std::string_view path, const Facts& facts);
  bool structural;
  bool file_modules;
  bool includes;
  bool module_visibility;
};

inline constexpr std::size_t kRust = 0, kC = 1, kCpp = 2, kJavaScript = 3, kTypeScript = 4,
                             kPython = 5, kJava = 6, kKotlin = 7, kCSharp = 8, kGo = 9;

// The ten entries; a language's index is its number throughout the model.
extern const std::array<Language, 10> LANGUAGES;

// The index of the path's language by the text after its last ".".
std::optional<std::size_t> language_of(std::string_view path);
// A path with a language, not one of its excluded endings, not ignored.
bool is_source(std::string_view path);
bool is_header(std::string_view path);

// Whether a folder of the path marks test or example code (test or
// example; nothing otherwise), the last part looked at first; exact and
// case-sensitive, unlike `kind_of_folder`.
std::optional<ModuleKind> kind_of_path(std::string_view path);

}  // namespace cv::arch::code
