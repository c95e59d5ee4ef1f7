/*
 * Moves bytes between file descriptors and the protocol, and cuts the incoming stream into lines.
 * FdReader and FdWriter own their descriptors and close them when destroyed; LineReader pulls
 * blocks from a source and carries what follows a line break over to the next call. Waiting is
 * done in poll(), so another thread can end a read and a stalled write runs into a limit.
 */
#include "cv/agent/byte_stream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "cv/platform/process.h"

namespace cv::agent {

FdReader::FdReader(int fd) : fd_(fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    wake_read_ = ends[0];
    wake_write_.store(ends[1]);
  }
}

FdReader::~FdReader() {
  platform::close_fd(fd_);
  interrupt();
  if (wake_read_ >= 0) platform::close_fd(wake_read_);
}

void FdReader::interrupt() {
  // Closing the write end raises a hang-up on wake_read_, which ends a poll() under way in read().
  // The exchange lets only one caller get the descriptor, so it is closed once.
  int w = wake_write_.exchange(-1);
  if (w >= 0) platform::close_fd(w);
}

long FdReader::read(char* buffer, std::size_t size) {
  for (;;) {
    if (wake_read_ >= 0) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      int ready = ::poll(p, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      // What the source still has comes first; then the closed wake pipe
      // reads as the end of the stream.
      if (p[0].revents == 0 && p[1].revents != 0) return 0;
    }
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

FdWriter::~FdWriter() { platform::close_fd(fd_); }

FdWriter::FdWriter(int fd, std::chrono::milliseconds limit) : fd_(fd), limit_(limit) {
  // Waits happen in poll() with the limit, never in write().
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

bool FdWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The pipe is full. The limit applies to each wait, not to the whole text: every time some
    // bytes are taken, the next wait starts afresh.
    pollfd p{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(limit_.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      timed_out_ = true;
      return false;
    }
    if (ready < 0) return false;
  }
  return true;
}

bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The range of the second byte narrows after some first bytes to refuse overlong forms and
    // values above U+10FFFF. E0 80 80 fails, for example, because 80 is below A0.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

LineStatus LineReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_ + begin_;
      const void* nl = std::memchr(start, '\n', end_ - begin_);
      std::size_t take = nl ? static_cast<const char*>(nl) - start : end_ - begin_;
      if (skipping_) {
        // the rest of a line already cut at max_line_
      } else if (line.size() + take > max_line_) {
        if (!truncate_) return LineStatus::TooLong;
        // Fills the line up to the limit and drops the rest. With a limit of 10 and 8 bytes held,
        // a block of 5 adds 2, and skipping_ discards input up to the next line break.
        line.append(start, max_line_ - line.size());
        skipping_ = true;
      } else {
        line.append(start, take);
      }
      begin_ += take;
      if (nl) {
        ++begin_;
        skipping_ = false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return LineStatus::Line;
      }
    }
    // Text after the last line break still counts as a line; the call after that returns End.
    if (done_) {
      skipping_ = false;
      return line.empty() ? LineStatus::End : LineStatus::Line;
    }
    long n = source_.read(buffer_, sizeof buffer_);
    begin_ = 0;
    end_ = 0;
    if (n < 0) return LineStatus::Error;
    if (n == 0) {
      done_ = true;
      continue;
    }
    end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace cv::agent
