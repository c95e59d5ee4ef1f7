// Memory in whole pages of its own, straight from the system: for a
// long-lived block whose unused tail goes back to the system while the
// block stays where it is.
#pragma once

#include <cstddef>

namespace cv::platform {

// A block of `bytes` (rounded up to whole pages) that reads as zeros; null
// when the system has no room for it.
void* take_pages(std::size_t bytes) noexcept;

// Ends a block of take_pages, given the size it was taken with.
void return_pages(void* block, std::size_t bytes) noexcept;

// Gives back to the system the pages of a block of take_pages that lie past
// its first `keep` bytes, up to the page that holds its byte `was` - 1; they
// stay in the block and read as zeros when written to again.
void give_back_pages(void* block, std::size_t keep, std::size_t was) noexcept;

}  // namespace cv::platform
