// A two-term full-text query over the 1,000,000-event store: the newest 50
// matches with their snippets, through Store::search, beside the bare
// baseline of one statement that makes a snippet for every match before it
// sorts by time.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <optional>

#include "bench_dataset.h"
#include "cv/store/store.h"

namespace cv::store::bench {
namespace {

// The data set's store, or none with the state skipped.
std::optional<Store> open_dataset(benchmark::State& state) {
  auto conn = Connection::open(dataset_path());
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message.c_str());
    return std::nullopt;
  }
  auto opened = Store::open(std::move(conn).value());
  if (!opened.ok()) {
    state.SkipWithError(opened.error().text().c_str());
    return std::nullopt;
  }
  return std::move(opened).value();
}

// The same vocabulary as the data set: words of two frequency ranks.
std::vector<std::string> terms_of(const benchmark::State& state) {
  TextMaker text(7);
  return {text.word(static_cast<std::size_t>(state.range(0))), text.word(static_cast<std::size_t>(state.range(1)))};
}

void BM_SearchTwoTerms(benchmark::State& state) {
  std::optional<Store> opened = open_dataset(state);
  if (!opened) return;
  Store& store = *opened;
  const std::vector<std::string> terms = terms_of(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = store.search(terms, std::nullopt, 50);
    if (!found.ok()) {
      state.SkipWithError(found.error().text().c_str());
      break;
    }
    hits = found->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(terms[0] + " " + terms[1]);
}

// The bare query: every match gets its snippet, then the newest 50 are kept.
void BM_SearchOneStatementBaseline(benchmark::State& state) {
  std::optional<Store> opened = open_dataset(state);
  if (!opened) return;
  Store& store = *opened;
  const std::vector<std::string> terms = terms_of(state);
  const std::string match = "\"" + terms[0] + "\"* \"" + terms[1] + "\"*";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(store.raw_connection(),
                     "SELECT stream, event, kind, at, snippet(search, 0, '', '', '\u2026', 24) FROM search "
                     "WHERE search MATCH ?1 ORDER BY at DESC LIMIT 50",
                     -1, &stmt, nullptr);
  std::size_t hits = 0;
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_STATIC);
    hits = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 4));
      ++hits;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(terms[0] + " " + terms[1]);
}

// Common and rarer words (rank 0 is the most frequent).
BENCHMARK(BM_SearchTwoTerms)->Args({20, 200})->Args({300, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchOneStatementBaseline)
    ->Args({20, 200})
    ->Args({300, 1500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace cv::store::bench

BENCHMARK_MAIN();
