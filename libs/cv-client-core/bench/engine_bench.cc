// Sealing through the engine (store, search index and log) against the bare
// store append of the same events, and building the engine from the
// 1,000,000-event benchmark store against the store's own load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "bench_dataset.h"
#include "cv/core/engine.h"
#include "cv/log/id.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;

// Aborts on either failure, so a benchmark never runs on a store that did not open.
store::Store open_store(const std::string& path) {
  auto conn = store::Connection::open(path);
  if (!conn.ok()) std::abort();
  auto s = store::Store::open(std::move(conn).value());
  if (!s.ok()) std::abort();
  return std::move(s).value();
}

// Declared first in the benchmarks that use it, so it is destroyed last: the engine or store
// inside the folder is closed before the folder is removed.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp replaces the six X characters in this buffer, so it needs a writable string and not
    // a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-engine-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // With an error_code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Only the block number changes between calls, so both append benchmarks write the same text and
// differ just in the path it takes.
model::AgentMessage message(std::uint32_t block) {
  return {"turn-1", block, "The parser now keeps the comments of every block it reads, and the tests cover it."};
}

void BM_SealThroughEngine(benchmark::State& state) {
  Scratch scratch;
  auto engine = core::Engine::open(open_store(scratch.dir + "/corvane.sqlite3"), "bench").value();
  const auto id = engine.insert_stream("bench", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  const auto txn = id::new_txn();
  std::uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    auto v = engine.seal(id, message(n), txn, 1000 + n);
    benchmark::DoNotOptimize(v);
  }
  // A rate counter is divided by the elapsed time: 30,000 iterations in 3 seconds show as 10,000
  // events/s.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because waiting for the disk costs no CPU time and would otherwise drop out of
// the result.
BENCHMARK(BM_SealThroughEngine)->UseRealTime()->MinTime(3);

// Baseline: the same events appended to the store alone.
void BM_BareStoreAppend(benchmark::State& state) {
  Scratch scratch;
  auto store = open_store(scratch.dir + "/corvane.sqlite3");
  log::Stream s(model::StreamId::from_bytes(id::new_v7()));
  const auto txn = id::new_txn();
  std::uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    auto built = s.next_header(store.device(), {model::event::encode_payload(message(n)),
                                                model::KnownKind::AgentMessage, "bench", txn, 1000 + n});
    // These names refer into built. The store must read the bytes first, since the log's append
    // below moves them away; that append also has to happen before the next round, whose header is
    // made from the log.
    auto& [event, bytes] = built.value();
    if (!store.append(event, model::ByteView(bytes)).ok()) std::abort();
    if (!s.append(event, std::move(bytes)).ok()) std::abort();
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareStoreAppend)->UseRealTime()->MinTime(3);

void BM_OpenEngineMillionEvents(benchmark::State& state) {
  const auto path = store::bench::dataset_path();
  for (auto _ : state) {
    auto engine = core::Engine::open(open_store(path), "bench");
    if (!engine.ok()) std::abort();
    // The engine is destroyed at the end of the loop body, so its teardown is part of the measured
    // time.
    benchmark::DoNotOptimize(engine.value().streams.size());
  }
}
BENCHMARK(BM_OpenEngineMillionEvents)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Baseline: the store's own load of every stream.
void BM_StoreLoadMillionEvents(benchmark::State& state) {
  const auto path = store::bench::dataset_path();
  for (auto _ : state) {
    // Opening the store is timed here too, as in the engine benchmark, so the difference between
    // the two is what the engine adds.
    auto s = open_store(path);
    auto loaded = s.load_streams();
    if (!loaded.ok()) std::abort();
    benchmark::DoNotOptimize(loaded.value().size());
  }
}
BENCHMARK(BM_StoreLoadMillionEvents)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
