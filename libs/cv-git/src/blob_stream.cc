/*
 * Reads many git objects through one `git cat-file --batch` child, sending ids to its stdin and
 * parsing headers and texts from its stdout. pump() moves the bytes and appends to out_; next()
 * parses from at_ in that buffer and calls pump() when it needs more. A one-shot stream has all
 * its ids at the start and ends with git's output, while a session stays open and counts
 * unanswered ids in pending_ until end_input(). Where sizes are not known beforehand, limit_ is
 * checked against each header and skip_ passes over the unwanted text.
 */
#include "cv/git/blob_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "decimal.h"

namespace cv::git::tree {

namespace {
constexpr size_t kReadChunk = 65536;
constexpr int kPipeBytes = 1 << 20;
}

// An id without a known size is left out like one over the limit, so fewer texts than ids may come
// back. A size equal to the limit passes.
bool BlobStream::asked(const Oid& id, const BlobSizes& sizes, uint64_t limit) {
  const auto it = sizes.find(id);
  return it != sizes.end() && it->second <= limit;
}

GitResult<BlobStream> BlobStream::start(const Repo& repo, const std::vector<Oid>& ids, const BlobSizes& sizes,
                                        uint64_t limit) {
  std::string input;
  for (const auto& id : ids) {
    if (!asked(id, sizes, limit)) continue;
    input += id.str();
    input += '\n';
  }
  return spawn(repo, std::move(input), false);
}

GitResult<BlobStream> BlobStream::start_unsized(const Repo& repo, const std::vector<Oid>& ids, uint64_t limit) {
  std::string input;
  lines_input(ids, input);
  CV_TRY_ASSIGN(BlobStream s, spawn(repo, std::move(input), false));
  // The sizes are unknown here, so next() applies the limit from each header instead.
  s.limit_ = limit;
  return s;
}

GitResult<BlobStream> BlobStream::open_session(const Repo& repo) { return spawn(repo, {}, true); }

// Input is dropped only once all of it has gone to git. A partly sent list stays, with new ids
// appended behind it, so written_ remains a valid offset.
void BlobStream::drop_written() {
  if (written_ == input_.size()) {
    input_.clear();
    written_ = 0;
  }
}

void BlobStream::ask(const std::vector<Oid>& ids, const BlobSizes& sizes, uint64_t limit) {
  drop_written();
  for (const auto& id : ids) {
    if (!asked(id, sizes, limit)) continue;
    input_ += id.str();
    input_ += '\n';
    // Only ids really sent are counted: next() would otherwise wait for an answer git never gives.
    ++pending_;
  }
}

void BlobStream::ask_unsized(const std::vector<Oid>& ids, uint64_t limit) {
  drop_written();
  // One limit serves the whole stream, so it also governs answers still pending and those of later
  // ask() calls.
  limit_ = limit;
  lines_input(ids, input_);
  pending_ += ids.size();
}

GitResult<BlobStream> BlobStream::spawn(const Repo& repo, std::string input, bool session) {
  BlobStream s;
  s.input_ = std::move(input);
  // With no ids, a one-shot stream starts no process; reap() and stop() know this case by the
  // negative pid.
  if (s.input_.empty() && !session) return s;
  s.session_ = session;
  s.cmd_ = command(repo.root, {"cat-file", "--batch"});
  auto child = cv::platform::spawn(s.cmd_.spawn_options(cv::platform::Stdio::Pipe));
  if (!child) return cv::err(start_failure(child.error()));
  s.child_ = std::move(*child);
  // Input goes in as git takes it, between reads: a long list cannot fill
  // both pipes at once.
  const int in = s.child_.stdin_fd();
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  // A larger pipe lets git write on while the reader parses (a failure
  // leaves the usual size).
  ::fcntl(s.child_.stdout_fd(), F_SETPIPE_SZ, kPipeBytes);
  s.out_done_ = false;
  s.err_done_ = false;
  return s;
}

// Passes over skip_ bytes, which may span many reads: with 100000 to skip and 65536 unread in the
// buffer, the first round leaves 34464 and pump() fetches more. False means a failed poll or read.
// True with skip_ still above 0 means the output ended inside the text, which next() reports as an
// error.
bool BlobStream::drop_skipped() {
  while (skip_ > 0) {
    const uint64_t here = std::min<uint64_t>(skip_, out_.size() - at_);
    at_ += here;
    skip_ -= here;
    if (at_ == out_.size()) {
      out_.clear();
      at_ = 0;
    }
    if (skip_ == 0) break;
    // As for a kept text, the newline after the last may be missing.
    if (out_done_) {
      if (skip_ == 1) skip_ = 0;
      break;
    }
    if (!pump()) return false;
  }
  return true;
}

// Polls until out_ has grown or git's output has ended. Input and error text are served in the
// same rounds, so git cannot stall on them while this waits. The end of output is a true return
// with out_done_ set; false leaves the reason in errno.
bool BlobStream::pump() {
  const size_t had = out_.size();
  while (out_.size() == had && !out_done_) {
    pollfd fds[3];
    nfds_t n = 0;
    int in_at = -1, out_at = -1, err_at = -1;
    // stdin is polled only while something is left to send, as an idle writable pipe would wake
    // poll at once, over and over.
    if (child_.stdin_fd() >= 0 && written_ < input_.size()) {
      in_at = static_cast<int>(n);
      fds[n++] = {child_.stdin_fd(), POLLOUT, 0};
    }
    out_at = static_cast<int>(n);
    fds[n++] = {child_.stdout_fd(), POLLIN, 0};
    if (!err_done_) {
      err_at = static_cast<int>(n);
      fds[n++] = {child_.stderr_fd(), POLLIN, 0};
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (in_at >= 0 && fds[in_at].revents) {
      const ssize_t w = ::write(child_.stdin_fd(), input_.data() + written_, input_.size() - written_);
      if (w > 0) written_ += static_cast<size_t>(w);
      // For a one-shot stream the close after the last id is git's end of input; a session keeps
      // the pipe open for more. A lasting write error closes it too, and reading goes on.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || (written_ == input_.size() && !session_))
        child_.close_stdin();
    }
    if (err_at >= 0 && fds[err_at].revents) {
      char buf[4096];
      const ssize_t r = ::read(child_.stderr_fd(), buf, sizeof buf);
      if (r > 0)
        err_.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        err_done_ = true;
    }
    if (fds[out_at].revents) {
      const size_t old = out_.size();
      out_.resize(old + kReadChunk);
      const ssize_t r = ::read(child_.stdout_fd(), out_.data() + old, kReadChunk);
      // Cut back to what was read, so the parser never sees filler bytes.
      out_.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
      if (r == 0) out_done_ = true;
      if (r < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
  }
  return true;
}

// Gives the next kept object, or an empty optional when a session has nothing pending or a
// one-shot output has ended. For a kept object at_ moves only once the whole text has arrived, so
// its header is parsed again after each pump().
GitResult<std::optional<std::pair<Oid, std::string>>> BlobStream::next() {
  const GitError bad(GitError::Unexpected{"cat-file --batch"});
  for (;;) {
    if (!drop_skipped()) return cv::err(GitError::io(errno));
    if (skip_ > 0) return cv::err(bad);
    // This must come before any read: with nothing pending, git writes nothing and poll would wait
    // without end.
    if (session_ && pending_ == 0) return std::optional<std::pair<Oid, std::string>>();
    const size_t nl = out_.find('\n', at_);
    if (nl != std::string::npos) {
      const std::string header = lossy(std::string_view(out_).substr(at_, nl - at_));
      std::vector<std::string_view> p;
      for (size_t i = 0; p.size() < 3;) {
        const size_t sp = header.find(' ', i);
        p.push_back(std::string_view(header).substr(i, sp == std::string::npos ? std::string::npos : sp - i));
        if (sp == std::string::npos) break;
        i = sp + 1;
      }
      // An id git does not have ("<id> missing") has no text.
      if (limit_ && p.size() == 2) {
        at_ = nl + 1;
        if (session_) --pending_;
        continue;
      }
      if (p.size() < 3) return cv::err(bad);
      const auto size = read_unsigned<uint64_t>(p[2]);
      if (!size) return cv::err(GitError(GitError::Unexpected{"cat-file"}));
      const size_t start = nl + 1;
      if (limit_ && (p[1] != "blob" || *size > *limit_)) {
        at_ = start;
        // The extra byte is the newline after the text: a size of 10 skips 11.
        skip_ = *size + 1;
        if (session_) --pending_;
        continue;
      }
      if (out_.size() - start >= *size + 1 || (out_done_ && out_.size() - start >= *size)) {
        CV_TRY_ASSIGN(Oid id, Oid::parse(p[0]));
        std::string text = lossy(std::string_view(out_).substr(start, *size));
        at_ = std::min(out_.size(), start + *size + 1);
        // What is consumed goes once it outweighs what is left.
        if (at_ > out_.size() - at_) {
          // Fewer bytes are moved than were consumed since the last move, so many small objects in
          // a large buffer stay cheap.
          out_.erase(0, at_);
          at_ = 0;
        }
        if (session_) --pending_;
        return std::optional<std::pair<Oid, std::string>>(std::pair{std::move(id), std::move(text)});
      }
      if (out_done_) return cv::err(session_ ? ended_early() : bad);
    } else if (out_done_) {
      if (session_) return cv::err(ended_early());
      // An end exactly between two objects is the normal one; leftover bytes without a newline are
      // a cut header.
      if (at_ == out_.size()) return std::optional<std::pair<Oid, std::string>>();
      return cv::err(bad);
    }
    if (!pump()) return cv::err(GitError::io(errno));
  }
}

// For a session this returns when nothing is pending, with the child still running. An error kills
// the child, so the stream is finished after it; texts gathered before stay in `out`.
GitResult<void> BlobStream::take_rest(BlobTexts& out) {
  for (;;) {
    auto next = this->next();
    if (!next) {
      stop();
      return cv::err(next.error());
    }
    if (!*next) return {};
    out.insert_or_assign(std::move((*next)->first), std::move((*next)->second));
  }
}

GitError BlobStream::ended_early() {
  // git's own exit status and error text say more than the general error, which is left for a git
  // that ended with success.
  if (auto ended = reap(); !ended) return std::move(ended.error());
  return GitError(GitError::Unexpected{"cat-file --batch"});
}

// Error text is drained before the wait, since git could not exit while blocked on a full pipe.
// Its output must have ended already for the same reason.
GitResult<void> BlobStream::reap() {
  if (child_.pid() < 0) return {};
  while (!err_done_) {
    char buf[4096];
    const ssize_t r = ::read(child_.stderr_fd(), buf, sizeof buf);
    if (r > 0)
      err_.append(buf, static_cast<size_t>(r));
    else if (r == 0 || errno != EINTR)
      err_done_ = true;
  }
  const cv::platform::ExitStatus status = child_.wait();
  if (!status.success()) return cv::err(failed(cmd_, Captured{status.code, {}, std::move(err_)}));
  return {};
}

void BlobStream::end_input() {
  if (!session_) return;
  // Its end is git's end of input, once what is asked has gone in.
  session_ = false;
  // pump() closes stdin only after a write, so with nothing left to write it has to be closed
  // here.
  if (written_ == input_.size()) child_.close_stdin();
}

GitResult<void> BlobStream::finish() {
  end_input();
  while (!out_done_) {
    // Unread output is thrown away: what is left now is marked consumed and erased in the next
    // round, so the buffer does not grow with the output.
    out_.erase(0, at_);
    at_ = out_.size();
    if (!pump()) return cv::err(GitError::io(errno));
  }
  return reap();
}

void BlobStream::stop() {
  if (child_.pid() >= 0 && !child_.reaped()) child_.kill_and_wait();
  // With both flags set, a later pump() returns without touching the pipes.
  out_done_ = err_done_ = true;
}

}  // namespace cv::git::tree
