/*
 * Judges by file name alone: "test_a.py", "a_test.py", "tests.py" and "conftest.py" count as
 * tests, "test.py" does not.
 */
#include "cv/arch/python/test_name.h"

#include "cv/arch/path/path.h"

namespace cv::arch::python {

bool is_test_name(std::string_view p) {
  std::string_view stem = path::file_name(p);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  if (stem == "tests" || stem == "conftest") return true;
  return stem.size() >= 5 && (stem.starts_with("test_") || stem.ends_with("_test"));
}

}  // namespace cv::arch::python
