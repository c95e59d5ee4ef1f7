// Status and a 200-commit log page through the runner against the same bare
// git commands started directly, in the same run, on a generated repository
// of 20,000 files and 2,000 commits. Prints the runner/bare ratio of each,
// and of a walk of the whole log.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "cv/git/log.h"
#include "cv/git/repo.h"
#include "cv/platform/process.h"

namespace {

namespace fs = std::filesystem;

// Spread over 200 folders by remainder, which makes 100 files in each.
constexpr int kFiles = 20000;
constexpr int kCommits = 2000;
constexpr int kLogPage = 200;

// The first commit adds every file; each later one rewrites three of them.
std::string import_stream() {
  std::string s;
  // Appends one file to the commit currently open in the stream, so it must follow that commit's
  // header and message. The newline after the body ends the data block and is not part of the
  // counted size.
  auto blob = [&](const std::string& path, const std::string& body) {
    s += "M 100644 inline " + path + "\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  };
  for (int c = 0; c < kCommits; ++c) {
    // The empty line separates subject from body, so each log record has both to carry.
    std::string msg = "change " + std::to_string(c) + "\n\nbody of change " + std::to_string(c) + "\n";
    s += "commit refs/heads/main\nauthor Ann <ann@example.org> " + std::to_string(1600000000 + c) +
         " +0000\ncommitter Ann <ann@example.org> " + std::to_string(1600000000 + c) +
         " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
    if (c == 0) {
      for (int f = 0; f < kFiles; ++f)
        blob("src/m" + std::to_string(f % 200) + "/file" + std::to_string(f) + ".txt",
             "content of " + std::to_string(f) + "\n");
    } else {
      for (int k = 0; k < 3; ++k) {
        // The offsets 0, 4099 and 8198 are all below kFiles and differ, so the three files of a
        // commit are distinct. Commit 1 rewrites files 7, 4106 and 8205; for commit 1999 the third
        // sum, 22191, wraps to 2191.
        int f = (c * 7 + k * 4099) % kFiles;
        // The path must be formed as in commit 0, or this would add a file where it should rewrite
        // one.
        blob("src/m" + std::to_string(f % 200) + "/file" + std::to_string(f) + ".txt",
             "rewritten in " + std::to_string(c) + "\n");
      }
    }
  }
  return s;
}

// Only builds the options, so a caller can prepare them once and time nothing but the run.
cv::platform::SpawnOptions bare(const fs::path& root, std::vector<std::string> args) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", root.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // With optional locks off, git status does not write a refreshed index back, so one run does not
  // change the starting point of the next.
  o.env = {{"LC_ALL", "C"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  return o;
}

// For setup steps that have to succeed: a failure prints the reason and ends the process before
// anything is measured.
void must(const fs::path& root, std::vector<std::string> args, std::string_view input = {}) {
  auto o = bare(root, std::move(args));
  if (!input.empty()) o.in = cv::platform::Stdio::Pipe;
  auto r = cv::platform::run(o, input);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "setup failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
}

// Owns the generated repository: the constructor builds it step by step and the destructor deletes
// the folder.
struct Generated {
  fs::path root;
  Generated() {
    std::string templ = (fs::temp_directory_path() / "cv-git-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string and not a temporary or a
    // literal.
    root = ::mkdtemp(templ.data());
    must(root, {"init", "-q", "-b", "main", "."});
    must(root, {"fast-import", "--quiet"}, import_stream());
    // The import leaves index and work tree empty; the reset fills both from main, so that status
    // finds a complete checkout.
    must(root, {"reset", "-q", "--hard", "main"});
    // Stores current file times and sizes in the index. Status runs with optional locks off and
    // would not save them itself, so without this step it might have to compare file contents
    // again in every run.
    must(root, {"-c", "core.fsmonitor=false", "update-index", "--refresh", "-q"});
  }
  ~Generated() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Generated& repo() {
  static Generated g;
  return g;
}

void status_runner(benchmark::State& state) {
  cv::git::Repo r{repo().root};
  for (auto _ : state) {
    auto st = r.status();
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(st);
  }
}

void status_bare(benchmark::State& state) {
  // Built once outside the loop, so the timed part is the process and its output alone.
  auto o = bare(repo().root, {"status", "--porcelain=v2", "--branch", "-z"});
  for (auto _ : state) {
    auto out = cv::platform::run(o);
    benchmark::DoNotOptimize(out);
  }
}

void log_page_runner(benchmark::State& state) {
  cv::git::Repo r{repo().root};
  for (auto _ : state) {
    std::vector<cv::git::LogEntry> page;
    auto ok = r.log_each("HEAD", {}, [&](cv::git::LogEntry&& e) {
      page.push_back(std::move(e));
      // Returning false ends the walk. The test comes after the push: with 199 entries it goes on,
      // with the 200th it stops.
      return page.size() < static_cast<size_t>(kLogPage);
    });
    // A stop asked for by the callback has to count as success here; only a real failure or a
    // history shorter than the page is an error.
    if (!ok || page.size() != kLogPage) state.SkipWithError("short log page");
    benchmark::DoNotOptimize(page);
  }
}

void log_page_bare(benchmark::State& state) {
  // The format comes from the library's own constant, so a change there reaches the bare command
  // too. With -n, git ends by itself after 200 commits.
  auto o = bare(repo().root, {"log", "--no-color", std::string(cv::git::kLogFormat), "-n",
                              std::to_string(kLogPage), "HEAD", "--"});
  for (auto _ : state) {
    auto out = cv::platform::run(o);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(status_runner)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(status_bare)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(log_page_runner)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(log_page_bare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Interleaved runs of each pair, so that both sides see the same machine
// load; the medians give the ratio.
template <class A, class B>
void ratio(const char* name, A runner, B bare_run) {
  std::vector<double> a, b;
  // An odd number of runs has a true middle: index 15 of 31, with 15 values on either side.
  for (int i = 0; i < 31; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    runner();
    // One clock reading ends the first side and starts the second, so nothing falls between the
    // two.
    auto t1 = std::chrono::steady_clock::now();
    bare_run();
    auto t2 = std::chrono::steady_clock::now();
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // nth_element puts the value of rank 15 in its sorted place without sorting the rest, which is
  // all a median needs. It reorders the samples, so the pairing of a and b is lost from here on.
  std::nth_element(a.begin(), a.begin() + 15, a.end());
  std::nth_element(b.begin(), b.begin() + 15, b.end());
  // Above 1 the first side is slower: medians of 12 ms and 10 ms print 1.200.
  std::printf("%-9s runner %7.2f ms  bare %7.2f ms  ratio %.3f\n", name, a[15], b[15], a[15] / b[15]);
}

}  // namespace

// A main of its own, because the paired ratios are printed after the registered benchmarks have
// run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the repository up front, so that no benchmark includes the import.
  repo();
  benchmark::RunSpecifiedBenchmarks();
  cv::git::Repo r{repo().root};
  ratio("status", [&] { (void)r.status(); },
        [&] { (void)cv::platform::run(bare(repo().root, {"status", "--porcelain=v2", "--branch", "-z"})); });
  ratio("log page",
        [&] {
          // Counts without keeping the entries, unlike log_page_runner. The 200th call returns
          // false, which matches -n 200 on the bare side.
          int n = 0;
          (void)r.log_each("HEAD", {}, [&](cv::git::LogEntry&&) { return ++n < kLogPage; });
        },
        [&] {
          (void)cv::platform::run(bare(repo().root, {"log", "--no-color", std::string(cv::git::kLogFormat),
                                                     "-n", std::to_string(kLogPage), "HEAD", "--"}));
        });
  // Bare git stopped the same way (read 200 records, then killed): what the
  // early stop itself costs, apart from the runner.
  ratio("log stop",
        [&] {
          auto c = cv::platform::spawn(
              bare(repo().root, {"log", "--no-color", std::string(cv::git::kLogFormat), "HEAD", "--"}));
          if (!c) return;
          char buf[8192];
          int records = 0;
          while (records < kLogPage) {
            // A read returns whatever the pipe holds, so one buffer may carry part of a record or
            // several. Counting separator bytes needs no parsing, and the loop may read somewhat
            // past 200. End of output and a read error both leave the loop.
            ssize_t n = ::read(c->stdout_fd(), buf, sizeof buf);
            if (n <= 0) break;
            records += static_cast<int>(std::count(buf, buf + n, '\x1e'));
          }
          // This git was started without -n and would otherwise go on through the rest of the
          // history.
          c->kill_and_wait();
        },
        [&] {
          (void)cv::platform::run(bare(repo().root, {"log", "--no-color", std::string(cv::git::kLogFormat),
                                                     "-n", std::to_string(kLogPage), "HEAD", "--"}));
        });
  // The whole history: the runner's own reading and parsing against bare
  // git, without the early stop that the page pays for.
  ratio("full walk", [&] {
          // The limit lies far above the 2,000 commits, so the callback never stops the walk and
          // git reaches its own end.
          int n = 0;
          (void)r.log_each("HEAD", {}, [&](cv::git::LogEntry&&) { return ++n < 100000; });
        },
        [&] {
          (void)cv::platform::run(bare(repo().root, {"log", "--no-color", std::string(cv::git::kLogFormat),
                                                     "HEAD", "--"}));
        });
  benchmark::Shutdown();
  return 0;
}
