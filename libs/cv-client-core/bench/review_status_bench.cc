// The review status of a stream of 10,000 events (2,000 reviews, 1,000 gate
// results, 1,000 check prompts with their turn ends, comments and messages):
// its first computation from cold caches, and a cached call against building
// the cache key alone (the comment threads, the steps, the mark and the kind
// counts), in the same run. And the statuses a pass over the stream list
// reads (the checks thread's, the land thread's), 200 streams of a computer
// signed in to a team of 40: each reading the handle history, the history
// read once for the pass, and a bare meta SELECT per stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../src/review/gates.h"
#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/handles.h"
#include "cv/core/review/status.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"
#include "cv/sync/wire/account.h"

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

constexpr std::uint64_t kNow = 10'000'000'000'000ull;

// An engine on a store file of its own in a fresh folder, removed at the end.
struct Scratch {
  fs::path dir;
  std::optional<core::Engine> engine;

  explicit Scratch(const std::string& name) {
    std::string pattern =
        ((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) / (name + "-XXXXXX")).string();
    dir = ::mkdtemp(pattern.data());
    auto conn = store::Connection::open((dir / "s.sqlite3").string());
    auto st = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(st).value(), "me").value());
  }
  ~Scratch() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Fixture : Scratch {
  std::string stream;

  Fixture() : Scratch("cv-review-bench") {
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
};

Fixture& fixture() {
  static Fixture f;
  return f;
}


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

// 200 streams with a policy, on a computer signed in to a team server that
// has shown it 40 accounts.
struct Listing : Scratch {
  static constexpr int kStreams = 200;
  std::vector<std::string> streams;

  Listing() : Scratch("cv-review-listing-bench") {
    const std::string url = "https://team.example.org";
    std::vector<sync::AccountView> team;
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      team.push_back({"acc-" + n, "person" + n + "@example.org", "person" + n, "Person " + n, false, false});
    }
    (void)engine->store.meta_set("server_url", url);
    (void)engine->store.meta_set("account", sync::account_text(team.front()));
    (void)core::review::note_holders(engine->store, url, team, 1000);
    (void)core::review::note_signed_in(engine->store, url, {{"dev-1", 900}, {"dev-2", 950}}, 1000);
    for (int i = 0; i < kStreams; ++i) {
      auto id = engine->insert_stream("s" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, 1000).value().id;
      mk::BranchHead head{"feature", "origin/main", "h1", "b", "th", "tb", "fp1", std::string(kPolicy), false};
      (void)core::review::seal_branch_head(*engine, id, head, 1001);
      streams.push_back(std::move(id));
    }
    for (const auto& id : streams) (void)core::review::status(*engine, id, kNow);
  }
};

Listing& listing() {
  static Listing l;
  return l;
}

// A pass whose every status reads the handle history itself.
void BM_ListingStatusesEachReadingHandles(benchmark::State& state) {
  auto& l = listing();
  const auto before = core::review::status_computations(*l.engine);
  for (auto _ : state)
    for (const auto& id : l.streams) benchmark::DoNotOptimize(core::review::status(*l.engine, id, kNow).ok());
  state.counters["computed"] = static_cast<double>(core::review::status_computations(*l.engine) - before);
}
BENCHMARK(BM_ListingStatusesEachReadingHandles)->Unit(benchmark::kMicrosecond);

// The pass as the checks, queue and land threads make it: the history read
// once, handed to every status.
void BM_ListingStatusesHandlesReadOnce(benchmark::State& state) {
  auto& l = listing();
  const auto before = core::review::status_computations(*l.engine);
  for (auto _ : state) {
    const auto handles = core::review::handle_history(l.engine->store).value();
    for (const auto& id : l.streams)
      benchmark::DoNotOptimize(core::review::status(*l.engine, id, kNow, &handles).ok());
  }
  state.counters["computed"] = static_cast<double>(core::review::status_computations(*l.engine) - before);
}
BENCHMARK(BM_ListingStatusesHandlesReadOnce)->Unit(benchmark::kMicrosecond);

// The baseline: a bare meta SELECT as often.
void BM_ListingBareSelects(benchmark::State& state) {
  auto& l = listing();
  for (auto _ : state)
    for (int i = 0; i < Listing::kStreams; ++i) benchmark::DoNotOptimize(l.engine->store.meta_get("server_url").ok());
}
BENCHMARK(BM_ListingBareSelects)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
