// The diff views' costs against the git commands they run, bare, in the same
// run: a turn's diff of 200 changed files in a 20,000-file repository (and a
// repeat answered from "recent diffs"); a checkout's uncommitted changes of
// 10 files among 100,000 against "add -A" to a scratch index, "write-tree"
// and "diff --raw"; the history's first page against "git log -n 100" and a
// search reading 20,000 commits against the log of those commits. The
// repositories live in /dev/shm when it exists, so the disk is not the
// measure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/history.h"
#include "cv/git/repo.h"
#include "cv/platform/process.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;

struct Scratch {
  std::string dir;
  Scratch() {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "cv-diffs-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string run_git(const fs::path& dir, std::vector<std::string> args, const std::string& input = {},
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@x"}, {"GIT_COMMITTER_NAME", "b"},
           {"GIT_COMMITTER_EMAIL", "b@x"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  for (auto& e : env) o.env.push_back(std::move(e));
  o.in = input.empty() ? platform::Stdio::Null : platform::Stdio::Pipe;
  auto r = platform::run(o, input);
  if (!r || !r->status.success()) std::abort();
  return r->out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A repository on main whose one commit holds `files` small files, made by
// fast-import and checked out.
fs::path files_repo(const fs::path& dir, int files) {
  fs::create_directories(dir);
  run_git(dir, {"init", "-q", "-b", "main"});
  std::string in = "commit refs/heads/main\ncommitter b <b@x> 1700000000 +0000\ndata 5\nfiles\n";
  for (int i = 0; i < files; ++i) {
    std::string body = "file " + std::to_string(i) + "\nsome text of it\n";
    in += "M 100644 inline d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt\ndata " +
          std::to_string(body.size()) + "\n" + body;
  }
  in += "\n";
  run_git(dir, {"fast-import", "--quiet"}, in);
  run_git(dir, {"reset", "-q", "--hard", "main"});
  return dir;
}

void change_files(const fs::path& dir, int count, int stride, const std::string& text) {
  for (int i = 0; i < count; ++i) {
    int n = i * stride;
    std::ofstream(dir / ("d" + std::to_string(n % 100)) / ("f" + std::to_string(n) + ".txt")) << text << n << "\n";
  }
}

struct TurnRepo {
  Scratch scratch;
  fs::path work;
  std::string from, to;
  TurnRepo() {
    work = files_repo(fs::path(scratch.dir) / "w", 20000);
    auto repo = git::Repo::open(work).value();
    from = repo.head_oid().value()->str();
    change_files(work, 200, 97, "changed by the turn ");
    run_git(work, {"commit", "-qam", "turn"});
    to = trimmed(run_git(work, {"rev-parse", "HEAD"}));
  }
};
TurnRepo& turn_repo() {
  static TurnRepo r;  // its scratch folder goes at exit
  return r;
}

core::diff::ChangeQuery turn_query(const TurnRepo& r) {
  core::diff::ChangeQuery q(r.work.string(), r.from, r.to);
  q.kind.value = core::diff::QueryKind::Turn{core::diff::StreamRange{}, std::nullopt};
  return q;
}

void BM_StreamDiffTurn200Of20k(benchmark::State& state) {
  auto& r = turn_repo();
  for (auto _ : state) {
    core::diff::forget_recent_diffs();
    auto d = core::diff::cached_changes(turn_query(r));
    if (!d || d->files.size() != 200) std::abort();
  }
}
// The folders above the paths of a "diff-tree -z --raw" listing.
std::set<std::string> folders_above(const std::string& raw) {
  std::set<std::string> folders;
  bool path = false;
  for (size_t pos = 0; pos < raw.size();) {
    size_t nul = raw.find('\0', pos);
    if (nul == std::string::npos) nul = raw.size();
    if (path) {
      std::string p = raw.substr(pos, nul - pos);
      for (size_t cut = p.find('/'); cut != std::string::npos; cut = p.find('/', cut + 1))
        folders.insert(p.substr(0, cut));
    }
    path = !path;
    pos = nul + 1;
  }
  return folders;
}

// What such a diff runs in git, one command after another: both ends
// checked as commits with their trees, the changed files, the submodule
// markers of the folders above them on each side (a turn's snapshots may
// fold submodules in), and the patches (in one run here; the service splits
// them over a few).
void BM_StreamDiffTurn200Of20k_BareGit(benchmark::State& state) {
  auto& r = turn_repo();
  for (auto _ : state) {
    std::string ends = r.to + "^{commit}\n" + r.from + "^{commit}\n" + r.from + "^{tree}\n" + r.to + "^{tree}\n";
    run_git(r.work, {"cat-file", "--batch-check=%(objectname) %(objecttype)"}, ends);
    std::string raw = run_git(r.work, {"diff-tree", "-r", "-z", "--raw", "--no-abbrev", "-M50%", r.from, r.to});
    for (const auto& side : {r.from, r.to}) {
      std::vector<std::string> args{"ls-tree", "-z", "--full-tree", side, "--"};
      for (const auto& f : folders_above(raw)) args.push_back(":(literal)" + f + "/.corvane-submodule");
      run_git(r.work, args);
    }
    benchmark::DoNotOptimize(run_git(r.work, {"diff", "-M50%", r.from, r.to}));
  }
}
void BM_StreamDiffRepeatFromRecentDiffs(benchmark::State& state) {
  auto& r = turn_repo();
  core::diff::forget_recent_diffs();
  if (!core::diff::cached_changes(turn_query(r))) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(core::diff::cached_changes(turn_query(r)));
}

struct BigCheckout {
  Scratch scratch;
  fs::path work;
  BigCheckout() {
    work = files_repo(fs::path(scratch.dir) / "w", 100000);
    // A checkout as one finds it later: the index written again once its
    // files are older than it, so its entries are no longer racily clean
    // (the checkout wrote many files in the index's own second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    run_git(work, {"status", "--porcelain"});
    change_files(work, 10, 9973, "changed here ");
  }
};
BigCheckout& big_checkout() {
  static BigCheckout c;  // its scratch folder goes at exit
  return c;
}

void BM_WorkspaceDiff10Of100k(benchmark::State& state) {
  auto& c = big_checkout();
  for (auto _ : state) {
    auto d = core::diff::workspace_diff(c.work.string());
    if (!d || d->files.size() != 10) std::abort();
  }
}
void BM_WorkspaceDiff10Of100k_BareGit(benchmark::State& state) {
  auto& c = big_checkout();
  const std::string index = (fs::path(c.scratch.dir) / "bare-index").string();
  for (auto _ : state) {
    // The copy keeps the index's time, as the snapshot's private index
    // does: a newer one would let git trust entries written in the index's
    // last second without looking at their files.
    fs::copy_file(c.work / ".git" / "index", index, fs::copy_options::overwrite_existing);
    fs::last_write_time(index, fs::last_write_time(c.work / ".git" / "index"));
    std::vector<std::pair<std::string, std::string>> env{{"GIT_INDEX_FILE", index}};
    run_git(c.work, {"add", "-A"}, {}, env);
    std::string tree = trimmed(run_git(c.work, {"write-tree"}, {}, env));
    benchmark::DoNotOptimize(run_git(c.work, {"diff-tree", "-r", "--raw", "HEAD", tree}));
  }
}

struct LongHistory {
  Scratch scratch;
  fs::path work;
  std::optional<core::Engine> engine;
  core::agent::NamedMutex lock{"engine lock"};
  LongHistory() {
    work = fs::path(scratch.dir) / "h";
    fs::create_directories(work);
    run_git(work, {"init", "-q", "-b", "main"});
    std::string in;
    for (int i = 1; i <= 20000; ++i) {
      std::string msg = "change number " + std::to_string(i) + "\n";
      in += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter b <b@x> " +
            std::to_string(1700000000 + i) + " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
      if (i > 1) in += "from :" + std::to_string(i - 1) + "\n";
      in += "\n";
    }
    run_git(work, {"fast-import", "--quiet"}, in);
    auto conn = store::Connection::open((fs::path(scratch.dir) / "s.sqlite3").string());
    auto s = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(s).value(), "bench").value());
  }
};
LongHistory& long_history() {
  static LongHistory h;  // its scratch folder goes at exit
  return h;
}

void BM_HistoryFirstPage(benchmark::State& state) {
  auto& h = long_history();
  for (auto _ : state) {
    auto p = core::history::commit_history(h.lock, *h.engine, h.work.string(), {}, nullptr);
    if (!p || p->commits.size() != 100) std::abort();
  }
}
void BM_HistoryFirstPage_BareLog(benchmark::State& state) {
  auto& h = long_history();
  for (auto _ : state) benchmark::DoNotOptimize(run_git(h.work, {"log", "-n", "100", std::string(git::kLogFormat)}));
}
// A word no commit holds: the page reads 20,000 commits.
void BM_HistorySearch20k(benchmark::State& state) {
  auto& h = long_history();
  core::history::HistoryQuery q;
  q.text = "zebra";
  for (auto _ : state) {
    auto p = core::history::commit_history(h.lock, *h.engine, h.work.string(), q, nullptr);
    if (!p || p->read != 20000) std::abort();
  }
}
void BM_HistorySearch20k_BareLog(benchmark::State& state) {
  auto& h = long_history();
  for (auto _ : state) benchmark::DoNotOptimize(run_git(h.work, {"log", "-n", "20000", std::string(git::kLogFormat)}));
}

}  // namespace

BENCHMARK(BM_StreamDiffTurn200Of20k)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StreamDiffTurn200Of20k_BareGit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StreamDiffRepeatFromRecentDiffs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceDiff10Of100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WorkspaceDiff10Of100k_BareGit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HistoryFirstPage_BareLog)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HistorySearch20k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistorySearch20k_BareLog)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
