#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::maven {

bool wants(std::string_view p) {
  if (path::file_name(p) == "pom.xml") return true;
  return p.find("/resources/META-INF/") != std::string_view::npos && !readers::is_ignored(p);
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::maven
