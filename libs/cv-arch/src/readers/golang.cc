#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::readers::golang {

bool wants(std::string_view p) {
  const auto name = path::file_name(p);
  if (name == "go.mod" || name == "go.work") return true;
  if (!p.ends_with(".go") || p.ends_with("_test.go")) return false;
  // Go never builds what lies in a testdata folder.
  std::size_t start = 0;
  while (true) {
    const auto at = p.find('/', start);
    if (p.substr(start, at == std::string_view::npos ? at : at - start) == "testdata") return false;
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::readers::golang
