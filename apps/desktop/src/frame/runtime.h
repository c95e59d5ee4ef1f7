// The asynchronous runtime of the commands: a core pool of a few threads on
// which command futures run, and an elastic blocking pool for bodies that may
// wait minutes on git, the network or an agent (it grows a thread whenever no
// worker is idle, so long bodies never starve the others). Every task gets a
// number; a task that panics is reported to the panic hook and turned into the
// runtime's text "task N panicked with message ...". Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cv/platform/result.h"

namespace cv::desktop {

// How a task ended when it did not return normally.
std::string task_panic_text(std::uint64_t task, std::exception_ptr error);

class Runtime {
 public:
  struct Options {
    unsigned core_threads = 0;        // 0: the machine's parallelism, at least 2
    unsigned max_blocking = 512;      // upper bound of the blocking pool
    unsigned blocking_idle_ms = 10000;  // an idle blocking worker ends after this
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // waits for the running tasks; queued ones still run
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the core pool. `on_panic` (may be empty) runs, on the same
  // thread, with the panic's text when the task throws.
  std::uint64_t spawn(std::function<void()> task,
                      std::function<void(std::string)> on_panic = {});

  // Runs `body` on the blocking pool and hands its result, or the text of its
  // panic, to `done` (on the blocking worker).
  template <class T>
  std::uint64_t spawn_blocking(std::function<Result<T, std::string>()> body,
                               std::function<void(Result<T, std::string>)> done) {
    auto shared_done = std::make_shared<std::function<void(Result<T, std::string>)>>(std::move(done));
    return submit_blocking(
        [body = std::move(body), shared_done] { (*shared_done)(body()); },
        [shared_done](std::string text) { (*shared_done)(err(std::move(text))); });
  }

  // The number the next task will get (for tests).
  std::uint64_t next_task_number() const { return next_task_.load(); }
  // Takes a number for work that runs outside the pools (a quick command).
  std::uint64_t new_task_number() { return next_task_++; }
  unsigned blocking_threads() const;

 private:
  struct Job {
    std::uint64_t number;
    std::function<void()> run;
    std::function<void(std::string)> on_panic;
  };
  struct Pool;
  std::uint64_t submit_blocking(std::function<void()> run, std::function<void(std::string)> on_panic);
  static void run_job(Job& job);

  Options options_;
  std::atomic<std::uint64_t> next_task_{1};
  std::unique_ptr<Pool> core_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace cv::desktop
