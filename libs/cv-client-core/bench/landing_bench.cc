// Landing's costs against their bare baselines in the same run: the land
// plan of a stream on a local target (nothing fetched) in a checkout of
// 20,000 files against the git reads it makes, run bare (the branch's head,
// the two counts, the current branch and the status); and a checks pass
// over 1,000 streams with nothing due against listing them and taking the
// engine lock once per stream.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cv/core/checks/runs.h"
#include "cv/core/engine.h"
#include "cv/core/landing/land.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/git/repo.h"
#include "cv/platform/process.h"
#include "cv/store/connection.h"

#include "bench_support.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;
using bench::open_engine;
using bench::run_git;
using bench::Scratch;

// A clone of a bare origin whose main holds 20,000 files in 200 folders and
// a policy asking for no approvals; the stream's branch feat is three
// commits ahead and lands on the clone's own main (nothing fetched), its
// head recorded by a watch pass.
struct PlanData {
  Scratch scratch{"cv-landing-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  fs::path work;
  std::string stream;
  PlanData() {
    const fs::path seed = fs::path(scratch.dir) / "seed";
    fs::create_directories(seed / ".corvane");
    run_git(seed, {"init", "-q", "-b", "main"});
    for (int d = 0; d < 200; ++d) {
      fs::create_directories(seed / std::to_string(d));
      for (int f = 0; f < 100; ++f) std::ofstream(seed / std::to_string(d) / (std::to_string(f) + ".txt")) << d << f << "\n";
    }
    std::ofstream(seed / ".corvane" / "policy.toml") << "[review]\napprovals = 0\n";
    run_git(seed, {"add", "-A"});
    run_git(seed, {"commit", "-q", "-m", "files"});
    const fs::path bare = fs::path(scratch.dir) / "B.git";
    run_git(scratch.dir, {"clone", "-q", "--bare", seed.string(), bare.string()});
    work = fs::path(scratch.dir) / "W";
    run_git(scratch.dir, {"clone", "-q", bare.string(), work.string()});
    run_git(work, {"switch", "-q", "-c", "feat"});
    for (int c = 0; c < 3; ++c) {
      std::ofstream(work / "feat.txt", std::ios::app) << c << "\n";
      run_git(work, {"add", "feat.txt"});
      run_git(work, {"commit", "-q", "-m", "feat " + std::to_string(c)});
    }
    work = fs::canonical(work);
    auto repo = git::Repo::open(work).value();
    stream = engine.insert_stream("feat", work.string(), repo.identity().value().id, std::nullopt, 1).value().id;
    if (!engine.set_branch(stream, "feat", std::string_view("main"), 1)) std::abort();
    if (!core::track::watch_checkout(engine, lock, work.string(), 10)) std::abort();
    auto plan = core::land::land_plan(engine, lock, stream);
    if (!plan || !plan->ready || !plan->local || plan->commits != 3) {
      std::fprintf(stderr, "the plan is not the one to measure: %s\n",
                   plan ? fmt::format("{}", fmt::join(plan->blockers, " | ")).c_str() : plan.error().text().c_str());
      std::abort();
    }
  }
};
PlanData& plan_data() {
  static PlanData d;
  return d;
}

void BM_LandPlanLocal20k(benchmark::State& state) {
  auto& d = plan_data();
  for (auto _ : state) {
    auto plan = core::land::land_plan(d.engine, d.lock, d.stream);
    if (!plan || !plan->ready) std::abort();
    benchmark::DoNotOptimize(plan->head);
  }
}

// The git reads of the plan, run bare.
void BM_LandPlanLocal20k_BareGit(benchmark::State& state) {
  auto& d = plan_data();
  for (auto _ : state) {
    auto repo = git::Repo::open(d.work).value();
    auto head = repo.rev_parse_verify("refs/heads/feat").value();
    if (!head) std::abort();
    benchmark::DoNotOptimize(repo.count_commits("main", head->str()));
    benchmark::DoNotOptimize(repo.count_commits(head->str(), "main"));
    benchmark::DoNotOptimize(repo.current_branch());
    benchmark::DoNotOptimize(repo.status());
  }
}

// 1,000 streams of this computer in one checkout, each with a recorded
// head under a policy without checks: nothing is due.
struct PassData {
  Scratch scratch{"cv-landing-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  PassData() {
    const std::string folder = scratch.dir;
    for (int i = 0; i < 1000; ++i) {
      auto id = engine.insert_stream("s" + std::to_string(i), folder, std::string("p-1"), std::nullopt, 1).value().id;
      const std::string b = "feat" + std::to_string(i);
      if (!engine.set_branch(id, b, std::string_view("origin/main"), 2)) std::abort();
      char sha[41];
      std::snprintf(sha, sizeof sha, "%040x", i + 1);
      model::BranchHead h{b, "origin/main", sha, std::string(40, 'b'), "t1", "t0", std::string(sha) + std::string(24, '0'),
                          "[review]\napprovals = 1\n", false};
      if (!core::review::seal_branch_head(engine, id, h, 3)) std::abort();
    }
    if (!core::checks::due_work(engine, lock, 10).empty()) std::abort();
  }
};
PassData& pass_data() {
  static PassData d;
  return d;
}

void BM_ChecksPass1000(benchmark::State& state) {
  auto& d = pass_data();
  std::uint64_t now = 10;
  for (auto _ : state) {
    auto items = core::checks::due_work(d.engine, d.lock, ++now);
    if (!items.empty()) std::abort();
  }
}

// The floor of such a pass: the list, and the engine lock taken and the
// stream looked up once per stream.
void BM_ChecksPass1000_BareListAndLocks(benchmark::State& state) {
  auto& d = pass_data();
  for (auto _ : state) {
    std::vector<core::StreamSummary> list;
    {
      auto held = platform::lock_named(d.lock);
      list = d.engine.list_streams();
    }
    for (const auto& s : list) {
      auto held = platform::lock_named(d.lock);
      benchmark::DoNotOptimize(d.engine.stream(s.id));
    }
  }
}

BENCHMARK(BM_LandPlanLocal20k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandPlanLocal20k_BareGit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksPass1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksPass1000_BareListAndLocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
