// Byte streams under the agent protocol: a source and a sink that either a
// child's standard streams or an in-memory pipe provide, and the buffered line
// reader that splits what an agent sends into one-JSON-value lines.
// A stream object is used by one thread at a time; is_utf8 is pure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace cv::agent {

// A source of bytes. read() blocks until at least one byte is there and
// returns the count, 0 at the end of the stream, or -1 on a read error.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual long read(char* buffer, std::size_t size) = 0;
  // Ends the stream for its reader: a read() that blocks returns, and every
  // later one finds the end. Safe to call from any thread, more than once.
  virtual void interrupt() = 0;
};

// A sink of bytes. write_all() writes every byte or fails; flush() pushes out
// anything held back. Releasing a sink closes it.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual bool write_all(std::string_view bytes) = 0;
  virtual bool flush() = 0;
  // True after a write failed because the reader took nothing for too long.
  virtual bool timed_out() const { return false; }
};

// A file descriptor read until its end; the reader owns and closes it.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd);
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  long read(char* buffer, std::size_t size) override;
  void interrupt() override;

 private:
  int fd_;
  // A pipe whose write end interrupt() closes: read() waits on both.
  int wake_read_ = -1;
  std::atomic<int> wake_write_{-1};
};

// A file descriptor written whole; the writer owns and closes it. A write
// that makes no progress for `limit` fails (the reader stopped reading), so
// no caller waits on a stuck reader without end.
class FdWriter final : public ByteWriter {
 public:
  static constexpr std::chrono::milliseconds kWriteLimit{30000};
  explicit FdWriter(int fd, std::chrono::milliseconds limit = kWriteLimit);
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;
  bool write_all(std::string_view bytes) override;
  bool flush() override { return true; }
  bool timed_out() const override { return timed_out_; }

 private:
  int fd_;
  std::chrono::milliseconds limit_;
  bool timed_out_ = false;
};

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_utf8(std::string_view bytes);

enum class LineStatus {
  Line,     // a line was read (its "\n", and a "\r" before it, removed)
  End,      // the stream ended with nothing left
  Error,    // the source reported a read error
  TooLong,  // a line grew past the reader's limit; the stream is unusable
};

// Splits a source into lines: "\n" ends a line, a "\r" just before it goes
// too, and bytes after the last "\n" form a last line. The buffer grows as a
// line needs, up to max_line bytes. Past that, a reader that truncates keeps
// the first max_line bytes and skips the rest of the line; otherwise it
// reports TooLong.
class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  explicit LineReader(ByteReader& source, std::size_t max_line = std::string::npos,
                      bool truncate = false)
      : source_(source), max_line_(max_line), truncate_(truncate) {}
  LineStatus read_line(std::string& line);

 private:
  ByteReader& source_;
  std::size_t max_line_;
  bool truncate_;
  bool skipping_ = false;
  char buffer_[kBufferBytes];
  std::size_t begin_ = 0, end_ = 0;
  bool done_ = false;
};

}  // namespace cv::agent
