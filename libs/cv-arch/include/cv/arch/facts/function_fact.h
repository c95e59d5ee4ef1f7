// One function of a source file with its lines, cyclomatic complexity and
// the digest of its text. Plain value; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cv::arch {

struct FunctionFact {
  std::string name;  // "Scope::name", "(anonymous)" when it has none
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t complexity = 1;
  std::uint64_t digest = 0;
  friend bool operator==(const FunctionFact&, const FunctionFact&) = default;
};

}  // namespace cv::arch
