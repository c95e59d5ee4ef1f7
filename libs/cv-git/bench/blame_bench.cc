// Blame of a 5,000-line file in a generated repository of 20,000 files and
// 2,000 commits, through review::blame_range against the same bare
// "git blame --porcelain" started directly, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cv/git/history.h"
#include "cv/git/repo.h"
#include "cv/platform/process.h"

namespace {

namespace fs = std::filesystem;

// Commit numbers run from 0 to 1999, and big_file assigns lines by remainder, so with 5,000 lines
// the numbers 3, 2003 and 4003 share one remainder.
constexpr int kCommits = 2000;
constexpr int kFilesPerCommit = 10;  // 20,000 files in all
constexpr int kBlameLines = 5000;

std::string big_file(int commit) {
  // Line n last changes in commit n % 2000, so blame walks the whole history.
  std::string text;
  for (int line = 0; line < kBlameLines; ++line) {
    int last = line % kCommits <= commit ? line % kCommits : -1;
    text += std::to_string(line) + " " + std::to_string(last) + "\n";
  }
  return text;
}

// fast-import stream of the whole history: one commit at a time on main.
std::string history_stream() {
  std::string s;
  for (int c = 0; c < kCommits; ++c) {
    std::string msg = "commit " + std::to_string(c) + "\n";
    s += "commit refs/heads/main\n";
    // Times rise by one second per commit, so the history has a fixed, strict date order.
    s += "committer Bench <bench@example.org> " + std::to_string(1700000000 + c) + " +0000\n";
    // The data command takes an exact byte count, so the size must come from the finished string,
    // its newline included.
    s += "data " + std::to_string(msg.size()) + "\n" + msg;
    // Only even commits and the last one rewrite big.txt. A line with remainder 3 therefore gets
    // its final text in commit 4, and remainder 1999 needs the extra write, because 1998 is the
    // last even commit.
    if (c % 2 == 0 || c == kCommits - 1) {
      std::string big = big_file(c);
      s += "M 100644 inline big.txt\ndata " + std::to_string(big.size()) + "\n" + big + "\n";
    }
    for (int f = 0; f < kFilesPerCommit; ++f) {
      std::string body = "file " + std::to_string(c) + "-" + std::to_string(f) + "\n";
      // The commit number is part of the name, so each commit adds ten new files and rewrites
      // none. Commit 142 adds dir42/f142_0.txt to dir42/f142_9.txt, and each of the 100 folders
      // ends up with 200 files.
      s += "M 100644 inline dir" + std::to_string(c % 100) + "/f" + std::to_string(c) + "_" +
           std::to_string(f) + ".txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
    }
  }
  return s;
}

// Runs git to its end and exits the process on failure, so callers use the output without a check
// of their own.
cv::platform::RunOutput git(const fs::path& dir, std::vector<std::string> args,
                            std::string_view input = {}) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"LC_ALL", "C"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  // Only a command with input gets a pipe; the others read from the null device and cannot wait on
  // the terminal.
  o.in = input.empty() ? cv::platform::Stdio::Null : cv::platform::Stdio::Pipe;
  auto r = cv::platform::run(o, input);
  // Two kinds of failure meet here: no result at all, where the text comes from r.error(), and a
  // git that ended badly, where its own stderr is printed.
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "setup failed: git %s\n%s", args.front().c_str(),
                 r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The first caller builds the repository and later callers get the same path. The benchmarks call
// this before their timed loops, which keeps the generation out of the figures.
const fs::path& repo_dir() {
  static fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "cv-git-bench-XXXXXX").string();
    fs::path d = ::mkdtemp(templ.data());
    git(d, {"init", "-q", "-b", "main"});
    git(d, {"fast-import", "--quiet"}, history_stream());
    // fast-import writes objects and the branch but no index or work tree. Blame without a
    // revision looks at the file in the work tree, so big.txt has to be checked out.
    git(d, {"checkout", "-q", "main"});
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(repo_dir(), ec);
    });
    return d;
  }();
  return dir;
}

const std::string kRange = "1," + std::to_string(kBlameLines);

void BM_BareGitBlame(benchmark::State& state) {
  const fs::path& dir = repo_dir();
  for (auto _ : state) {
    auto out = git(dir, {"blame", "--porcelain", "-L", kRange, "--", "big.txt"});
    benchmark::DoNotOptimize(out.out.size());
  }
}

void BM_BlameRange(benchmark::State& state) {
  auto repo = cv::git::Repo::open(repo_dir());
  if (!repo) {
    state.SkipWithError(repo.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = cv::git::review::blame_range(*repo, "big.txt", 1, kBlameLines);
    // A result of any other length than 5,000 lines ends the benchmark with an error, so a cut-off
    // blame cannot pass as a fast one.
    if (!r || r->size() != kBlameLines) {
      state.SkipWithError(r ? "wrong number of lines" : r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

// Both in turn within each iteration, so that the load of the machine falls
// on both alike; reports the runner's overhead over bare git in percent.
void BM_BlameRangeAgainstBareGit(benchmark::State& state) {
  auto repo = cv::git::Repo::open(repo_dir());
  if (!repo) {
    state.SkipWithError(repo.error().message().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration bare{}, ours{};
  auto time_bare = [&] {
    auto t0 = Clock::now();
    auto out = git(repo_dir(), {"blame", "--porcelain", "-L", kRange, "--", "big.txt"});
    benchmark::DoNotOptimize(out.out.size());
    bare += Clock::now() - t0;
  };
  auto time_ours = [&] {
    auto t0 = Clock::now();
    auto r = cv::git::review::blame_range(*repo, "big.txt", 1, kBlameLines);
    benchmark::DoNotOptimize(r.ok());
    ours += Clock::now() - t0;
  };
  bool bare_first = true;
  for (auto _ : state) {
    // The order alternates, so that neither side always meets warm caches.
    if (bare_first) {
      time_bare();
      time_ours();
    } else {
      time_ours();
      time_bare();
    }
    bare_first = !bare_first;
  }
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = ms(bare) / n;
  state.counters["ours_ms"] = ms(ours) / n;
  // The iteration count cancels out, so the totals are enough: 1000 ms bare and 1050 ms ours give
  // 5, and a negative figure means ours was faster.
  state.counters["overhead_pct"] = 100.0 * (ms(ours) - ms(bare)) / ms(bare);
}

// Blame runs in a child process, whose work the CPU time of this process does not show, hence real
// time.
BENCHMARK(BM_BareGitBlame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlameRange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// An even count gives each of the two orders ten iterations.
BENCHMARK(BM_BlameRangeAgainstBareGit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
