// The program's start on the 1,000,000-event benchmark store (1,000 streams):
// the time from starting the process to its first answer to list_streams,
// as a page asks it at once, beside the store's own load of the same file
// and the bare SELECT + BLAKE3 over its rows (on one thread, and spread over
// the usable processors as the load spreads it), in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "../../../libs/cv-store-sqlite/bench/bench_dataset.h"
#include "../tests/serve/serve_program.h"
#include "../tests/support/temp_dir.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The processor time a process has used so far, over all its threads.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A data folder holding a copy of the benchmark store, made once: the
// program writes into its store, the dataset stays as generated.
const fs::path& data_folder() {
  static TempDir dir;
  static fs::path data = [] {
    fs::path d = dir.path() / "data";
    fs::create_directories(d);
    fs::copy_file(store::bench::dataset_path(), d / "corvane.sqlite3");
    return d;
  }();
  return data;
}

store::Store open_store(const fs::path& file) {
  auto store = store::Store::open(store::Connection::open(file.string()).value());
  if (!store) {
    std::fprintf(stderr, "bench: %s\n", store.error().text().c_str());
    std::exit(1);
  }
  return std::move(store).value();
}

// What reading the record cannot do without, on one thread.
void BM_BareSelectAndHash(benchmark::State& state) {
  store::Store store = open_store(data_folder() / "corvane.sqlite3");
  for (auto _ : state) benchmark::DoNotOptimize(store::bench::bare_select_and_hash(store.raw_connection()));
}
BENCHMARK(BM_BareSelectAndHash)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The same bare work spread over every usable processor as the load spreads
// it: what the start can reach on this machine at its present load.
void BM_BareSelectAndHashParallel(benchmark::State& state) {
  const std::string file = (data_folder() / "corvane.sqlite3").string();
  const double cpu = cpu_seconds_of(::getpid());
  for (auto _ : state) benchmark::DoNotOptimize(store::bench::bare_select_and_hash_parallel(file));
  state.counters["all_threads_cpu_s"] = (cpu_seconds_of(::getpid()) - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareSelectAndHashParallel)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The store's own load and verification of every stream.
void BM_StoreLoad(benchmark::State& state) {
  const double cpu = cpu_seconds_of(::getpid());
  for (auto _ : state) {
    store::Store store = open_store(data_folder() / "corvane.sqlite3");
    auto streams = store.load_streams();
    if (!streams) state.SkipWithError(streams.error().text().c_str());
    benchmark::DoNotOptimize(streams);
  }
  state.counters["all_threads_cpu_s"] = (cpu_seconds_of(::getpid()) - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// Process start to the serving line, to the first progress line, to the
// progress line that tells every stream read and verified, to the one that
// tells the program ready, and to the answer of a list_streams sent as soon
// as the page is connected: where the time between goes.
void BM_StartToListedStreams(benchmark::State& state) {
  const fs::path& data = data_folder();
  double serving = 0, first_progress = 0, all_read = 0, ready = 0, cpu = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    serve::Program program(data, {{"CORVANE_SUMMARIES", "off"}, {"CORVANE_UPDATE_CHECK", "off"}});
    auto served = program.served();
    if (!served) {
      state.SkipWithError("the program did not serve");
      break;
    }
    serving += seconds_since(start);
    serve::Page page(*served);
    page.send_text(serve::json{{"id", 1}, {"cmd", "list_streams"}, {"args", serve::json::object()}}.dump());
    bool progressed = false, read = false;
    for (;;) {
      auto m = page.next();
      if (!m) {
        state.SkipWithError("the connection closed");
        break;
      }
      auto j = serve::json::parse(*m);
      if (!progressed && j.value("event", "") == "startup-progress") {
        progressed = true;
        first_progress += seconds_since(start);
      }
      if (j.value("event", "") == "startup-progress") {
        const auto& p = j["payload"];
        if (!read && p.value("total", 0) > 0 && p.value("done", 0) == p.value("total", 0)) {
          read = true;
          all_read += seconds_since(start);
        }
        if (p.value("ready", false)) ready += seconds_since(start);
      }
      if (j.value("id", 0) == 1) {
        listed = j.contains("ok") ? j["ok"].size() : 0;
        break;
      }
    }
    state.SetIterationTime(seconds_since(start));
    cpu += cpu_seconds_of(program.child().pid());
    state.PauseTiming();
    (void)program.child().kill_and_wait();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["serving_s"] = serving / n;
  state.counters["first_progress_s"] = first_progress / n;
  state.counters["all_read_s"] = all_read / n;
  state.counters["ready_s"] = ready / n;
  state.counters["program_cpu_s"] = cpu / n;
  state.counters["streams"] = static_cast<double>(listed);
}
BENCHMARK(BM_StartToListedStreams)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace cv::desktop

BENCHMARK_MAIN();
