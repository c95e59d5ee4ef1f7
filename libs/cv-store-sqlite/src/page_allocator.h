// Blocks in pages of their own, for a load's few long-lived lists that
// shrink in place. Internal to cv-store-sqlite.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "cv/platform/pages.h"

namespace cv::store {

// Blocks of 64 KiB or more are mapped on their own and unmapped when freed;
// smaller ones come from the heap, where a mapping would cost more than it
// gives back.
template <class T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedBytes = 64 * 1024;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    void* p = platform::take_pages(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) {
      ::operator delete(p, std::align_val_t(alignof(T)));
      return;
    }
    platform::return_pages(p, bytes);
  }

  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

// Gives the whole pages of a mapped list's block that its last `was`
// elements reached past its elements now back to the system; they read as
// zeros if the list grows into them again.
template <class T>
void give_back_unused(std::vector<T, PageAllocator<T>>& list, std::size_t was) {
  if (list.capacity() * sizeof(T) < PageAllocator<T>::kMappedBytes || was <= list.size()) return;
  platform::give_back_pages(list.data(), list.size() * sizeof(T), was * sizeof(T));
}

}  // namespace cv::store
