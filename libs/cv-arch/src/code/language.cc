/*
 * Holds the table of supported languages and answers from a path which language, if any, a file is
 * in. A path's last extension picks a row; the row then supplies the reader, the import resolver,
 * the test check and the switches other code consults. Source and header checks add the row's
 * exclusions and the general ignore rule. A separate walk over the path tells example and test
 * code by folder name.
 */
#include "cv/arch/code/language.h"

#include <algorithm>

#include "cv/arch/java/java.h"
#include "cv/arch/javascript/resolve.h"
#include "cv/arch/kotlin/files.h"
#include "cv/arch/python/resolve.h"
#include "cv/arch/python/test_name.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/rust/rust.h"
#include "cv/arch/c/files.h"
#include "cv/arch/csharp/csharp.h"
#include "cv/arch/code/analysers.h"
#include "cv/arch/golang/golang.h"
#include "cv/arch/code/folder_kind.h"

namespace cv::arch::code {
namespace {

using SV = std::string_view;

constexpr std::array<SV, 1> kRustExt = {"rs"};
constexpr std::array<SV, 1> kCExt = {"c"};
// "h" is listed here and not under C, so a .h file is read as C++ even in a pure C project.
constexpr std::array<SV, 10> kCppExt = {"cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "ipp", "inl"};
constexpr std::array<SV, 4> kJsExt = {"js", "jsx", "mjs", "cjs"};
constexpr std::array<SV, 4> kTsExt = {"ts", "tsx", "mts", "cts"};
constexpr std::array<SV, 1> kPyExt = {"py"};
constexpr std::array<SV, 1> kJavaExt = {"java"};
constexpr std::array<SV, 2> kKtExt = {"kt", "kts"};
constexpr std::array<SV, 1> kCsExt = {"cs"};
constexpr std::array<SV, 1> kGoExt = {"go"};

constexpr std::array<SV, 9> kHeaders = {"h", "hh", "hpp", "hxx", "h++", "ipp", "inl", "tpp", "txx"};
// "build.gradle.kts" has the extension "kts" and so finds the Kotlin row; this suffix keeps it
// from counting as source.
constexpr std::array<SV, 1> kKtExcluded = {".gradle.kts"};

constexpr std::array<SV, 9> kRustPlain = {"clone", "to_string", "to_owned", "eq", "ne",
                                          "cmp",   "partial_cmp", "hash",   "fmt"};
constexpr std::array<SV, 3> kJsPlain = {"toString", "valueOf", "toJSON"};
constexpr std::array<SV, 5> kPyPlain = {"__str__", "__repr__", "__eq__", "__ne__", "__hash__"};
constexpr std::array<SV, 4> kJavaPlain = {"toString", "equals", "hashCode", "getClass"};
constexpr std::array<SV, 3> kKtPlain = {"toString", "equals", "hashCode"};
constexpr std::array<SV, 4> kCsPlain = {"ToString", "Equals", "GetHashCode", "GetType"};

bool ends_with(SV s, SV tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// Cuts at the last dot of the whole path, not of the file name. "a.d/Makefile" gives "d/Makefile",
// which matches no row.
std::optional<SV> extension_of(SV path) {
  const auto dot = path.rfind('.');
  if (dot == SV::npos) return std::nullopt;
  return path.substr(dot + 1);
}

bool excluded(const Language& lang, SV path) {
  return std::any_of(lang.excluded_suffixes.begin(), lang.excluded_suffixes.end(),
                     [&](SV s) { return ends_with(path, s); });
}

}  // namespace

// Rows are filled by position, so the four closing booleans must keep their order. A row's index
// is stored as a type's `language` and used to index this table again: all users must agree on one
// order. Languages with a common first name, such as Java and Kotlin, are still separate rows with
// their own reader.
const std::array<Language, 10> LANGUAGES = {{
    {"Rust", "Rust", kRustExt, kRustPlain, {}, {}, nullptr, analysers::read_rust, rust::resolve_use,
     rust::is_test, analysers::companion_none, analysers::source_root_none, false, true,
     false, true},
    {"C and C++", "C and C++", kCExt, {}, kHeaders, {}, nullptr, analysers::read_c,
     c::resolve_include, c::is_test, c::companion,
     analysers::source_root_none, false, false, true, false},
    {"C and C++", "C and C++", kCppExt, {}, kHeaders, {}, nullptr, analysers::read_cpp,
     c::resolve_include, c::is_test, c::companion,
     analysers::source_root_none, false, false, true, false},
    {"JavaScript and TypeScript", "JavaScript", kJsExt, kJsPlain, {}, {}, nullptr,
     analysers::read_javascript, javascript::resolve_import, javascript::is_test,
     analysers::companion_none, analysers::source_root_none, false, true, false, false},
    {"JavaScript and TypeScript", "TypeScript", kTsExt, kJsPlain, {}, {}, nullptr,
     analysers::read_javascript, javascript::resolve_import, javascript::is_test,
     analysers::companion_none, analysers::source_root_none, true, true, false, false},
    {"Python", "Python", kPyExt, kPyPlain, {}, {}, python::is_test_name, analysers::read_python,
     python::resolve_import, python::is_test, analysers::companion_none,
     analysers::source_root_none, true, true, false, false},
    {"Java and Kotlin", "Java", kJavaExt, kJavaPlain, {}, {}, nullptr, analysers::read_java,
     java::resolve_import, java::is_test, analysers::companion_none,
     java::source_root, false, false, false, false},
    {"Java and Kotlin", "Kotlin", kKtExt, kKtPlain, {}, kKtExcluded, nullptr, analysers::read_kotlin,
     kotlin::resolve_import, kotlin::is_test, analysers::companion_none,
     java::source_root, false, false, false, true},
    {"C#, F# and Visual Basic", "C#", kCsExt, kCsPlain, {}, {}, nullptr, analysers::read_csharp,
     csharp::resolve_using, csharp::is_test, analysers::companion_none,
     analysers::source_root_none, false, false, false, true},
    {"Go", "Go", kGoExt, {}, {}, {}, nullptr, analysers::read_go, golang::resolve_import,
     golang::is_test, analysers::companion_none, analysers::source_root_none, true, false,
     false, false},
}};

// Returns a row index and not a language name, for indexing LANGUAGES. Extensions are compared as
// written, so "Main.JAVA" has no language. The first row listing the extension wins, so an
// extension should stand in one row.
std::optional<std::size_t> language_of(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    const auto& e = LANGUAGES[i].extensions;
    if (std::find(e.begin(), e.end(), *ext) != e.end()) return i;
  }
  return std::nullopt;
}

// Stricter than language_of(): a file may have a language and still be excluded by its suffix or
// ignored by the readers.
bool is_source(std::string_view path) {
  const auto lang = language_of(path);
  return lang && !excluded(LANGUAGES[*lang], path) && !readers::is_ignored(path);
}

// The extension must first belong to a language; its row is then asked which extensions are
// headers. Both C rows share one list, and for rows with an empty list the answer is false.
bool is_header(std::string_view path) {
  const auto ext = extension_of(path);
  const auto lang = language_of(path);
  if (!ext || !lang) return false;
  const Language& l = LANGUAGES[*lang];
  if (excluded(l, path) || readers::is_ignored(path)) return false;
  return std::find(l.header_extensions.begin(), l.header_extensions.end(), *ext) !=
         l.header_extensions.end();
}

// Walks from the file name up to the root, so the deepest match wins: "examples/tests/x.cc" gives
// test, where kind_of_folder() gives example. Parts are not lower-cased here.
std::optional<ModuleKind> kind_of_path(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    // With a leading slash `end` reaches 0, and `end - 1` would wrap round to the largest value.
    // The guard makes the empty first part the last one tried.
    const auto slash = end == 0 ? SV::npos : path.rfind('/', end - 1);
    const std::size_t from = slash == SV::npos ? 0 : slash + 1;
    if (auto kind = kind_of_folder_name(path.substr(from, end - from))) return kind;
    if (slash == SV::npos) return std::nullopt;
    end = slash;
  }
}

}  // namespace cv::arch::code
