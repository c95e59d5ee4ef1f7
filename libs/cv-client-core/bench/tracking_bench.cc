// The watch pass's costs against their bare baselines in the same run: the
// fold of 10,000 commit events against decoding them alone, the commit
// index rebuilt over 100,000 events against the same decoding walk, and an
// idle pass over a checkout of 20,000 files with 10 streams of 50 commits
// against the git commands such a pass runs, run bare; and the commit list
// of a branch of 500 recorded commits against its git commands run bare;
// the Git page's status of 20,000 files with 500 changed and three
// submodules against its git commands run bare.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "cv/core/engine.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/commit_lists.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/identity.h"
#include "cv/core/tracking/workspace_status.h"
#include "cv/git/refs_corvane.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/platform/process.h"
#include "cv/store/connection.h"

#include "bench_support.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;
using bench::open_engine;
using bench::run_git;
using bench::Scratch;

std::string sha_of(std::size_t stream, std::size_t i) {
  char buf[41];
  std::snprintf(buf, sizeof buf, "%08zx%032zx", stream, i);
  return buf;
}

// Created, then every fourth rewritten and every fourth merged.
void seal_commits(core::Engine& e, const std::string& s, std::size_t index, std::size_t events) {
  for (std::size_t i = 0; i < events; ++i) {
    const std::string sha = sha_of(index, i);
    model::CommitIdentity id{"a@example.org", static_cast<std::int64_t>(1'700'000'000 + i), sha.substr(0, 32), sha};
    if (i % 4 == 1) {
      model::Rewrite r{{sha_of(index, i - 1)}, sha, "rewritten", "rebase", id};
      if (!e.seal(s, r, id::new_txn(), 1000 + i)) std::abort();
    } else if (i % 4 == 3) {
      model::CommitObserved o{sha_of(index, i - 2), "", std::string("main"), "merged", std::nullopt, std::nullopt};
      if (!e.seal(s, o, id::new_txn(), 1000 + i)) std::abort();
    } else {
      model::CommitObserved o{sha, "subject", std::string("feat"), "created", std::nullopt, id};
      if (!e.seal(s, o, id::new_txn(), 1000 + i)) std::abort();
    }
  }
}

// What every commit reader does at the least: find and decode each event.
std::size_t decode_walk(const log::Stream& s) {
  static const std::array<model::Kind, 2> kinds{model::Kind(model::KnownKind::CommitObserved),
                                                model::Kind(model::KnownKind::Rewrite)};
  std::size_t n = 0;
  for (const auto* e : s.of_kinds(kinds)) {
    const auto bytes = s.payload(e->payload_hash());
    if (e->kind() == model::KnownKind::Rewrite) {
      n += model::event::decode_payload<model::Rewrite>(*bytes).value().old.size();
    } else {
      n += model::event::decode_payload<model::CommitObserved>(*bytes).value().sha.size();
    }
  }
  return n;
}

struct FatesData {
  Scratch scratch{"cv-tracking-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  std::string stream;
  FatesData() {
    stream = engine.insert_stream("s", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
    seal_commits(engine, stream, 0, 10'000);
  }
  const log::Stream& log() { return *engine.stream(stream).value(); }
};
FatesData& fates_data() {
  static FatesData d;
  return d;
}

void BM_CommitFates10k(benchmark::State& state) {
  auto& d = fates_data();
  for (auto _ : state) benchmark::DoNotOptimize(core::track::commit_fates(d.log()).open.size());
}
void BM_CommitFates10k_BareDecode(benchmark::State& state) {
  auto& d = fates_data();
  for (auto _ : state) benchmark::DoNotOptimize(decode_walk(d.log()));
}

struct IndexData {
  Scratch scratch{"cv-tracking-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  IndexData() {
    for (std::size_t i = 0; i < 100; ++i) {
      auto s = engine.insert_stream("s", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
      seal_commits(engine, s, i + 1, 1'000);
    }
  }
};
IndexData& index_data() {
  static IndexData d;
  return d;
}

void BM_CommitIndexRebuild100k(benchmark::State& state) {
  auto& d = index_data();
  for (auto _ : state) {
    d.engine.memo<core::identity::CommitIndex>().built = false;
    benchmark::DoNotOptimize(core::identity::commit_events(d.engine).by_sha.size());
  }
}
void BM_CommitIndexRebuild100k_BareDecode(benchmark::State& state) {
  auto& d = index_data();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& [id, s] : d.engine.streams) n += decode_walk(s);
    benchmark::DoNotOptimize(n);
  }
}

// A repository on main with one commit of 20,000 files in 200 folders.
void seed_files(const fs::path& seed) {
  fs::create_directories(seed);
  run_git(seed, {"init", "-q", "-b", "main"});
  for (int d = 0; d < 200; ++d) {
    fs::create_directories(seed / std::to_string(d));
    for (int f = 0; f < 100; ++f) std::ofstream(seed / std::to_string(d) / (std::to_string(f) + ".txt")) << d << f << "\n";
  }
  run_git(seed, {"add", "-A"});
  run_git(seed, {"commit", "-q", "-m", "files"});
}

// A clone with 20,000 files and 10 streams on branches of 50 commits each,
// passed over once so that the next passes are idle.
struct CheckoutData {
  Scratch scratch{"cv-tracking-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  fs::path work;
  std::vector<std::string> branches;
  CheckoutData() {
    fs::path seed = fs::path(scratch.dir) / "seed";
    seed_files(seed);
    fs::path bare = fs::path(scratch.dir) / "B.git";
    run_git(scratch.dir, {"clone", "-q", "--bare", seed.string(), bare.string()});
    work = fs::path(scratch.dir) / "W";
    run_git(scratch.dir, {"clone", "-q", bare.string(), work.string()});
    work = fs::canonical(work);
    auto repo = git::Repo::open(work).value();
    auto project = repo.identity().value().id;
    for (int s = 0; s < 10; ++s) {
      const std::string b = "feat" + std::to_string(s);
      run_git(work, {"switch", "-q", "-c", b, "origin/main"});
      for (int c = 0; c < 50; ++c) {
        std::ofstream(work / (b + ".txt"), std::ios::app) << c << "\n";
        run_git(work, {"add", b + ".txt"});
        run_git(work, {"commit", "-q", "-m", b + " " + std::to_string(c)});
      }
      auto id = engine.insert_stream(b, work.string(), project, std::nullopt, 1).value().id;
      if (!engine.set_branch(id, b, std::string_view("origin/main"), 1)) std::abort();
      branches.push_back(b);
    }
    for (int i = 0; i < 2; ++i) {
      if (!core::track::watch_checkout(engine, lock, work.string(), 10 + i)) std::abort();
    }
  }
};
CheckoutData& checkout_data() {
  static CheckoutData d;
  return d;
}

void BM_IdlePass(benchmark::State& state) {
  auto& d = checkout_data();
  std::uint64_t now = 100;
  for (auto _ : state) {
    auto w = core::track::watch_checkout(d.engine, d.lock, d.work.string(), ++now);
    if (!w || !w->changed.empty()) std::abort();
  }
}

// The same git commands, run bare: the facts, the policy, the target, per
// stream its head, commits since the fork and merge base, the branch check
// and the digest.
void BM_IdlePass_BareGit(benchmark::State& state) {
  auto& d = checkout_data();
  for (auto _ : state) {
    auto repo = git::Repo::open(d.work).value();
    (void)repo.current_branch();
    (void)repo.default_branch();
    (void)repo.remotes();
    (void)repo.identity();
    (void)repo.read_file_at("origin/main", ".corvane/policy.toml");
    (void)repo.read_file_at("origin/main", ".morrowfell/policy.toml");
    (void)repo.rev_parse_verify("origin/main");
    for (const auto& b : d.branches) {
      (void)repo.rev_parse_verify("refs/heads/" + b);
      (void)repo.commits_since_fork("origin/main", "refs/heads/" + b, 1000);
      (void)repo.merge_base("origin/main", "refs/heads/" + b);
    }
    (void)repo.remotes();
    for (const auto& b : d.branches) (void)repo.rev_parse_verify("refs/heads/" + b);
    benchmark::DoNotOptimize(repo.state_digest());
  }
}

// A branch of 500 commits ahead of origin/main, pushed with its upstream
// and recorded to one stream by a pass, so every commit is credited.
struct BranchData {
  Scratch scratch{"cv-tracking-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  fs::path work;
  BranchData() {
    fs::path seed = fs::path(scratch.dir) / "seed";
    fs::create_directories(seed);
    run_git(seed, {"init", "-q", "-b", "main"});
    std::ofstream(seed / "a.txt") << "a\n";
    run_git(seed, {"add", "-A"});
    run_git(seed, {"commit", "-q", "-m", "first"});
    fs::path bare = fs::path(scratch.dir) / "B.git";
    run_git(scratch.dir, {"clone", "-q", "--bare", seed.string(), bare.string()});
    work = fs::path(scratch.dir) / "W";
    run_git(scratch.dir, {"clone", "-q", bare.string(), work.string()});
    work = fs::canonical(work);
    run_git(work, {"switch", "-q", "-c", "feat"});
    std::ofstream(work / "feat.txt") << "feat\n";
    run_git(work, {"add", "feat.txt"});
    for (int c = 0; c < 500; ++c) {
      std::ofstream(work / "feat.txt", std::ios::app) << c << "\n";
      run_git(work, {"commit", "-q", "-a", "-m", "feat " + std::to_string(c)});
    }
    run_git(work, {"push", "-q", "-u", "origin", "feat"});
    auto repo = git::Repo::open(work).value();
    auto project = repo.identity().value().id;
    auto id = engine.insert_stream("feat", work.string(), project, std::nullopt, 1).value().id;
    if (!engine.set_branch(id, "feat", std::string_view("origin/main"), 1)) std::abort();
    if (!core::track::watch_checkout(engine, lock, work.string(), 10)) std::abort();
  }
};
BranchData& branch_data() {
  static BranchData d;
  return d;
}

void BM_BranchCommits500(benchmark::State& state) {
  auto& d = branch_data();
  for (auto _ : state) {
    auto list = core::git::branch_commits(d.engine, d.lock, d.work.string(), std::nullopt);
    if (!list || list->commits.size() != 500 || list->commits.front().streams.empty()) std::abort();
  }
}

// The same git commands, run bare: the target, the commits since the fork,
// the status and which of them the upstream holds.
void BM_BranchCommits500_BareGit(benchmark::State& state) {
  auto& d = branch_data();
  for (auto _ : state) {
    auto repo = git::Repo::open(d.work).value();
    auto target = core::track::target_of(repo).value().value();
    auto commits = repo.head_commits_since_fork(target, 1000).value();
    auto status = repo.status().value();
    std::vector<std::string> shas;
    for (const auto& c : commits) shas.push_back(c.sha);
    benchmark::DoNotOptimize(repo.ancestors_only(*status.upstream, shas));
  }
}

// A clone of 20,000 files with three submodules of 100 files each: 491
// files changed at the top and 3 inside each submodule (500 in all).
struct StatusData {
  Scratch scratch{"cv-tracking-bench"};
  core::Engine engine = open_engine(scratch.dir + "/s.sqlite3");
  platform::NamedMutex lock{"engine lock"};
  fs::path work;
  std::vector<std::string> subs = {"lib/a", "lib/b", "vendor"};
  StatusData() {
    const fs::path root(scratch.dir);
    fs::path seed = root / "seed";
    seed_files(seed);
    for (const auto& sub : subs) {
      fs::path origin = root / ("sub-" + std::to_string(&sub - subs.data()));
      fs::create_directories(origin);
      run_git(origin, {"init", "-q", "-b", "main"});
      for (int f = 0; f < 100; ++f) std::ofstream(origin / (std::to_string(f) + ".c")) << f << "\n";
      run_git(origin, {"add", "-A"});
      run_git(origin, {"commit", "-q", "-m", "files"});
      run_git(seed, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), sub});
    }
    run_git(seed, {"commit", "-q", "-m", "submodules"});
    fs::path bare = root / "B.git";
    run_git(scratch.dir, {"clone", "-q", "--bare", seed.string(), bare.string()});
    work = root / "W";
    run_git(scratch.dir, {"-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules", bare.string(), work.string()});
    work = fs::canonical(work);
    for (int i = 0; i < 491; ++i) std::ofstream(work / std::to_string(i % 200) / (std::to_string(i / 200) + ".txt"), std::ios::app) << "more\n";
    for (const auto& sub : subs)
      for (int f = 0; f < 3; ++f) std::ofstream(work / sub / (std::to_string(f) + ".c"), std::ios::app) << "more\n";
    if (!core::git::workspace_status(engine, lock, work.string())) std::abort();
  }
};
StatusData& status_data() {
  static StatusData d;
  return d;
}

void BM_WorkspaceStatus20k(benchmark::State& state) {
  auto& d = status_data();
  for (auto _ : state) {
    auto s = core::git::workspace_status(d.engine, d.lock, d.work.string());
    if (!s || s->files.size() != 494) { std::fprintf(stderr, "status: %s %zu\n", s ? "ok" : s.error().message().c_str(), s ? s->files.size() : 0); std::abort(); }
  }
}

// The same git commands, run bare: the checkout's status, target and counts
// against it, remote, operation, stashes, last fetch, line counts and
// branches; in each submodule (three at once) its status, line counts and
// branch.
void BM_WorkspaceStatus20k_BareGit(benchmark::State& state) {
  auto& d = status_data();
  for (auto _ : state) {
    auto repo = git::Repo::open(d.work).value();
    auto status = repo.status().value();
    auto target = core::track::target_of(repo).value();
    if (target) (void)repo.ahead_behind("HEAD", *target);
    (void)repo.preferred_remote();
    (void)repo.operation_state();
    (void)repo.stash_list();
    (void)repo.last_fetch_ms();
    std::vector<std::future<void>> inside;
    for (const auto& sub : d.subs)
      inside.push_back(std::async(std::launch::async, [&d, sub] {
        auto r = git::Repo::open(d.work / sub).value();
        benchmark::DoNotOptimize(r.status());
        benchmark::DoNotOptimize(r.numstat_vs_head());
        benchmark::DoNotOptimize(r.current_branch());
      }));
    benchmark::DoNotOptimize(repo.numstat_vs_head());
    for (auto& f : inside) f.get();
    benchmark::DoNotOptimize(repo.branches());
  }
}

}  // namespace

BENCHMARK(BM_CommitFates10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitFates10k_BareDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitIndexRebuild100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitIndexRebuild100k_BareDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IdlePass_BareGit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BranchCommits500)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BranchCommits500_BareGit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WorkspaceStatus20k)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WorkspaceStatus20k_BareGit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
