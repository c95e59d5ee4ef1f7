/*
 * Maps private zeroed pages straight from the kernel, and can drop the contents of a block's tail
 * while its addresses stay mapped.
 */
#include "cv/platform/pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace cv::platform {

void* take_pages(std::size_t bytes) noexcept {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void return_pages(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

void give_back_pages(void* block, std::size_t keep, std::size_t was) noexcept {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // With 4096-byte pages and an aligned block, keep 5000 and was 10000 drop bytes 8192 up to
  // 12288; the page with the last kept byte stays.
  const std::uintptr_t from = (begin + keep + page - 1) / page * page;
  const std::uintptr_t to = (begin + was + page - 1) / page * page;
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace cv::platform
