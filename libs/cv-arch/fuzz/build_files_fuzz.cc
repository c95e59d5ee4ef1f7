// Fuzz target for build file readers (CV_FUZZ_READERS, namespaces of
// cv::arch) over a repository's files: none crashes, and for the
// interpreting readers (CMake, qmake) the budget bounds the time a reading
// takes, whatever the text makes the interpreter do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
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
  // Processor time, which a loaded machine does not stretch.
  const std::clock_t started = std::clock();
  auto reading = read(input);
  (void)reading;
  // Far above what a budgeted reading takes: a reading that spends the
  // whole budget takes under a second, and 10 to 20 s under the sanitizers.
  if (std::clock() - started > 60 * CLOCKS_PER_SEC) std::abort();
}

}  // namespace

#define CV_FUZZ_READ(ns) one<&ns::wants, &ns::read>(input);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto input = fuzz::files(text, CV_FUZZ_FIRST_FILE);
  CV_FUZZ_READERS
  return 0;
}
