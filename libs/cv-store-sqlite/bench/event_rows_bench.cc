// Appends of sealed events, and the start-up load and verification of
// 1,000,000 stored events against a bare SELECT + BLAKE3 over the same rows.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <sqlite3.h>
#include <malloc.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <sys/resource.h>

#include "bench_dataset.h"
#include "cv/log/stream.h"
#include "cv/store/store.h"

namespace cv::store::bench {
namespace {

double baseline_seconds = 0;
double baseline_cpu_seconds = 0;
double parallel_seconds = 0;
double parallel_cpu_seconds = 0;

// CPU time of the whole process (every thread), in seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Store open_or_die(const std::string& path) {
  auto conn = Connection::open(path);
  auto store = Store::open(std::move(conn).value());
  if (!store.ok()) {
    std::fprintf(stderr, "bench: %s\n", store.error().text().c_str());
    std::exit(1);
  }
  return std::move(store).value();
}

void BM_AppendSealedEvent(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cv-store-bench-append";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Store store = open_or_die((dir / "s.sqlite3").string());
  // 1 KiB texts made beforehand, each made unique by its number.
  TextMaker text(3);
  std::vector<std::string> bodies;
  for (int i = 0; i < 256; ++i) bodies.push_back(text.sentence(200));
  log::Stream stream(model::StreamId::new_v7());
  std::uint64_t now_ms = 1'700'000'000'000;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::string body = std::to_string(n) + " " + bodies[n % bodies.size()];
    body.resize(1024, ' ');
    ++n;
    auto sealed = stream.next_header(store.device(), {model::Bytes(body.begin(), body.end()),
                                                      model::KnownKind::AgentMessage, "bench", model::TxnId{}, now_ms++});
    auto& [event, payload] = *sealed;
    if (!store.append(event, payload).ok()) state.SkipWithError("append failed");
    (void)stream.append(std::move(event), std::move(payload));
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendSealedEvent)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Runs `once` (which gives the rows it read) per iteration and leaves the
// mean wall and CPU seconds of a run for the load's ratios.
template <class Once>
void time_baseline(benchmark::State& state, Once once, double& seconds, double& cpu_seconds) {
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const std::size_t rows = once();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    state.counters["rows"] = static_cast<double>(rows);
  }
  if (state.iterations() > 0) {
    seconds = total / static_cast<double>(state.iterations());
    cpu_seconds = cpu / static_cast<double>(state.iterations());
  }
}

// The bare work that loading cannot avoid: read every row of the same
// query, decompress what is compressed and hash the header and payload, on
// one thread.
void BM_LoadBaselineSelectAndHash(benchmark::State& state) {
  const std::string path = dataset_path();
  Store store = open_or_die(path);
  time_baseline(state, [&] { return bare_select_and_hash(store.raw_connection()); }, baseline_seconds,
                baseline_cpu_seconds);
}

// The same bare work spread over threads and connections as the load
// spreads it: what reading in parallel costs by itself.
void BM_LoadBaselineParallel(benchmark::State& state) {
  const std::string path = dataset_path();
  time_baseline(state, [&] { return bare_select_and_hash_parallel(path); }, parallel_seconds,
                parallel_cpu_seconds);
}

// The rows' own bytes, what holding the store can be measured against: each
// event's header as encoded and its payload as its writer gave it.
double rows_bytes(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT sum(length(e.header)) + coalesce(sum(p.len), 0)\n"
                     "  FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash",
                     -1, &stmt, nullptr);
  const double bytes = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_double(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return bytes;
}

void BM_LoadStreams(benchmark::State& state) {
  const std::string path = dataset_path();
  Store store = open_or_die(path);
  const double rows = rows_bytes(store.raw_connection());
  double total = 0, cpu = 0;
  for (auto _ : state) {
    // What the heap kept from earlier runs goes back first, so that the
    // peak is the load's own.
    malloc_trim(0);
    reset_peak_memory();
    const std::uint64_t before = heap_in_use_bytes();
    // The resident memory the load starts from, with what an earlier run
    // left that malloc_trim cannot give back (the tops of the threads'
    // arenas, cached thread stacks): rise_x_held is the peak above it.
    const double resident_before = static_cast<double>(resident_memory_bytes());
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    // How long the page's progress line would stand still: the longest wait
    // between two counts (the first from the start, the last to the end).
    auto moved = start;
    double still = 0, first_move = -1;
    auto streams = store.load_streams([&](std::size_t done, std::size_t) {
      if (done == 0) return;
      const auto now = std::chrono::steady_clock::now();
      still = std::max(still, std::chrono::duration<double>(now - moved).count());
      if (first_move < 0) first_move = std::chrono::duration<double>(now - start).count();
      moved = now;
    });
    const auto end = std::chrono::steady_clock::now();
    still = std::max(still, std::chrono::duration<double>(end - moved).count());
    total += std::chrono::duration<double>(end - start).count();
    cpu += process_cpu_seconds() - cpu_start;
    state.counters["first_move_s"] = first_move;
    state.counters["longest_still_s"] = still;
    if (!streams.ok()) {
      state.SkipWithError(streams.error().text().c_str());
      break;
    }
    state.counters["streams"] = static_cast<double>(streams->size());
    const double held = static_cast<double>(heap_in_use_bytes() - before);
    const double peak = static_cast<double>(peak_memory_bytes());
    std::size_t events = 0;
    for (const log::Stream& s : *streams) events += s.size();
    state.counters["peak_rss_MiB"] = peak / (1 << 20);
    state.counters["held_MiB"] = held / (1 << 20);
    state.counters["rows_MiB"] = rows / (1 << 20);
    state.counters["held_B_per_event"] = events > 0 ? held / static_cast<double>(events) : 0;
    state.counters["held_x_rows"] = rows > 0 ? held / rows : 0;
    state.counters["peak_x_held"] = held > 0 ? peak / held : 0;
    state.counters["start_rss_MiB"] = resident_before / (1 << 20);
    state.counters["rise_x_held"] = held > 0 ? (peak - resident_before) / held : 0;
    state.PauseTiming();
    streams = std::vector<log::Stream>{};
    state.ResumeTiming();
  }
  // Wall time against the baseline's, and the CPU time of all the load's
  // threads against the baseline's one thread.
  if (baseline_seconds > 0 && state.iterations() > 0) {
    state.counters["x_baseline"] = total / static_cast<double>(state.iterations()) / baseline_seconds;
    state.counters["cpu_x_baseline"] = cpu / static_cast<double>(state.iterations()) / baseline_cpu_seconds;
  }
  if (parallel_seconds > 0 && state.iterations() > 0) {
    state.counters["x_parallel"] = total / static_cast<double>(state.iterations()) / parallel_seconds;
    state.counters["cpu_x_parallel"] = cpu / static_cast<double>(state.iterations()) / parallel_cpu_seconds;
  }
}

// Registered in this order: the baselines run first and leave their times
// for the load's ratios.
BENCHMARK(BM_LoadBaselineSelectAndHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadBaselineParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadStreams)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace cv::store::bench
