#include "cv/arch/readers/readers.h"

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::dotnet {

bool wants(std::string_view p) {
  return p.ends_with(".csproj") || p.ends_with(".fsproj") || p.ends_with(".vbproj") || p.ends_with(".props") ||
         p.ends_with(".targets");
}

// Not read yet: no modules from this build system.
Reading read(const ReaderInput&) { return {}; }

}  // namespace cv::arch::dotnet
