// Fuzz target for the reports a repository's own test run leaves: the
// coverage report (LCOV, Cobertura, JaCoCo or the CRAP report, told apart by
// content), the CRAP report on its own, and the compile database's include
// folders. A report that cannot be read says why; every path read is one of
// the repository's, and every include folder lies inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/facts/crap_report.h"
#include "cv/arch/metrics/coverage_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::arch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> paths = {"src/main.c", "src/util/str.c", "lib/a.py", "app/src/Main.java",
                                                 "pkg/x/y.go", "src/lib.rs"};
  auto coverage = coverage::read_report(text, paths);
  if (!coverage && coverage.error().empty()) __builtin_trap();
  if (coverage)
    for (auto file : coverage->files())
      if (std::find(paths.begin(), paths.end(), file) == paths.end()) __builtin_trap();

  auto crap = Report::from_json(text);
  if (!crap && crap.error().empty()) __builtin_trap();

  // Relative to the repository ("" is its top folder), no piece climbing
  // out ("..x" is a folder's name).
  for (const std::string_view folder : code::include_folders(text, "/work/repo"))
    if (folder.starts_with('/') || folder.ends_with('/') || folder == ".." || folder.starts_with("../") ||
        folder.ends_with("/..") || folder.find("/../") != std::string_view::npos)
      __builtin_trap();
  return 0;
}
