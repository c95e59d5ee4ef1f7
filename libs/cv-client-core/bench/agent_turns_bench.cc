// Whole turns through the agent engine with the scripted agent over the real
// Engine and store: a 200-turn conversation on one stream, and 8 streams
// prompting at once, each in a git repository of its own. The baseline is the same prompts sent straight to
// the agent client, without turns, events or snapshots. Also the preview of
// a long stream's session.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/agent/memory_log.h"
#include "cv/core/agent/engine_log.h"
#include "cv/store/connection.h"
#include "cv/agent/fake/start.h"
#include "cv/git/temp_folder.h"
#include "cv/log/id.h"
#include "cv/platform/process.h"

namespace {

using namespace cv::core::agent;
using cv::core::agent::testing::RecordingSink;

void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  (void)cv::platform::run(std::move(o));
}

std::filesystem::path new_repo(const std::filesystem::path& root, const std::string& name) {
  auto dir = root / name;
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"-c", "user.email=b@example.com", "-c", "user.name=B", "commit", "-q", "--allow-empty", "-m", "first"});
  return dir;
}

// One Engine on a store file, shared by one agent engine, as the desktop
// program has them; every stream in a git repository of its own.
struct Streams {
  std::filesystem::path root = *cv::git::temp_folder();
  std::shared_ptr<cv::core::Engine> core;
  std::shared_ptr<EngineLog> log;
  std::shared_ptr<AgentEngine> engine;
  std::vector<std::string> ids;
  explicit Streams(int n) {
    auto conn = cv::store::Connection::open((root / "corvane.sqlite3").string());
    auto store = cv::store::Store::open(std::move(conn).value());
    core = std::make_shared<cv::core::Engine>(cv::core::Engine::open(std::move(store).value(), "bench").value());
    for (int i = 0; i < n; ++i) {
      auto repo = new_repo(root, "s" + std::to_string(i));
      ids.push_back(core->insert_stream("work", repo.string(), std::nullopt, std::nullopt, now_ms()).value().id);
    }
    log = std::make_shared<EngineLog>(core, std::make_shared<NamedMutex>("engine lock"));
    engine = AgentEngine::create(log, std::make_shared<RecordingSink>(), true);
  }
  ~Streams() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  double longest_hold_us() const { return log->longest_hold().count() / 1000.0; }
};

// Alternating greetings and file writes, as a conversation goes.
std::string prompt_of(int i) {
  return i % 2 ? "write notes" + std::to_string(i % 7) + ".txt turn-" + std::to_string(i) : "hello";
}

void BM_Conversation200Turns(benchmark::State& state) {
  for (auto _ : state) {
    Streams s(1);
    for (int i = 0; i < 200; ++i) {
      auto r = s.engine->run_turn(s.ids[0], prompt_of(i), {});
      if (!r) state.SkipWithError(r.error().text().c_str());
    }
    state.counters["turns_per_s"] = benchmark::Counter(200, benchmark::Counter::kIsRate);
    state.counters["longest_hold_us"] = s.longest_hold_us();
  }
}
BENCHMARK(BM_Conversation200Turns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_EightStreamsAtOnce(benchmark::State& state) {
  constexpr int kStreams = 8, kTurns = 25;
  for (auto _ : state) {
    Streams s(kStreams);
    std::vector<std::thread> threads;
    for (int k = 0; k < kStreams; ++k)
      threads.emplace_back([&, k] {
        for (int i = 0; i < kTurns; ++i) (void)s.engine->run_turn(s.ids[k], prompt_of(i), {});
      });
    for (auto& t : threads) t.join();
    state.counters["turns_per_s"] = benchmark::Counter(kStreams * kTurns, benchmark::Counter::kIsRate);
    state.counters["longest_hold_us"] = s.longest_hold_us();
  }
}
BENCHMARK(BM_EightStreamsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The bare baseline: the same 200 prompts straight to the client.
struct NullHandler final : cv::agent::ClientHandler {
  std::filesystem::path root;
  void on_update(const std::string&, cv::agent::SessionUpdate) override {}
  cv::Result<std::string, std::string> read_text_file(const cv::agent::ReadTextFile&) override {
    return cv::err(std::string("no"));
  }
  cv::Result<void, std::string> write_text_file(const cv::agent::WriteTextFile& w) override {
    std::ofstream(w.path) << w.content;
    return cv::Ok{};
  }
  std::optional<std::string> request_permission(const cv::agent::PermissionRequest&) override { return std::nullopt; }
};

void BM_BareClient200Prompts(benchmark::State& state) {
  auto root = *cv::git::temp_folder();
  for (auto _ : state) {
    auto client = *cv::agent::fake::start_fake(std::make_shared<NullHandler>());
    auto session = *client->new_bare_session(root.string());
    for (int i = 0; i < 200; ++i) (void)client->prompt_text(session.session_id, prompt_of(i));
    state.counters["turns_per_s"] = benchmark::Counter(200, benchmark::Counter::kIsRate);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_BareClient200Prompts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// session_preview of a stream of 10,000 events (5,000 turns) without a
// live session: the saved profile, the last turn's options and usage, the
// agents one can choose. The baseline is the one read of the stream it does
// least without: the newest TurnStart.
struct LongStream {
  Streams s{1};
  LongStream() {
    const std::string& id = s.ids[0];
    for (int t = 0; t < 5000; ++t) {
      std::string turn = "t" + std::to_string(t);
      cv::model::TxnId txn = cv::id::new_txn();
      cv::model::TurnStart start;
      start.turn_id = turn;
      start.agent = "fake";
      (void)s.log->seal(id, cv::model::KnownKind::TurnStart, cv::model::event::encode_payload(start), txn);
      cv::model::TurnEnd end;
      end.turn_id = turn;
      end.stop_reason = "end_turn";
      end.usage = cv::model::TurnUsage{100, 50, 150, std::nullopt, 1000u * (t + 1), 200000, 0.01, "USD"};
      (void)s.log->seal(id, cv::model::KnownKind::TurnEnd, cv::model::event::encode_payload(end), txn);
    }
  }
};

void BM_SessionPreview10000Events(benchmark::State& state) {
  LongStream l;
  for (auto _ : state) benchmark::DoNotOptimize(l.s.engine->session_preview(l.s.ids[0]));
}
BENCHMARK(BM_SessionPreview10000Events)->Unit(benchmark::kMillisecond);

void BM_BareLastTurnStart10000Events(benchmark::State& state) {
  LongStream l;
  for (auto _ : state) benchmark::DoNotOptimize(l.s.log->last_turn_start(l.s.ids[0]));
}
BENCHMARK(BM_BareLastTurnStart10000Events)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
