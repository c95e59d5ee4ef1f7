// A stand-in application handle for the tests: records what is emitted.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame/app_handle.h"

namespace cv::desktop {

// Keeps what the code under test emits in a list behind a mutex, since worker threads may emit
// while the test thread reads. Other requests get fixed answers: a notice succeeds, and a folder
// choice comes back empty.
class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(mutex);
    events.emplace_back(std::string(event), payload);
  }
  Result<void, std::string> notify(const std::string&, const std::string&, const std::optional<std::string>&,
                                   bool) override {
    return Ok{};
  }
  void clear_notices(const std::string&) override {}
  void choose_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  // Cannot return, so a test that reaches it ends the whole test process.
  [[noreturn]] void restart() override { std::abort(); }

  // Copies the list and leaves it in place, so a polling test meets earlier events again.
  std::vector<std::pair<std::string, Json>> taken() {
    std::lock_guard l(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

}  // namespace cv::desktop
