/*
 * Runs git clone as a child process and turns its standard error into progress callbacks or an
 * error text. One blocking loop reads the pipe to its end and hands each finished line to the
 * callback while logging it; the exit status then decides between opening the new repository and
 * an error built from the log.
 */
#include <cerrno>

#include <unistd.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/platform/process.h"

namespace cv::git {

namespace {
constexpr size_t kCloneReadBytes = 4096;
constexpr size_t kCloneErrorLines = 4;
}  // namespace

GitResult<Repo> Repo::clone(std::string_view url, const std::filesystem::path& dest,
                            bool submodules,
                            const std::function<void(std::string_view)>& progress) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "clone", "--progress"};
  if (submodules) {
    o.argv.emplace_back("--recurse-submodules");
    o.argv.emplace_back("--shallow-submodules");
  }
  o.argv.emplace_back("--");
  o.argv.emplace_back(url);
  o.argv.push_back(lossy(dest.native()));
  // Without a prompt git fails when it needs credentials, rather than waiting for an answer; the C
  // locale keeps its messages untranslated.
  o.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}};
  o.in = cv::platform::Stdio::Null;
  o.out = cv::platform::Stdio::Null;
  o.err = cv::platform::Stdio::Pipe;
  o.new_session = true;
  o.end_with_program = true;
  auto started = cv::platform::spawn(o);
  if (!started) return cv::err(start_failure(started.error()));
  cv::platform::Child child = std::move(started).value();

  std::vector<std::string> log;
  std::string line;
  char buf[kCloneReadBytes];
  int fd = child.stderr_fd();
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cv::err(GitError::spawn(errno));  // the child is killed and reaped
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // Git redraws a counter after a carriage return, so both characters end a line. "\r\n" gives
      // an empty second piece, which is dropped.
      if (c == '\r' || c == '\n') {
        std::string text = lossy_trim(line);
        line.clear();
        if (!text.empty()) {
          progress(text);
          log.push_back(std::move(text));
        }
      } else {
        line += c;
      }
    }
  }
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
  cv::platform::ExitStatus status = child.wait();
  if (status.success()) return Repo::open(dest);
  // Progress counters carry "%"; the lines without one say what went wrong.
  std::vector<std::string> kept;
  for (auto& l : log)
    if (l.find('%') == std::string::npos) kept.push_back(std::move(l));
  // With 6 kept lines this starts at 2 and joins the last four; with 3 it starts at 0.
  size_t from = kept.size() > kCloneErrorLines ? kept.size() - kCloneErrorLines : 0;
  std::string text;
  for (size_t i = from; i < kept.size(); ++i) {
    if (i > from) text += '\n';
    text += kept[i];
  }
  return cv::err(GitError(GitError::Failed{"clone", text, status.code}));
}

}  // namespace cv::git
