#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::gradle {

bool wants(std::string_view p) {
  const auto name = path::file_name(p);
  if (name == "build.gradle" || name == "settings.gradle" || name == "build.gradle.kts" ||
      name == "settings.gradle.kts")
    return true;
  if (p.find("/src/main/") != std::string_view::npos && (p.ends_with(".gradle.kts") || p.ends_with(".gradle")))
    return true;
  return p.find("/resources/META-INF/") != std::string_view::npos && !readers::is_ignored(p);
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::gradle
