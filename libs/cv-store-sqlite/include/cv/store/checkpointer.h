// The "store-checkpoints" thread: with a connection of its own it runs a
// passive checkpoint of the store's write-ahead log after every quiet second.
// Owned by the Store; dropping it stops the thread at once and joins it.
// Not shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cv/store/connection.h"

namespace cv::store {

class Checkpointer {
 public:
  // Opens a second connection to the store file at `path` and starts the
  // thread. Never fails: any failure gives no checkpointer, and the main
  // connection then checkpoints on SQLite's own schedule.
  static std::optional<Checkpointer> spawn(const std::string& path);
  // The same on a connection opened already (one checked to be on the
  // locked store file): no checkpointer where the thread cannot start.
  static std::optional<Checkpointer> start(Connection connection);

  Checkpointer(Checkpointer&& other) noexcept = default;
  Checkpointer& operator=(Checkpointer&& other) noexcept;
  ~Checkpointer();

 private:
  struct Channel;
  Checkpointer(std::shared_ptr<Channel> channel, std::thread thread);
  void stop();

  std::shared_ptr<Channel> channel_;
  std::thread thread_;
};

}  // namespace cv::store
