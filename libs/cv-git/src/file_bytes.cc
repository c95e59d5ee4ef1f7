/*
 * Loads a whole file into a string through a descriptor that is closed before the result is
 * examined, so a failed read releases it just as a good one does.
 */
#include "file_bytes.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "cv/platform/process.h"

namespace cv::git {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  auto read = cv::platform::read_all(fd);
  ::close(fd);
  if (!read) {
    if (error) *error = read.error();
    return std::nullopt;
  }
  return std::move(read).value();
}

}  // namespace cv::git
