// In-memory byte pipe: joins the agent client to an agent that runs on a
// thread of this process (the scripted test agent) exactly as a child's
// standard streams would. Unbounded, so a writer never waits for a reader.
// Safe to use from any number of threads; both ends share one Pipe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "cv/agent/byte_stream.h"

namespace cv::agent::pipe {

class Pipe {
 public:
  static std::shared_ptr<Pipe> create() { return std::make_shared<Pipe>(); }

  // Blocks while the pipe is empty and open; then moves up to `size` bytes
  // into `buffer` and returns their count. 0 means the pipe is closed and
  // drained: the end of the stream.
  std::size_t read(char* buffer, std::size_t size);
  // Appends every byte (also after close) and wakes the readers.
  std::size_t write(std::string_view bytes);
  // Marks the end of the stream; idempotent.
  void close();

 private:
  std::mutex lock_;  // "pipe lock"
  std::condition_variable readable_;
  std::deque<char> buffer_;
  bool closed_ = false;
};

// The reading end: a byte source over the pipe.
class PipeReader final : public ByteReader {
 public:
  explicit PipeReader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  long read(char* buffer, std::size_t size) override {
    return static_cast<long>(pipe_->read(buffer, size));
  }
  // What is in the pipe still comes, then its end.
  void interrupt() override { pipe_->close(); }
  const std::shared_ptr<Pipe>& pipe() const { return pipe_; }

 private:
  std::shared_ptr<Pipe> pipe_;
};

// The writing end: releasing it closes the pipe, so the reader always learns
// that no more bytes will come.
class PipeWriter final : public ByteWriter {
 public:
  explicit PipeWriter(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  PipeWriter(PipeWriter&&) = default;
  PipeWriter& operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
      if (pipe_) pipe_->close();
      pipe_ = std::move(other.pipe_);
    }
    return *this;
  }
  ~PipeWriter() override {
    if (pipe_) pipe_->close();
  }
  bool write_all(std::string_view bytes) override {
    pipe_->write(bytes);
    return true;
  }
  bool flush() override { return true; }

 private:
  std::shared_ptr<Pipe> pipe_;
};

}  // namespace cv::agent::pipe
