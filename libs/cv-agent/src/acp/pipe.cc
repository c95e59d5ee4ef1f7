/*
 * Passes bytes from writer to reader through one locked buffer that grows as needed: read sleeps
 * until bytes or the close arrive, while write does not wait for room.
 */
#include "cv/agent/pipe.h"

#include <algorithm>

namespace cv::agent::pipe {

std::size_t Pipe::read(char* buffer, std::size_t size) {
  std::unique_lock lock(lock_);
  readable_.wait(lock, [&] { return !buffer_.empty() || closed_; });
  std::size_t n = std::min(size, buffer_.size());
  std::copy_n(buffer_.begin(), n, buffer);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  // For a nonzero size, 0 means closed and drained; earlier bytes come out first.
  return n;
}

std::size_t Pipe::write(std::string_view bytes) {
  {
    std::lock_guard lock(lock_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  readable_.notify_all();
  return bytes.size();
}

void Pipe::close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  readable_.notify_all();
}

}  // namespace cv::agent::pipe
