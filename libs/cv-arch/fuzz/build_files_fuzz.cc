// Fuzz target for build file readers (CV_FUZZ_READERS, namespaces of
// cv::arch) over a repository's files: none crashes, and for the
// interpreting readers (CMake, qmake) the budget bounds the time a reading
// takes, whatever the text makes the interpreter do.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "cv/arch/readers/readers.h"
#include "files.h"

namespace {

using namespace cv::arch;

template <auto wants, auto read>
void one(ReaderInput input) {
  // The texts the program hands over: those of the files the reader wants.
  std::erase_if(input.texts, [](const auto& entry) { return !wants(entry.first); });
  const auto started = std::chrono::steady_clock::now();
  auto reading = read(input);
  (void)reading;
  // Far above what a budgeted reading takes even under the sanitizers.
  if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) std::abort();
}

}  // namespace

#define CV_FUZZ_READ(ns) one<&ns::wants, &ns::read>(input);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto input = fuzz::files(text, CV_FUZZ_FIRST_FILE);
  CV_FUZZ_READERS
  return 0;
}
