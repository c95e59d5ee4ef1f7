#include "frame/restart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cv/platform/process.h"
#include "frame/folder_lock.h"

namespace cv::desktop {
namespace {

constexpr const char* kTokenFdVar = "CORVANE_RESTART_TOKEN_FD";
std::vector<std::string> g_args;

// Nothing of this run may reach the next one but the token pipe and the
// data folder's lock: the listening socket especially must close, or the
// new run cannot bind it.
void close_on_exec_except(const std::vector<int>& keep) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    if (fd > 2 && std::find(keep.begin(), keep.end(), fd) == keep.end()) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

void remember_arguments(int argc, char** argv) { g_args.assign(argv, argv + argc); }

void restart_process(const std::string& token) {
  int fds[2] = {-1, -1};  // without a pipe no descriptor is kept open
  if (::pipe(fds) == 0) {
    platform::write_all(fds[1], token);
    platform::close_fd(fds[1]);
    ::setenv(kTokenFdVar, std::to_string(fds[0]).c_str(), 1);
  }
  // Held through the exec, so that no start takes the folder in between.
  std::vector<int> keep = hand_folder_lock_over();
  if (fds[0] >= 0) keep.push_back(fds[0]);
  close_on_exec_except(keep);
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>("corvane"));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());
  std::perror("cannot restart Corvane");
  std::_Exit(1);
}

std::optional<std::string> take_restart_token() {
  const char* v = std::getenv(kTokenFdVar);
  if (!v) return std::nullopt;
  int fd = std::atoi(v);
  ::unsetenv(kTokenFdVar);
  if (fd <= 2) return std::nullopt;
  auto token = platform::read_all(fd);
  platform::close_fd(fd);
  // A token cut short by a failed read would be another key.
  if (!token || token->empty()) return std::nullopt;
  return std::move(token).value();
}

}  // namespace cv::desktop
