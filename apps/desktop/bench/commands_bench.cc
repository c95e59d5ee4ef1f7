// The stream commands' answers over a real store: stream_page of a stream of
// 10,000 events and list_streams of 1,000 streams, each beside the bare walk
// of the same data it starts from.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/support/temp_dir.h"
#include "frame/engine_hold.h"
#include "records/shown.h"
#include "records/summary.h"
#include "frame/store_open.h"

namespace cv::desktop {
namespace {

struct World {
  TempDir dir;
  std::shared_ptr<EngineHold> hold;
  std::string long_stream;

  World(int streams, int events) {
    auto file = dir.path() / "corvane.sqlite3";
    auto store = open_store_file(file);
    if (!store) throw std::runtime_error(store.error());
    auto opened = open_engine(std::move(store).value(), file, dir.path());
    if (!opened) throw std::runtime_error(opened.error());
    hold = opened.value();
    auto engine = hold->locked();
    for (int i = 0; i < streams; ++i) {
      auto made = engine->create_stream("stream " + std::to_string(i), std::nullopt, wall_now_ms());
      if (!made) throw std::runtime_error(made.error().text());
      if (i == 0) long_stream = made->id;
    }
    for (int i = 1; i < events; ++i) {
      auto chat = engine->post_chat(long_stream, "message number " + std::to_string(i), wall_now_ms());
      if (!chat) throw std::runtime_error(chat.error().text());
    }
  }
};

World& page_world() {
  static World w(1, 10000);
  return w;
}
World& list_world() {
  static World w(1000, 1);
  return w;
}

void StreamPage10k(benchmark::State& state) {
  World& w = page_world();
  core::shown::PageQuery query;
  query.count = 200;
  for (auto _ : state) {
    auto page = core::shown::stream_page(*w.hold->locked(), w.long_stream, query);
    std::string text = to_json(timeline_page(std::move(page).value())).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(StreamPage10k)->Unit(benchmark::kMillisecond);

// The bare baseline: walking the stream's events in order under the lock.
void StreamWalk10k(benchmark::State& state) {
  World& w = page_world();
  for (auto _ : state) {
    auto engine = w.hold->locked();
    std::size_t bytes = 0;
    for (const auto* e : (*engine->stream(w.long_stream))->ordered()) bytes += e->author().size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(StreamWalk10k)->Unit(benchmark::kMillisecond);

void ListStreams1k(benchmark::State& state) {
  World& w = list_world();
  for (auto _ : state) {
    std::string text = to_json(w.hold->locked()->list_streams()).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(ListStreams1k)->Unit(benchmark::kMillisecond);

// The bare baseline: the engine's summaries alone, not written.
void Summaries1k(benchmark::State& state) {
  World& w = list_world();
  for (auto _ : state) benchmark::DoNotOptimize(w.hold->locked()->list_streams());
}
BENCHMARK(Summaries1k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cv::desktop

BENCHMARK_MAIN();
