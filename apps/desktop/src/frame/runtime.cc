/*
 * Runs numbered tasks on two pools of detached threads. spawn and submit_blocking wrap the work in
 * a Job and push it; a worker pops it and runs it through run_job, which reports an exception and
 * passes its text to on_panic. Each pool's mutex guards its queue and counters, and the destructor
 * drains both pools.
 */
#include "frame/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cv/platform/thread.h"
#include "frame/panic.h"

namespace cv::desktop {

// Task 7 throwing "boom" gives: task 7 panicked with message "boom".
std::string task_panic_text(std::uint64_t task, std::exception_ptr error) {
  PanicInfo info = panic_info(error);
  if (!info.message) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message {}", task, desktop::quoted(*info.message));
}

// One pool: a queue and its workers. The core pool keeps its threads; the
// blocking pool starts one whenever a job finds no idle worker and lets idle
// ones end after a while.
struct Runtime::Pool {
  std::string name;
  bool elastic = false;
  unsigned max_threads = 0;
  std::chrono::milliseconds idle_limit{0};

  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable drained;
  std::deque<Job> jobs;
  unsigned threads = 0;
  unsigned idle = 0;
  bool stopping = false;

  // Call with the mutex held. The thread is counted before it runs, so stop() cannot miss one that
  // is still starting.
  void start_worker() {
    ++threads;
    platform::start_thread(name, [this] { work(); }).detach();
  }

  void push(Job job) {
    std::lock_guard l(mutex);
    jobs.push_back(std::move(job));
    // A notified worker counts as idle until it wakes, so idle is compared with the queue, not
    // with zero: with one idle worker, a second quick push sees two jobs and starts a thread.
    if (elastic && idle < jobs.size() && threads < max_threads) start_worker();
    ready.notify_one();
  }

  void work() {
    std::unique_lock l(mutex);
    for (;;) {
      ++idle;
      // False only when the idle limit passes with nothing queued and no stop; the fixed pool
      // waits without limit.
      bool woke = elastic ? ready.wait_for(l, idle_limit, [&] { return stopping || !jobs.empty(); })
                          : (ready.wait(l, [&] { return stopping || !jobs.empty(); }), true);
      --idle;
      // Stopping alone does not end a worker: queued jobs run first.
      if (jobs.empty() && (stopping || !woke)) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      run_job(job);
      l.lock();
    }
    --threads;
    // Notified under the lock, since the pool may be destroyed once stop() returns.
    drained.notify_all();
  }

  // Never call it from one of this pool's workers: it would wait for itself.
  void stop() {
    std::unique_lock l(mutex);
    stopping = true;
    ready.notify_all();
    drained.wait(l, [&] { return threads == 0; });
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
  unsigned cores = options_.core_threads;
  // hardware_concurrency may give 0 when unknown; two threads start then.
  if (cores == 0) cores = std::max(2u, std::thread::hardware_concurrency());
  core_ = std::make_unique<Pool>();
  core_->name = "cv-core";
  blocking_ = std::make_unique<Pool>();
  blocking_->name = "cv-blocking";
  blocking_->elastic = true;
  blocking_->max_threads = std::max(1u, options_.max_blocking);
  blocking_->idle_limit = std::chrono::milliseconds(options_.blocking_idle_ms);
  std::lock_guard l(core_->mutex);
  for (unsigned i = 0; i < cores; ++i) core_->start_worker();
}

Runtime::~Runtime() {
  // The core pool ends first, so that its last jobs can still submit blocking work.
  core_->stop();
  blocking_->stop();
}

// Nothing may escape here, since an exception leaving a thread ends the process; one thrown by
// on_panic is only reported.
void Runtime::run_job(Job& job) {
  try {
    job.run();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    report_panic(panic_info(error));
    std::string text = task_panic_text(job.number, error);
    if (job.on_panic) {
      try {
        job.on_panic(std::move(text));
      } catch (...) {
        report_panic(panic_info(std::current_exception()));
      }
    }
  }
}

std::uint64_t Runtime::spawn(std::function<void()> task, std::function<void(std::string)> on_panic) {
  std::uint64_t n = next_task_++;
  core_->push(Job{n, std::move(task), std::move(on_panic)});
  return n;
}

std::uint64_t Runtime::submit_blocking(std::function<void()> run,
                                       std::function<void(std::string)> on_panic) {
  std::uint64_t n = next_task_++;
  blocking_->push(Job{n, std::move(run), std::move(on_panic)});
  return n;
}

unsigned Runtime::blocking_threads() const {
  std::lock_guard l(blocking_->mutex);
  return blocking_->threads;
}

}  // namespace cv::desktop
