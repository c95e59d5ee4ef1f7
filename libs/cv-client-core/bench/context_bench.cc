// The stream context an agent gets before every prompt, under the engine
// lock, on a stream of 10,000 events (1,000 turns of two sessions, each with
// its prompt, replies, tool calls and a file change): for a returning session
// that saw all but the last turn, and for a new session that is told all of
// it; beside the bare walk of the same events with their payloads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cv/core/engine.h"
#include "cv/core/features/stream_context.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace mk = model;

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-context-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct TurnsStream {
  Scratch scratch;
  std::optional<core::Engine> engine;
  std::string id;
  std::uint64_t clock = 1000;
  TurnsStream() {
    auto conn = store::Connection::open(scratch.dir + "/corvane.sqlite3");
    auto s = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(s).value(), "bench").value());
    id = engine->insert_stream("Parser", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
    for (int t = 0; t < 1000; ++t) turn(t % 2 == 0 ? "s1" : "s2", t);
  }
  void turn(const std::string& session, int n) {
    const auto txn = id::new_txn();
    const std::string turn = id::to_text(txn);
    mk::TurnStart start;
    start.turn_id = turn;
    start.agent = "fake";
    start.session = session;
    start.context_through = core::context::frontier_entries(engine->stream(id).value()->frontier());
    (void)engine->seal(id, start, txn, ++clock);
    mk::Prompt p;
    p.turn_id = turn;
    p.text = "Make step " + std::to_string(n) + " of the parser read nested lists and say what changed.";
    (void)engine->seal(id, p, txn, ++clock);
    for (std::uint32_t b = 0; b < 3; ++b)
      (void)engine->seal(id, mk::AgentMessage{turn, b, "The reader now keeps a stack of open lists; tests pass."}, txn,
                         ++clock);
    for (int c = 0; c < 3; ++c) {
      mk::ToolCall call;
      call.turn_id = turn;
      call.call_id = "c" + std::to_string(c);
      call.title = "Read src/parser.cc";
      (void)engine->seal(id, call, txn, ++clock);
    }
    mk::FileChange f;
    f.turn_id = turn;
    f.path = "src/parser.cc";
    f.op = "M";
    f.source = "agent";
    (void)engine->seal(id, f, txn, ++clock);
    mk::TurnEnd end;
    end.turn_id = turn;
    end.stop_reason = "end_turn";
    (void)engine->seal(id, end, txn, ++clock);
  }
};

TurnsStream& stream() {
  static TurnsStream s;
  return s;
}

void BM_ContextReturningSession10k(benchmark::State& state) {
  auto& s = stream();
  for (auto _ : state) {
    auto c = core::context::stream_context(*s.engine, s.id, "s1");
    if (!c || !c->since || !c->text) state.SkipWithError("no context for the returning session");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ContextReturningSession10k)->Unit(benchmark::kMillisecond);

void BM_ContextNewSession10k(benchmark::State& state) {
  auto& s = stream();
  for (auto _ : state) {
    auto c = core::context::stream_context(*s.engine, s.id, core::context::kFresh);
    if (!c || c->since || !c->text) state.SkipWithError("no context for the new session");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ContextNewSession10k)->Unit(benchmark::kMillisecond);

// Baseline: every event in stream order with its payload looked up.
void BM_BareWalk10k(benchmark::State& state) {
  auto& s = stream();
  for (auto _ : state) {
    const auto* log = s.engine->stream(s.id).value();
    std::size_t held = 0;
    for (const auto* e : log->ordered()) held += log->payload(e->payload_hash()).has_value();
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_BareWalk10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
