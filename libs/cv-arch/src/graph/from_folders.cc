#include "cv/arch/graph/from_folders.h"

#include <algorithm>

#include "cv/arch/readers/helpers.h"

namespace cv::arch::graph {

Reading from_folders(const ReaderInput& input) {
  auto tops = readers::source_top_folders(input.paths);
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  Reading out;
  for (auto& t : tops) {
    const ModuleKind kind = t == "test" || t == "tests" ? ModuleKind::test : ModuleKind::library;
    out.modules.push_back({"folders:" + t, t, t, t, kind, Ecosystem::folders});
  }
  return out;
}

}  // namespace cv::arch::graph
