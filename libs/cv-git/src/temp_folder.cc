#include "cv/git/temp_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

namespace cv::git {

namespace {
std::atomic<uint64_t> g_next_temp{0};
}

GitResult<std::filesystem::path> temp_folder() {
  uint64_t n = g_next_temp.fetch_add(1);
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::filesystem::create_directories(base, ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  // A predictable name in a shared folder could be taken first by another
  // user; mkdtemp adds a random part and creates the folder 0700.
  std::string templ = (base / fmt::format("corvane-{}-{}-XXXXXX", ::getpid(), n)).string();
  if (::mkdtemp(templ.data()) == nullptr) return cv::err(GitError::io(errno));
  return std::filesystem::path(templ);
}

}  // namespace cv::git
