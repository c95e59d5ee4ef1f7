/*
 * Finds dotted class names in text files under resources/META-INF and returns each with the path
 * it came from, repeats included.
 */
#include "cv/arch/readers/meta_inf.h"

#include <algorithm>

#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"

namespace cv::arch::readers {

std::vector<std::pair<std::string, std::string>> meta_inf_names(const ReaderInput& input) {
  static const Regex class_name(R"(\b(?:[a-z_][a-z0-9_]*\.){2,}[A-Z][A-Za-z0-9_$]*\b)");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : input.paths) {
    if (p.find("/resources/META-INF/") == std::string::npos || is_ignored(p)) continue;
    const std::string* text = input.text(p);
    if (!text) continue;
    for (const auto& m : class_name.find_all(*text)) {
      std::string name(m.text(0));
      // A nested class such as `a.b.Outer$Inner` is written `a.b.Outer.Inner`, with dots
      // throughout.
      std::replace(name.begin(), name.end(), '$', '.');
      out.emplace_back(p, std::move(name));
    }
  }
  return out;
}

}  // namespace cv::arch::readers
