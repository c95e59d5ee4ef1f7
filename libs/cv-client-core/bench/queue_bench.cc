// The merge queue's costs against their bare baselines in the same run:
// building the candidate of a 200-commit branch (replayed onto a target
// that moved, published as a local ref, announced to the loopback stand-in)
// against the bare replay of the same commits; and a queue pass over 20
// queued streams of this computer with nothing to do here (another computer
// holds every lease) against the listing and lease requests it makes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cv/core/account/account.h"
#include "cv/core/queue/actions.h"
#include "cv/core/queue/candidate.h"
#include "cv/core/queue/loop.h"
#include "cv/git/replay.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/sync/secret.h"
#include "bench_support.h"
#include "queue.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;
namespace standin = sync::standin;
using bench::open_engine;
using bench::run_git;
using bench::Scratch;

// A stand-in team server with its merge queue and one signed-in engine.
struct Server {
  Scratch scratch{"cv-queue-bench"};
  standin::StandIn server;
  standin::Team team{server};
  standin::Queue queue{server, team};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  sync::TeamClient client = signed_in();

  sync::TeamClient signed_in() {
    fs::create_directories(fs::path(scratch.dir) / "data");
    sync::install_token_vault(
        std::make_shared<sync::TokenVault>(fs::path(scratch.dir) / "data", sync::TokenVault::Keyring::Off));
    team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
    if (!core::account::sign_in({engine, lock}, server.url(), "ann", "pw-ann-1")) std::abort();
    auto made = core::queue::server({engine, lock});
    if (!made) std::abort();
    return std::move(made).value();
  }
};

// A repository without a remote: main moved on by one commit since feat
// forked, feat 200 commits ahead of the fork, each changing a file of its
// own; the stream's entry is in the queue.
struct CandidateData : Server {
  fs::path work = fs::path(scratch.dir) / "W";
  std::string fork, head, onto;
  core::queue::QueueContext context{{engine, lock}, {}, client, facts(), "0190a5b2-0000-7000-8000-000000000001", {}, {}, {}};

  core::queue::QueueFacts facts() {
    fs::create_directories(work);
    run_git(work, {"init", "-q", "-b", "main"});
    std::ofstream(work / "README") << "hello\n";
    run_git(work, {"add", "README"});
    run_git(work, {"commit", "-q", "-m", "first"});
    run_git(work, {"switch", "-q", "-c", "feat"});
    for (int i = 0; i < 200; ++i) {
      std::ofstream(work / ("f" + std::to_string(i) + ".txt")) << i << "\n";
      run_git(work, {"add", "-A"});
      run_git(work, {"commit", "-q", "-m", "change " + std::to_string(i)});
    }
    run_git(work, {"switch", "-q", "main"});
    std::ofstream(work / "main.txt") << "moved\n";
    run_git(work, {"add", "-A"});
    run_git(work, {"commit", "-q", "-m", "main moves"});
    auto repo = git::Repo::open(work).value();
    fork = repo.rev_parse_verify("main~1").value()->str();
    head = repo.rev_parse_verify("feat").value()->str();
    onto = repo.rev_parse_verify("main").value()->str();
    return {std::move(repo), "feat", "main", "", "main", "p-1", "corvane/queue/", false};
  }

  CandidateData() {
    context.entry.stream = context.stream;
    context.entry.head = head;
    if (!core::queue::send(client, context.stream, {core::queue::QueueAction::Enqueue{"p-1", "main", head}}))
      std::abort();
  }
};
CandidateData& candidate_data() {
  static CandidateData d;
  return d;
}

void BM_BuildCandidate200Commits(benchmark::State& state) {
  auto& d = candidate_data();
  for (auto _ : state) {
    auto built = core::queue::replay_candidate(d.context, d.onto, std::nullopt);
    if (!built || !std::holds_alternative<core::queue::QueueStep::Built>(built->value)) std::abort();
  }
}

void BM_BuildCandidate200Commits_BareReplay(benchmark::State& state) {
  auto& d = candidate_data();
  const auto& repo = d.context.facts.checkout;
  for (auto _ : state) {
    auto replayed = git::queue::replay(repo, d.fork, d.head, d.onto, {});
    if (!replayed || !std::holds_alternative<git::ReplayOutcome::Replayed>(replayed->value)) std::abort();
  }
}

// 20 streams of this computer on their own branches of one checkout, each
// joined to the queue (its enqueued event pulled) while another computer
// holds every lease.
struct PassData : Server {
  std::vector<std::string> streams;
  core::queue::QueueShared shared;

  struct Quiet final : core::queue::QueueSink {
    void stream_changed(std::string_view) override { std::abort(); }
  };

  PassData() {
    const fs::path work = fs::path(scratch.dir) / "W";
    fs::create_directories(work);
    run_git(work, {"init", "-q", "-b", "main"});
    run_git(work, {"commit", "-q", "--allow-empty", "-m", "first"});
    for (int i = 0; i < 20; ++i) {
      const std::string branch = "feat" + std::to_string(i);
      const std::string id =
          engine.insert_stream(branch, work.string(), std::string("p-1"), std::nullopt, 1000 + i).value().id;
      if (!engine.set_branch(id, branch, std::string_view("main"), 1000 + i)) std::abort();
      const std::string head(40, 'a');
      if (!core::queue::send(client, id, {core::queue::QueueAction::Enqueue{"p-1", "main", head}})) std::abort();
      auto& log = *engine.stream_mut(id).value();
      auto built = log.next_header(standin::Streams::server_device(),
                                   {standin::queue_payload({"enqueued", "main", head, {}, {}, {}, {}, {}, {}, {}}),
                                    model::KnownKind::Queue, "team server", id::new_txn(), 2000u + i});
      if (!built) std::abort();
      auto [event, bytes] = std::move(built).value();
      if (!engine.store.append(event, model::ByteView(bytes)) || !log.append(event, std::move(bytes))) std::abort();
      streams.push_back(id);
    }
    queue.lease_to_other("Bo");
    shared = {std::shared_ptr<core::Engine>(&engine, [](core::Engine*) {}),
              std::shared_ptr<core::agent::NamedMutex>(&lock, [](core::agent::NamedMutex*) {}),
              std::make_shared<Quiet>(), {}};
    // Every stream reaches its step and finds another's lease.
    for (const auto& s : streams) {
      auto step = core::queue::queue_pass({engine, lock}, {}, s);
      if (!step || !std::holds_alternative<core::queue::QueueStep::Note>(step->value)) std::abort();
    }
  }
};
PassData& pass_data() {
  static PassData d;
  return d;
}

void BM_QueuePass20Streams(benchmark::State& state) {
  auto& d = pass_data();
  for (auto _ : state) core::queue::pass(d.shared);
}

// The team server's part of that pass: the listing and the lease of each.
void BM_QueuePass20Streams_BareRequests(benchmark::State& state) {
  auto& d = pass_data();
  const std::string path = "/v1/queue?project=p-1&target=main";
  for (auto _ : state) {
    for (const auto& s : d.streams) {
      if (!sync::get_json<sync::QueueListing>(d.client, path)) std::abort();
      if (!sync::post_json<sync::QueueLease>(d.client, "/v1/streams/" + s + "/queue/lease", "null")) std::abort();
    }
  }
}

BENCHMARK(BM_BuildCandidate200Commits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCandidate200Commits_BareReplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueuePass20Streams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueuePass20Streams_BareRequests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
