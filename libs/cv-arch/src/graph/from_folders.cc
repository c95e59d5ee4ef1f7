/*
 * Builds a reading from folder names alone: each distinct top source folder, in sorted order,
 * becomes one module.
 */
#include "cv/arch/graph/from_folders.h"

#include <algorithm>

#include "cv/arch/readers/helpers.h"

namespace cv::arch::graph {

Module folder_module(std::string_view folder) {
  const std::string f(folder);
  const ModuleKind kind = f == "test" || f == "tests" ? ModuleKind::test : ModuleKind::library;
  // An empty folder gets the id "folders:.", while the fields filled from f stay empty.
  return {"folders:" + (f.empty() ? std::string(".") : f), f, f, f, kind, Ecosystem::folders};
}

Reading from_folders(const ReaderInput& input) {
  auto tops = readers::source_top_folders(input.paths);
  std::sort(tops.begin(), tops.end());
  // unique drops equal neighbours only, so the sort must come first.
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  Reading out;
  for (const auto& t : tops) out.modules.push_back(folder_module(t));
  return out;
}

}  // namespace cv::arch::graph
