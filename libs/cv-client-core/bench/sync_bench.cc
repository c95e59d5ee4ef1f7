// Sync passes against the loopback stand-in: an idle pass over 200 shared
// streams, 100 of them with a repository (nothing to push or pull, the
// mirror's refs read), and pulling a stream of 20,000 events in pages of
// 2000 into a fresh computer against a bare Store::append of the same
// events, in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "cv/core/account/account.h"
#include "cv/core/id_text.h"
#include "cv/core/sync/pass.h"
#include "cv/log/id.h"
#include "cv/model/prompt_records.h"
#include "cv/store/connection.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace {

namespace fs = std::filesystem;
using cv::core::Engine;

Engine open_engine(const fs::path& file) {
  auto store = cv::store::Store::open(cv::store::Connection::open(file.string()).value());
  return Engine::open(std::move(store).value(), "me").value();
}

struct Fixture {
  Fixture() {
    // mkdtemp fills in the X's of this buffer in place, so it has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/cv-sync-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "data");
    cv::sync::install_token_vault(
        std::make_shared<cv::sync::TokenVault>(dir / "data", cv::sync::TokenVault::Keyring::Off));
    team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
    fs::create_directories(dir / "work");
    // The streams that name a repository need a real one on disk, and a failed git init ends the
    // run before anything is timed.
    if (std::system(("git init -q " + (dir / "work").string()).c_str()) != 0) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Signs in with the account the constructor added to the team. A refused sign-in aborts, because
  // the passes that follow depend on it.
  void sign_in(Engine& e, cv::platform::NamedMutex& lock) {
    if (!cv::core::account::sign_in({e, lock}, server.url(), "ann", "pw-ann-1")) std::abort();
  }
  // Declaration order matters: team and streams are built from server, and the callback in streams
  // reaches team through this. Members are destroyed in reverse, so the users go before what they
  // use.
  fs::path dir;
  cv::sync::standin::StandIn server;
  cv::sync::standin::Team team{server};
  cv::sync::standin::Streams streams{server, [this](const cv::sync::standin::Request& r) { return team.who(r); }};
};

void BM_IdlePass200Streams(benchmark::State& state) {
  Fixture f;
  cv::platform::NamedMutex lock{"engine lock"};
  Engine engine = open_engine(f.dir / "a.sqlite3");
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> repo;
    // With the argument 100, streams 0 to 99 get the repository and 100 to 199 get none; with 0,
    // no stream has one.
    if (i < state.range(0)) repo = (f.dir / "work").string();
    (void)engine.insert_stream("stream " + std::to_string(i), repo, std::nullopt, std::nullopt, 1000 + i);
  }
  f.sign_in(engine, lock);
  // The first pass runs untimed and takes care of the 200 new streams, so the timed passes find
  // nothing left to do. A timed pass that reports a change aborts the run, as it would not be
  // idle.
  if (!cv::core::sync_pass::sync_all({engine, lock})) std::abort();
  for (auto _ : state) {
    auto r = cv::core::sync_pass::sync_all({engine, lock});
    if (!r || !r->changed.empty()) std::abort();
  }
}
// The argument: how many of the streams have a repository.
BENCHMARK(BM_IdlePass200Streams)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// A stream of 20,000 events on the stand-in, made once.
struct Pulled {
  Pulled() {
    Engine a = open_engine(f.dir / "a.sqlite3");
    stream = a.insert_stream("big", std::nullopt, std::nullopt, std::nullopt, 1000).value().id;
    // Counting starts at 1 because insert_stream already sealed the first event: 1 + 19,999 makes
    // 20,000.
    for (int i = 1; i < 20000; ++i) {
      cv::model::Prompt p;
      p.turn_id = "t" + std::to_string(i);
      p.text = "message " + std::to_string(i);
      (void)a.seal(stream, p, cv::id::new_txn(), 1000 + i);
    }
    cv::platform::NamedMutex lock{"engine lock"};
    f.sign_in(a, lock);
    if (!cv::core::sync_pass::sync_all({a, lock})) std::abort();
    // Kept in a member because the engine is local to this constructor, while the bare append
    // benchmark replays these events later.
    events = a.stream(stream).value()->events_after({});
  }
  Fixture f;
  std::string stream;
  std::vector<std::pair<cv::model::Event, std::optional<cv::model::Bytes>>> events;
};

// Built on the first call and shared by the pull and the append benchmarks, so both handle the
// same events.
Pulled& pulled() {
  static Pulled p;
  return p;
}

void BM_Pull20000Events(benchmark::State& state) {
  Pulled& p = pulled();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cv::platform::NamedMutex lock{"engine lock"};
    // The counter gives each iteration a new store file (b0, b1, b2), so every pull starts from an
    // empty store.
    Engine b = open_engine(p.f.dir / ("b" + std::to_string(round++) + ".sqlite3"));
    p.f.sign_in(b, lock);
    auto id = cv::core::parse_stream_id(p.stream);
    // The new computer does not know the stream yet, so an empty log is entered under its id for
    // the pull to fill.
    b.streams.emplace(*id, cv::log::Stream(*id));
    auto client = cv::sync::TeamClient::make(*cv::core::account::team_server(b).value());
    state.ResumeTiming();
    auto r = cv::core::sync_pass::sync_stream({b, lock}, client, p.stream, 0);
    // Both an error and a false result abort, so a pull that did not do its work never counts as a
    // time.
    if (!r || !*r) std::abort();
  }
}
BENCHMARK(BM_Pull20000Events)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareAppend20000Events(benchmark::State& state) {
  Pulled& p = pulled();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = cv::store::Store::open(
                     cv::store::Connection::open((p.f.dir / ("c" + std::to_string(round++) + ".sqlite3")).string()).value())
                     .value();
    state.ResumeTiming();
    for (const auto& [event, payload] : p.events) {
      std::optional<cv::model::ByteView> view;
      // The view only borrows the bytes held in p.events, which outlives the loop. An event
      // without a payload is appended with an empty optional.
      if (payload) view = cv::model::ByteView(*payload);
      if (!store.append(event, view)) std::abort();
    }
  }
}
BENCHMARK(BM_BareAppend20000Events)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
