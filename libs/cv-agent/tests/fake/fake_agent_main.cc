// The scripted test agent as a child process, for the tests of the real
// process road (launch, process group, kill, error-output tail). It speaks
// over its standard input and output; before it starts, those two are moved
// to private descriptors and replaced by /dev/null and standard error, so the
// shell children that scenarios start with this process's standard streams
// can never read the client's lines or write into the protocol stream.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "cv/agent/fake/agent.h"
#include "cv/platform/thread.h"

namespace {

// Tells main when the last holder of the agent's output let it go, so the
// process stays up while a thread a scenario started still has lines to send.
struct Released {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

class StdoutWriter final : public cv::agent::ByteWriter {
 public:
  StdoutWriter(int fd, std::shared_ptr<Released> released) : fd_(fd), released_(std::move(released)) {}
  ~StdoutWriter() override {
    std::lock_guard guard(released_->lock);
    released_->done = true;
    released_->cv.notify_all();
  }
  bool write_all(std::string_view bytes) override { return fd_.write_all(bytes); }
  bool flush() override { return true; }

 private:
  cv::agent::FdWriter fd_;
  std::shared_ptr<Released> released_;
};

int move_aside(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

int main() {
  int protocol_in = move_aside(STDIN_FILENO);
  int protocol_out = move_aside(STDOUT_FILENO);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (protocol_in < 0 || protocol_out < 0 || null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
      dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("fake-acp-agent: cannot set up its standard streams");
    return 2;
  }
  close(null_in);
  cv::platform::set_thread_name("fake-acp-agent");
  auto released = std::make_shared<Released>();
  std::optional<std::string> failure =
      cv::agent::fake::run(std::make_unique<cv::agent::FdReader>(protocol_in),
                           std::make_unique<StdoutWriter>(protocol_out, released));
  if (failure) cv::platform::report_crash("fake-acp-agent", *failure);
  std::unique_lock guard(released->lock);
  released->cv.wait(guard, [&] { return released->done; });
  return failure ? 1 : 0;
}
