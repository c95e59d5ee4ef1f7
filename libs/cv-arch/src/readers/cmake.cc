#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::cmake {

bool wants(std::string_view p) {
  return path::file_name(p) == "CMakeLists.txt" || p.ends_with(".cmake");
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::cmake
