// The review status of a stream of 10,000 events (2,000 reviews, 1,000 gate
// results, 1,000 check prompts with their turn ends, comments and messages):
// its first computation from cold caches, and a cached call against building
// the cache key alone (the comment threads, the steps, the mark and the kind
// counts), in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../src/review/gates.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace mk = model;
namespace fs = std::filesystem;

constexpr const char* kPolicy = R"(
[review]
approvals = 2
[[check]]
name = "lint"
skill = "lint"
[[check]]
name = "build"
instructions = "make"
after = "lint"
[[check]]
name = "docs"
instructions = "write"
run = "approved"
)";

struct Fixture {
  fs::path dir;
  std::optional<core::Engine> engine;
  std::string stream;

  Fixture() {
    std::string pattern = ((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                           "cv-review-bench-XXXXXX")
                              .string();
    dir = ::mkdtemp(pattern.data());
    auto conn = store::Connection::open((dir / "s.sqlite3").string());
    auto st = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(st).value(), "me").value());
    stream = engine->insert_stream("bench", std::nullopt, std::nullopt, std::nullopt, 1000).value().id;
    mk::BranchHead head{"feature", "origin/main", "h1", "b", "th", "tb", "fp1", std::string(kPolicy), false};
    (void)core::review::seal_branch_head(*engine, stream, head, 1001);
    std::uint64_t ms = 2000;
    auto& log = *engine->stream_mut(stream).value();
    // Other computers' events, written as a pull would.
    auto foreign = [&](const mk::Kind& kind, mk::Bytes payload, std::uint8_t device, std::string author) {
      mk::Uuid u{};
      u.fill(device);
      auto built = log.next_header(mk::DeviceId::from_bytes(u), {std::move(payload), kind, author, id::new_txn(), ++ms});
      auto [event, bytes] = std::move(built).value();
      (void)engine->store.append(event, mk::ByteView(bytes));
      (void)log.append(event, std::move(bytes));
    };
    for (int i = 0; i < 2000; ++i) {
      mk::Review r{id::to_text(id::new_v7()), i % 3 ? "approve" : "request_changes", i % 2 ? "fp1" : "fp0", "h1",
                   std::nullopt};
      foreign(mk::KnownKind::Review, mk::event::encode_payload(r), static_cast<std::uint8_t>(0x10 + i % 50),
              "reviewer" + std::to_string(i % 50));
    }
    for (int i = 0; i < 1000; ++i) {
      mk::GateResult g{i % 2 ? "lint" : "build", "h1", "pass", "ok", std::nullopt, std::nullopt, std::nullopt, false};
      foreign(mk::KnownKind::GateResult, mk::event::encode_payload(g), 0x90, "me");
    }
    for (int i = 0; i < 1000; ++i) {
      mk::Prompt p;
      p.turn_id = "t" + std::to_string(i);
      p.text = "check";
      p.check = "lint";
      foreign(mk::KnownKind::Prompt, mk::event::encode_payload(p), 0x91, "me");
      mk::TurnEnd e;
      e.turn_id = p.turn_id;
      foreign(mk::KnownKind::TurnEnd, mk::event::encode_payload(e), 0x91, "me");
    }
    for (int i = 0; i < 1000; ++i) {
      mk::Comment c{"c" + std::to_string(i), "add", "why?", std::nullopt, std::nullopt, false, std::nullopt};
      foreign(mk::KnownKind::Comment, mk::event::encode_payload(c), 0x92, "bob");
    }
    while (log.size() < 10000) {
      mk::AgentMessage m;
      m.turn_id = "t1";
      m.text = "working";
      foreign(mk::KnownKind::AgentMessage, mk::event::encode_payload(m), 0x91, "agent");
    }
  }
  ~Fixture() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

constexpr std::uint64_t kNow = 10'000'000'000'000ull;

void BM_FirstStatus(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    core::review::drop_status_caches(*f.engine);
    benchmark::DoNotOptimize(core::review::status(*f.engine, f.stream, kNow).ok());
  }
}
BENCHMARK(BM_FirstStatus)->Unit(benchmark::kMillisecond);

void BM_CachedStatus(benchmark::State& state) {
  auto& f = fixture();
  (void)core::review::status(*f.engine, f.stream, kNow);
  for (auto _ : state) benchmark::DoNotOptimize(core::review::status(*f.engine, f.stream, kNow).ok());
}
BENCHMARK(BM_CachedStatus)->Unit(benchmark::kMicrosecond);

// The baseline: the cache key alone.
void BM_StatusKeyAlone(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(core::review::build_status_key(*f.engine, f.stream).ok());
}
BENCHMARK(BM_StatusKeyAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
