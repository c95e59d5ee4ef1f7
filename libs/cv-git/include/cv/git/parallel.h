// parallel::map: runs one function over every item of a list on a few
// threads of its own (no long-lived pool) and returns the results in item
// order. A per-thread low-priority mark halves the threads for work done
// ahead of need; workers inherit the caller's mark. Safe to call from any
// thread, also from inside `f` (calls nest).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace cv::git::parallel {

// The calling thread's mark; false on every new thread.
bool low_priority();
void set_low_priority(bool marked);

// Logical processors of the process, 4 when unknown.
size_t processor_count();

// Threads a call uses: the least of `limit`, the processors (halved, at
// least 1, for a marked caller) and the item count.
size_t thread_count(size_t limit, size_t items, size_t processors, bool marked);

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// f(item) for every item; result i is f(items[i]). `f` must be safe to call
// from several threads at once. A fault (exception) in `f` on a worker ends
// the call with std::runtime_error("a worker panicked") once every worker has
// ended; a thread that cannot start ends it with "failed to spawn thread"
// after the started workers have finished all items.
template <class T, class F>
auto map(size_t limit, const std::vector<T>& items, F&& f)
    -> std::vector<std::invoke_result_t<F&, const T&>> {
  using R = std::invoke_result_t<F&, const T&>;
  std::vector<R> results;
  bool marked = low_priority();
  size_t threads = thread_count(limit, items.size(), processor_count(), marked);
  if (threads <= 1) {
    results.reserve(items.size());
    for (const auto& item : items) results.push_back(f(item));
    return results;
  }
  struct Worker {
    std::thread thread;
    std::vector<std::pair<size_t, R>> done;
    bool faulted = false;
  };
  std::atomic<size_t> next{0};
  std::vector<Worker> workers(threads);
  auto body = [&](Worker& w) {
    set_low_priority(marked);
    try {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= items.size()) break;
        w.done.emplace_back(i, f(items[i]));
      }
    } catch (...) {
      w.faulted = true;
      w.done.clear();
    }
  };
  size_t started = 0;
  for (; started < threads; ++started) {
    try {
      workers[started].thread = std::thread(body, std::ref(workers[started]));
    } catch (...) {
      break;
    }
  }
  bool panicked = false;
  std::vector<std::pair<size_t, R>> all;
  all.reserve(items.size());
  for (size_t i = 0; i < started; ++i) {
    workers[i].thread.join();
    if (workers[i].faulted) panicked = true;
    for (auto& d : workers[i].done) all.push_back(std::move(d));
  }
  if (started < threads) throw std::runtime_error("failed to spawn thread");
  if (panicked) throw std::runtime_error("a worker panicked");
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  results.reserve(all.size());
  for (auto& d : all) results.push_back(std::move(d.second));
  return results;
}

}  // namespace cv::git::parallel
