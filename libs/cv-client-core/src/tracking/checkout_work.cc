/*
 * Tracks the work running in each checkout, keyed by resolved folder path. begin hands out a Hold
 * whose release calls end. The thread that began the work may begin again, which only raises a
 * depth, while other threads are refused. The listener hears of the first begin and the last end.
 */
#include "cv/core/tracking/checkout_work.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace cv::core::track {
namespace {

// One key per folder however it was named (a trailing slash, a link).
std::string key_of(std::string_view workspace) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(std::filesystem::path(workspace), ec);
  // A path that cannot be resolved is only tidied as text, so links in it are not followed.
  std::string key = (ec ? std::filesystem::path(workspace).lexically_normal() : real).string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

void CheckoutWork::Hold::release() {
  if (owner_) owner_->end(workspace_);
  // Cleared so that a second release does not end the work twice.
  owner_ = nullptr;
}

Result<CheckoutWork::Hold, CoreError> CheckoutWork::begin(std::string_view workspace, WorkUnderWay work) {
  std::string key = key_of(workspace);
  Listener told;
  {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(key); it != running_.end()) {
      if (it->second.by != std::this_thread::get_id()) return err(CoreError::refused(busy_text(it->second.work)));
      ++it->second.depth;
      return Hold(this, std::string(workspace));
    }
    running_.emplace(key, Running{work, std::this_thread::get_id()});
    // Copied under the mutex but called after it is let go, so a listener that calls back in does
    // not block on it.
    told = listener_;
  }
  if (told) told(std::string(workspace), work, true);
  return Hold(this, std::string(workspace));
}

void CheckoutWork::end(const std::string& workspace) {
  Listener told;
  WorkUnderWay ended;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(key_of(workspace));
    // An inner end only lowers the depth; the listener is told by the one that reaches zero.
    if (it == running_.end() || --it->second.depth > 0) return;
    ended = std::move(it->second.work);
    running_.erase(it);
    told = listener_;
  }
  if (told) told(workspace, ended, false);
}

std::optional<WorkUnderWay> CheckoutWork::under_way(std::string_view workspace) const {
  std::lock_guard lock(mutex_);
  auto it = running_.find(key_of(workspace));
  if (it == running_.end()) return std::nullopt;
  return it->second.work;
}

void CheckoutWork::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::string busy_text(const WorkUnderWay& work) {
  return fmt::format("{} is under way in this checkout; try again once it has ended", work.what);
}

CheckoutWork& checkout_work(Engine& engine, platform::NamedMutex& lock) {
  auto guard = platform::lock_named(lock);
  return engine.memo<CheckoutWork>();
}

Result<void, CoreError> refuse_while_busy(Engine& engine, platform::NamedMutex& lock, std::string_view workspace) {
  // Unlike begin, this refuses the working thread too, and it holds nothing afterwards.
  if (auto work = checkout_work(engine, lock).under_way(workspace)) return err(CoreError::refused(busy_text(*work)));
  return Ok{};
}

}  // namespace cv::core::track
