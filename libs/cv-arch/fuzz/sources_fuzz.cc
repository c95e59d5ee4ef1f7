// Fuzz target for reading source files over arbitrary bytes: the first byte
// picks the language (by the file's extension), the rest is the file. Each
// language's analyser with its pinned grammar never crashes; the C and C++
// preparation keeps every byte's place (comments and masked literals keep
// their length and line breaks), so the places facts name stay true.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cv/arch/c/reader.h"
#include "cv/arch/code/read_file.h"

namespace {

constexpr std::string_view kPaths[] = {
    "src/a.c",   "src/a.h",    "src/a.cpp",  "src/a.hpp", "src/a.cc",  "src/lib.rs", "pkg/a.go",
    "pkg/a.py",  "web/a.js",   "web/a.ts",   "web/a.tsx", "web/a.jsx", "web/a.mjs", "src/A.java",
    "src/A.kt",  "src/A.cs",   "src/a.pyi",  "src/a.cxx", "src/a.hh",  "src/a.kts", "src/a.cjs",
};

void same_places(std::string_view before, std::string_view after) {
  if (after.size() != before.size()) __builtin_trap();
  for (std::size_t i = 0; i < before.size(); ++i)
    if ((before[i] == '\n') != (after[i] == '\n')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::arch;
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % std::size(kPaths)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto facts = code::read_file(path, text);
  (void)facts;
  if (path.find(".c") != std::string_view::npos || path.find(".h") != std::string_view::npos) {
    std::string storage, masked_storage;
    same_places(text, c::strip_comments(text, storage));
    same_places(text, c::mask(text, masked_storage));
  }
  return 0;
}
