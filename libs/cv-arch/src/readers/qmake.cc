#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::qmake {

bool wants(std::string_view p) {
  return (p.size() >= 4 && (p.ends_with(".pro") || p.ends_with(".pri") || p.ends_with(".prf"))) ||
         (p.size() >= 7 && p.ends_with(".prf.in"));
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::qmake
