// Snapshots of a generated work tree of 100,000 files (about 1 GiB) against
// the same recording done by bare git plumbing in the same run (a temporary
// index, "add -A", "write-tree", "commit-tree"); an incremental snapshot
// after 10 files changed; and the review patches of a 500-file change.
// The tree is generated once into CV_SNAPSHOT_BENCH_DIR (default: a folder
// in the system's temporary folder) and reused by later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cv/git/patches.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"
#include "cv/platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::git;

constexpr int kFiles = 100000;
// 100 files to a folder makes 1,000 folders under src.
constexpr int kPerFolder = 100;
constexpr int kLinesPerFile = 160;  // about 10.7 KB per file

// The two trees, "work" and "tracked", are made below this folder.
fs::path bench_dir() {
  if (const char* d = std::getenv("CV_SNAPSHOT_BENCH_DIR")) return d;
  return fs::temp_directory_path() / "cv-snapshot-bench";
}

// Files are grouped by division, so neighbours share a folder: file 12345 is src/d123/f12345.txt.
std::string file_path(int f) {
  return "src/d" + std::to_string(f / kPerFolder) + "/f" + std::to_string(f) + ".txt";
}

// The text depends on the file number and version alone. Changed files can therefore be put back
// by writing version 0 again, with no copy kept.
std::string body(int f, int version) {
  std::string s;
  // A line with a one-digit version takes 60 bytes, so 68 per line leaves room and the string
  // grows without reallocating.
  s.reserve(kLinesPerFile * 68);
  // The + 1 keeps file 0 of version 0 from a zero seed, which the shifts below would leave at zero
  // for good.
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(f + 1) + static_cast<uint64_t>(version);
  char buf[80];
  for (int l = 0; l < kLinesPerFile; ++l) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    int n = std::snprintf(buf, sizeof buf, "line %04d of file %06d v%d value %016llx %08x\n", l, f,
                          version, static_cast<unsigned long long>(x), static_cast<unsigned>(x >> 11));
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

void write(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Runs one git command and exits the process if it fails. The fixed names and addresses let commit
// and commit-tree work on a machine where git has no identity set; env adds to these, as for
// GIT_INDEX_FILE.
cv::platform::RunOutput git(const fs::path& root, std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", root.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"LC_ALL", "C"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_AUTHOR_NAME", "B"},
           {"GIT_AUTHOR_EMAIL", "b@example.org"}, {"GIT_COMMITTER_NAME", "B"},
           {"GIT_COMMITTER_EMAIL", "b@example.org"}};
  o.env.insert(o.env.end(), env.begin(), env.end());
  auto r = cv::platform::run(o);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(),
                 r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

void generate(const fs::path& dir, bool commit) {
  // The marker is written as the very last step. A folder without it is taken as half built,
  // deleted and generated anew, and one with it is reused as it is, whatever `commit` says. Each
  // value of `commit` therefore needs its own folder.
  if (fs::exists(dir / ".generated")) return;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main", "."});
  write(dir / "README", "bench\n");
  git(dir, {"add", "README"});
  git(dir, {"commit", "-q", "-m", "readme"});
  for (int f = 0; f < kFiles; ++f) {
    // The first file of each hundred creates the folder, before anything is written into it.
    if (f % kPerFolder == 0) fs::create_directories(dir / "src" / ("d" + std::to_string(f / kPerFolder)));
    write(dir / file_path(f), body(f, 0));
  }
  // Keeps the marker out of untracked listings and of every later "add -A", so it does not count
  // as one of the files.
  write(dir / ".git" / "info" / "exclude", ".generated\n");
  if (commit) {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "all files"});
  }
  write(dir / ".generated", "");
}

// A repository of one small commit and 100,000 untracked files (an agent's
// new project), and one whose 100,000 files are committed (a checkout).
const fs::path& untracked_tree() {
  // A function-local static, so the check for the marker, and the generation if needed, happens at
  // most once per process.
  static fs::path root = [] {
    fs::path dir = bench_dir() / "work";
    generate(dir, false);
    return dir;
  }();
  return root;
}
const fs::path& tracked_tree() {
  static fs::path root = [] {
    fs::path dir = bench_dir() / "tracked";
    generate(dir, true);
    return dir;
  }();
  return root;
}
const fs::path& tree() { return untracked_tree(); }

Repo repo() {
  auto r = Repo::open(tree());
  if (!r) std::exit(1);
  return *r;
}

// Makes the next snapshot a first one by removing the index kept between snapshots. A file that is
// not there is no error, so this also works before any snapshot was taken.
void drop_cache() { fs::remove(tree() / ".git" / "corvane-snapshot-index"); }

// The bare recording of the same work tree.
void bare_plumbing() {
  // The process id keeps two runs on the same tree from sharing an index, and GIT_INDEX_FILE keeps
  // the repository's real one untouched.
  fs::path index = tree() / ".git" / ("bench-index-" + std::to_string(::getpid()));
  // With no index to compare against, "add -A" has to read and hash every file, which is the work
  // of a first snapshot.
  fs::remove(index);
  std::vector<std::pair<std::string, std::optional<std::string>>> env{{"GIT_INDEX_FILE", index.string()}};
  git(tree(), {"add", "-A"}, env);
  auto t = git(tree(), {"write-tree"}, env);
  // write-tree ends its output with a newline, which must not become part of the id passed on.
  std::string id = t.out.substr(0, t.out.find('\n'));
  // Creates the commit object without moving a branch, so HEAD stays where it is and the files
  // stay untracked for the next run.
  git(tree(), {"commit-tree", "--no-gpg-sign", id, "-m", "bare"}, env);
  fs::remove(index);
}

// Mean wall time of the bare runs, for the ratio the snapshot runs print.
double g_bare_first_ms = 0, g_bare_incremental_ms = 0;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_BarePlumbing(benchmark::State& state) {
  tree();
  bare_plumbing();  // objects written once, as for the snapshot
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    bare_plumbing();
    total += ms_since(t);
  }
  // BM_FirstSnapshot divides by this. It stays 0 if this benchmark was filtered out, and the ratio
  // is then left out.
  g_bare_first_ms = total / static_cast<double>(state.iterations());
}

void BM_FirstSnapshot(benchmark::State& state) {
  Repo r = repo();
  auto options = SnapshotOptions::defaults();
  // Writes the file contents as objects beforehand, so the first timed snapshot does not alone pay
  // for storing them.
  bare_plumbing();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drop_cache();
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    auto s = snapshot::take(r, options, std::nullopt, "first");
    // The ratio rests on this separate total, which starts after the cache is dropped and so
    // leaves out the paused part as well.
    total += ms_since(t);
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  if (g_bare_first_ms > 0)
    state.counters["vs_bare"] = total / static_cast<double>(state.iterations()) / g_bare_first_ms;
}

// 10 files changed since the last snapshot, in `dir`; `bare_ms` is the
// bare plumbing's time for the same work, when measured.
void incremental(benchmark::State& state, const fs::path& dir, double bare_ms) {
  auto opened = Repo::open(dir);
  if (!opened) std::exit(1);
  Repo r = *opened;
  auto options = SnapshotOptions::defaults();
  // The first snapshot brings the kept index up to date, so that the loop measures only what the
  // ten changes cost.
  if (!snapshot::take(r, options, std::nullopt, "warm")) std::exit(1);
  int version = 1;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The step of 9973 spreads the files over different folders: 0, 9973, 19946 and so on to
    // 89757, all distinct. The version rises with each round, so every write really changes the
    // content.
    for (int k = 0; k < 10; ++k) write(dir / file_path(k * 9973 % kFiles), body(k, version));
    ++version;
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    auto s = snapshot::take(r, options, std::nullopt, "turn end");
    total += ms_since(t);
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  if (bare_ms > 0) state.counters["vs_bare"] = total / static_cast<double>(state.iterations()) / bare_ms;
  // Puts the ten files back to their generated text, this time with the file's own number. Later
  // benchmarks and later runs rely on the tree being as generated.
  for (int k = 0; k < 10; ++k) write(dir / file_path(k * 9973 % kFiles), body(k * 9973 % kFiles, 0));
}

// The same 10 changes recorded by bare plumbing from a copy of the index.
void BM_BareIncrementalTracked(benchmark::State& state) {
  const fs::path& dir = tracked_tree();
  fs::path index = dir / ".git" / ("bench-index-" + std::to_string(::getpid()));
  std::vector<std::pair<std::string, std::optional<std::string>>> env{{"GIT_INDEX_FILE", index.string()}};
  int version = 1;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 10; ++k) write(dir / file_path(k * 9973 % kFiles), body(k, version));
    ++version;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    // The copy belongs to the timed work. It carries the recorded times and sizes of all files, so
    // "add -A" can pass over the unchanged ones. The previous round's index is still there and
    // must be overwritten, or its changes would carry over.
    fs::copy_file(dir / ".git" / "index", index, fs::copy_options::overwrite_existing);
    git(dir, {"add", "-A"}, env);
    auto t = git(dir, {"write-tree"}, env);
    git(dir, {"commit-tree", "--no-gpg-sign", t.out.substr(0, t.out.find('\n')), "-m", "bare"}, env);
    total += ms_since(start);
  }
  g_bare_incremental_ms = total / static_cast<double>(state.iterations());
  fs::remove(index);
  for (int k = 0; k < 10; ++k) write(dir / file_path(k * 9973 % kFiles), body(k * 9973 % kFiles, 0));
}

// No bare run is measured for this tree, so 0 is passed and no ratio appears.
void BM_IncrementalSnapshot(benchmark::State& state) { incremental(state, untracked_tree(), 0); }
void BM_IncrementalSnapshotTracked(benchmark::State& state) {
  // The mean is read when this runs, so BM_BareIncrementalTracked has to come earlier.
  incremental(state, tracked_tree(), g_bare_incremental_ms);
}

// The first snapshot of a checkout whose files are all committed: the
// private index starts as a copy of the real one.
void BM_FirstSnapshotTracked(benchmark::State& state) {
  auto opened = Repo::open(tracked_tree());
  if (!opened) std::exit(1);
  auto options = SnapshotOptions::defaults();
  for (auto _ : state) {
    state.PauseTiming();
    // Removed before every round, since the snapshot of the round before would otherwise leave its
    // index for this one.
    fs::remove(tracked_tree() / ".git" / "corvane-snapshot-index");
    state.ResumeTiming();
    auto s = snapshot::take(*opened, options, std::nullopt, "first");
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
}

// git's own listing of the same untracked files, the floor of the scan.
double g_bare_scan_ms = 0;
void BM_UntrackedScanBareGit(benchmark::State& state) {
  tree();
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    // The standard excludes cover .git/info/exclude, so the marker is not listed.
    auto listed = git(tree(), {"ls-files", "--others", "--exclude-standard", "-z"});
    total += ms_since(t);
    benchmark::DoNotOptimize(listed.out);
  }
  g_bare_scan_ms = total / static_cast<double>(state.iterations());
}

// The untracked-file scan alone, a part of every snapshot.
void BM_UntrackedScan(benchmark::State& state) {
  Repo r = repo();
  auto options = SnapshotOptions::defaults();
  double total = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto s = snapshot::untracked_and_ignore_files(r, options);
    total += ms_since(t);
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
  // Both scans look at the same untracked tree; the ratio needs the bare scan to have run first.
  if (g_bare_scan_ms > 0) state.counters["vs_bare"] = total / static_cast<double>(state.iterations()) / g_bare_scan_ms;
}

void BM_Patches500(benchmark::State& state) {
  Repo r = repo();
  auto options = SnapshotOptions::defaults();
  auto before = snapshot::take(r, options, std::nullopt, "before");
  for (int k = 0; k < 500; ++k) {
    // 499 times 199 is 99301, still below kFiles, so the 500 files are all different.
    int f = k * 199 % kFiles;
    std::string b = body(f, 0);
    b.replace(b.size() / 2, 10, "CHANGED!!\n");
    write(tree() / file_path(f), b);
  }
  auto after = snapshot::take(r, options, std::nullopt, "after");
  // The tree can be restored before the loop because the patches are made from the two recorded
  // commits. Doing it ahead of the check below also leaves the tree as generated when a snapshot
  // failed.
  for (int k = 0; k < 500; ++k) write(tree() / file_path(k * 199 % kFiles), body(k * 199 % kFiles, 0));
  if (!before || !after) std::exit(1);
  size_t files = 0;
  for (auto _ : state) {
    auto p = patch::review_patches(r, before->commit.str(), after->commit.str(), kReviewPatchLimit);
    if (!p) state.SkipWithError(p.error().message().c_str());
    files = p ? p->size() : 0;
  }
  state.counters["files"] = static_cast<double>(files);
}

// Benchmarks run in the order they are registered here. Each bare run must stay ahead of the
// snapshot or scan that divides by its mean, or the ratio silently disappears.
BENCHMARK(BM_BarePlumbing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IncrementalSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstSnapshotTracked)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareIncrementalTracked)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IncrementalSnapshotTracked)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UntrackedScanBareGit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UntrackedScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Patches500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
