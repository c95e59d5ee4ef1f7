/*
 * Recognises example and test folders by their names. A name is compared with two fixed lists and
 * then by suffix; the path form splits at slashes, lower-cases a part and stops at the first hit
 * from the left.
 */
#include "cv/arch/code/folder_kind.h"

#include "cv/arch/unicode.h"

namespace cv::arch::code {

namespace {

constexpr std::string_view kExampleFolders[] = {"bench",   "benches", "benchmark", "benchmarks", "example", "examples",
                                                "showcase", "sample", "samples",   "demo",       "demos"};
constexpr std::string_view kTestFolders[] = {
    "test",          "tests",           "testcases",         "testing",          "testdata",
    "test-data",     "test_data",       "__tests__",         "fixtures",         "fixture",
    "__fixtures__",  "test_fixture",    "test_fixtures",     "test-fixtures",    "fuzz",
    "e2e",           "unit-tests",      "integration-tests", "integration-test", "smoke-test",
    "smoke-tests",   "system-test",     "system-tests",      "functional-tests", "acceptance-tests"};

std::optional<ModuleKind> kind_of_part(std::string_view part) {
  return kind_of_folder_name(unicode::to_lower(part));
}

}  // namespace

// Compares the name as written: a caller that wants "Tests" to match must lower-case it first.
std::optional<ModuleKind> kind_of_folder_name(std::string_view name) {
  for (const auto n : kExampleFolders) {
    if (name == n) return ModuleKind::example;
  }
  for (const auto n : kTestFolders) {
    if (name == n) return ModuleKind::test;
  }
  // Catches compound names that are not listed, such as "api-tests".
  if (name.ends_with("-tests") || name.ends_with("_tests")) return ModuleKind::test;
  return std::nullopt;
}

// "examples/tests" gives example, since the leftmost hit wins. The last part is tested too, even
// when it is a file's name.
std::optional<ModuleKind> kind_of_folder(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto at = path.find('/', start);
    if (auto k = kind_of_part(path.substr(start, at == std::string_view::npos ? at : at - start))) return k;
    if (at == std::string_view::npos) return std::nullopt;
    start = at + 1;
  }
}

}  // namespace cv::arch::code
