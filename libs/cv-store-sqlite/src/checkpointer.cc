#include "cv/store/checkpointer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sqlite3.h>

#include "cv/platform/thread.h"
#include "cv/store/connection.h"

namespace cv::store {
namespace {
constexpr auto kQuietInterval = std::chrono::seconds(1);
constexpr const char* kThreadName = "store-checkpoints";
}  // namespace

// The stop message: closing the channel wakes the thread at once.
struct Checkpointer::Channel {
  std::mutex mutex;
  std::condition_variable wake;
  bool closed = false;

  // Waits up to one interval; true when the channel was closed meanwhile.
  bool wait_closed() {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, kQuietInterval, [this] { return closed; });
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_all();
  }
};

namespace {

void checkpoint_once(sqlite3* db) {
  // Busy databases and every other failure are simply retried next tick.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(PASSIVE)", -1, &stmt, nullptr) == SQLITE_OK) {
    (void)sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
}

}  // namespace

Checkpointer::Checkpointer(std::shared_ptr<Channel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

std::optional<Checkpointer> Checkpointer::spawn(const std::string& path) {
  auto opened = Connection::open(path);
  if (!opened.ok()) return std::nullopt;
  return start(std::move(opened).value());
}

std::optional<Checkpointer> Checkpointer::start(Connection connection) {
  auto conn = std::make_shared<Connection>(std::move(connection));
  auto channel = std::make_shared<Channel>();
  std::thread thread;
  try {
    thread = platform::start_thread(kThreadName, [conn, channel]() mutable {
      while (!channel->wait_closed()) checkpoint_once(conn->handle());
      conn.reset();  // the thread's connection closes before it ends
    });
  } catch (...) {
    return std::nullopt;
  }
  return Checkpointer(std::move(channel), std::move(thread));
}

void Checkpointer::stop() {
  if (channel_) channel_->close();
  channel_.reset();
  if (thread_.joinable()) thread_.join();
}

Checkpointer& Checkpointer::operator=(Checkpointer&& other) noexcept {
  if (this != &other) {
    stop();
    channel_ = std::move(other.channel_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Checkpointer::~Checkpointer() { stop(); }

}  // namespace cv::store
