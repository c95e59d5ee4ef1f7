// The facts and code model of a large repository: a cold reading (empty
// memories and an empty readings cache file) beside the bare tree-sitter
// parse of the same files on as many threads, a warm reading of the same
// state, and a reading after a restart (a new process: only the cache file
// is warm). The repository is made of real source installed on the
// machine, about 1,000,000 lines over the languages found, in a temporary
// git repository. With CV_READINGS_BENCH_TREE=FOLDER the repository is a
// commit of that folder's files instead (a real tree such as Go's standard
// library; the folder itself is only read), and the bare parse takes the
// source files a reading takes. A cold reading in a new process gives the
// peak memory of a reading alone. With --dump REPO TREE CACHE OUT it writes
// the whole answer of a cold reading instead, for comparing two builds;
// --corpus DIR writes the repository into DIR, kept, and prints its tree.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cv/arch/code/language.h"
#include "cv/arch/code/model.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/core/readings/arch_map.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/readings.h"
#include "cv/git/batch_objects.h"
#include "cv/git/parallel.h"
#include "cv/git/runner.h"
#include "cv/platform/allocator.h"

namespace {

namespace fs = std::filesystem;
namespace architecture = cv::core::architecture;
using cv::arch::syntax::Grammar;

constexpr std::size_t kLines = 1000000;
constexpr std::size_t kLinesPerLanguage = 200000;
constexpr std::size_t kMaxFileBytes = 256 * 1024;

struct Kind {
  const char* ext;
  Grammar grammar;
  const char* folder;
};
const Kind kKinds[] = {
    {".c", Grammar::c, "c"},           {".cc", Grammar::cpp, "cpp"},         {".hpp", Grammar::cpp, "cpp"},
    {".go", Grammar::go, "go"},        {".rs", Grammar::rust, "rust"},       {".py", Grammar::python, "python"},
    {".js", Grammar::javascript, "js"}, {".ts", Grammar::typescript, "ts"}, {".tsx", Grammar::tsx, "tsx"},
    {".java", Grammar::java, "java"},  {".kt", Grammar::kotlin, "kotlin"},  {".cs", Grammar::c_sharp, "cs"},
};

struct Source {
  Grammar grammar;
  std::string path;
  std::string text;
};

struct Corpus {
  fs::path root;
  std::vector<Source> files;
  std::string tree;
};

std::string run(const fs::path& dir, std::vector<std::string> args) {
  auto out = cv::git::run(dir, std::move(args));
  if (!out) {
    std::cerr << "git failed: " << out.error().message() << "\n";
    std::exit(1);
  }
  return *out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The grammar of a source path: by the extensions above, else by its
// language's first grammar.
std::optional<Grammar> grammar_of(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  for (const Kind& k : kKinds)
    if (ext == k.ext) return k.grammar;
  const auto lang = cv::arch::code::language_of(path);
  if (!lang) return std::nullopt;
  static const std::map<std::size_t, Grammar> by_language{
      {cv::arch::code::kRust, Grammar::rust},     {cv::arch::code::kC, Grammar::c},
      {cv::arch::code::kCpp, Grammar::cpp},       {cv::arch::code::kJavaScript, Grammar::javascript},
      {cv::arch::code::kTypeScript, Grammar::typescript}, {cv::arch::code::kPython, Grammar::python},
      {cv::arch::code::kJava, Grammar::java},     {cv::arch::code::kKotlin, Grammar::kotlin},
      {cv::arch::code::kCSharp, Grammar::c_sharp}, {cv::arch::code::kGo, Grammar::go}};
  const auto it = by_language.find(*lang);
  if (it == by_language.end()) return std::nullopt;
  return it->second;
}

// A commit of FOLDER's files in a repository at `root` (the folder is the
// work tree of that one commit only), its source files read from the folder.
void tree_corpus(const fs::path& folder, Corpus& out) {
  run(out.root, {"init", "-q"});
  run(out.root, {"--work-tree=" + folder.string(), "add", "-A"});
  run(out.root, {"--work-tree=" + folder.string(), "-c", "user.name=b", "-c", "user.email=b@example.org", "commit",
                 "-q", "-m", "tree"});
  out.tree = run(out.root, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  std::size_t lines = 0;
  std::istringstream paths(run(out.root, {"ls-tree", "-r", "-z", "--name-only", "HEAD"}));
  for (std::string path; std::getline(paths, path, '\0');) {
    if (!cv::arch::code::is_source(path)) continue;
    const auto g = grammar_of(path);
    if (!g) continue;
    std::error_code ec;
    if (!fs::is_regular_file(folder / path, ec)) continue;
    std::string text = slurp(folder / path);
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    out.files.push_back({*g, path, std::move(text)});
  }
  std::cerr << "tree " << folder.string() << ": " << out.files.size() << " source files, " << lines << " lines\n";
}

// Where the corpus is made: a temporary folder, or the one --corpus names.
fs::path& corpus_root() {
  static fs::path root = fs::temp_directory_path() / ("cv-readings-bench-" + std::to_string(::getpid()));
  return root;
}

// The readings cache file of this run: `which` tells the in-process cold
// reading's (read again after the restart) from the new process's.
fs::path cache_file(const char* which) {
  return fs::temp_directory_path() /
         ("cv-readings-bench-" + std::to_string(::getpid()) + which + ".sqlite");
}

void remove_cache_file(const fs::path& cache) {
  std::error_code ec;
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(cache.string() + end, ec);
}

Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    out.root = corpus_root();
    fs::create_directories(out.root);
    if (const char* folder = std::getenv("CV_READINGS_BENCH_TREE"); folder && *folder) {
      tree_corpus(folder, out);
      return out;
    }
    std::map<std::string, std::size_t> lines_of;
    std::size_t lines = 0;
    std::vector<std::string> roots{"/usr/share/cargo/registry", "/usr/include", "/usr/share/doc/git/contrib",
                                   "/usr/lib/python3.11"};
    // Go's sources live in a versioned folder (/usr/share/go-1.19).
    for (const char* share : {"/usr/share", "/usr/lib"}) {
      std::error_code ec;
      for (fs::directory_iterator it(share, ec), end; !ec && it != end; it.increment(ec))
        if (const std::string name = it->path().filename().string(); name == "go" || name.starts_with("go-"))
          roots.push_back(it->path().string());
    }
    for (const char* more : {CV_SOURCE_DIR "/deps/grammars/node_modules", CV_SOURCE_DIR "/ts/apps/desktop/node_modules",
                             CV_SOURCE_DIR "/ts/apps/desktop/src"})
      roots.emplace_back(more);
    for (const std::string& root : roots) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
           it != end && lines < kLines; it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        for (const Kind& k : kKinds) {
          if (ext != k.ext) continue;
          const auto size = it->file_size(ec);
          if (ec || size > kMaxFileBytes || lines_of[k.folder] >= kLinesPerLanguage) break;
          std::string text = slurp(it->path());
          const std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
          lines_of[k.folder] += n;
          lines += n;
          const std::string path =
              std::string(k.folder) + "/src/f" + std::to_string(out.files.size()) + k.ext;
          out.files.push_back({k.grammar, path, std::move(text)});
          break;
        }
      }
    }
    for (const auto& s : out.files) {
      fs::create_directories((out.root / s.path).parent_path());
      std::ofstream(out.root / s.path, std::ios::binary) << s.text;
    }
    run(out.root, {"init", "-q"});
    run(out.root, {"add", "-A"});
    run(out.root, {"-c", "user.name=b", "-c", "user.email=b@example.org", "commit", "-q", "-m", "corpus"});
    out.tree = run(out.root, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
    std::cerr << "corpus: " << out.files.size() << " files, " << lines << " lines;";
    for (const auto& [f, n] : lines_of) std::cerr << " " << f << " " << n;
    std::cerr << "\n";
    return out;
  }();
  return c;
}

double cpu_seconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processors the run may use (the affinity set under taskset): the
// most cores that can be busy.
double processors() { return static_cast<double>(cv::git::parallel::processor_count()); }

// By the step the readings progress shows, sampled every two milliseconds
// while a reading runs: each step's wall time. Time before the first step
// is "listing".
class StepSampler {
 public:
  StepSampler() {
    architecture::progress::hold(architecture::ProgressKind::code_reading, false);
    thread_ = std::thread([this] {
      std::string step = "listing";
      auto wall = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        add(step, wall);
        auto shown = architecture::progress::snapshot();
        if (shown && !shown->step.empty()) step = shown->step;
      }
      add(step, wall);
    });
  }
  ~StepSampler() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
    architecture::progress::release();
  }
  const std::map<std::string, double>& walls() const { return by_step_; }

 private:
  void add(const std::string& step, std::chrono::steady_clock::time_point& wall) {
    const auto w = std::chrono::steady_clock::now();
    by_step_[step] += std::chrono::duration<double>(w - wall).count();
    wall = w;
  }
  std::atomic<bool> stop_{false};
  std::map<std::string, double> by_step_;
  std::thread thread_;
};

// The baseline: every file parsed once, on as many threads as the reading uses.
void BM_BareParse(benchmark::State& state) {
  const auto& files = corpus().files;
  const std::size_t threads = cv::git::parallel::processor_count();
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        TSParser* parser = ts_parser_new();
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          ts_parser_set_language(parser, cv::arch::syntax::grammar(files[i].grammar));
          TSTree* tree = ts_parser_parse_string(parser, nullptr, files[i].text.data(),
                                                static_cast<std::uint32_t>(files[i].text.size()));
          benchmark::DoNotOptimize(tree);
          ts_tree_delete(tree);
        }
        ts_parser_delete(parser);
      });
    for (auto& t : pool) t.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds() - c0;
  }
  state.counters["threads"] = static_cast<double>(threads);
  // What the machine's load leaves of the cores: the baseline's own spread.
  state.counters["cpu_per_core_wall"] = cpu / (processors() * std::max(wall, 1e-9));
  state.counters["cpu_s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void read_once(benchmark::State& state) {
  auto repo = cv::git::Repo::open(corpus().root);
  auto graph = architecture::graph_at(*repo, corpus().tree);
  auto code = architecture::facts_at(*repo, corpus().tree, graph->graph);
  if (!code) {
    state.SkipWithError(code.error().message().c_str());
    return;
  }
  state.counters["files"] = static_cast<double>((*code)->module_of_file.size());
  state.counters["modules"] = static_cast<double>(graph->graph.modules.size());
}

// Empty memories and an empty cache file: one run, as the memories stay.
void BM_ColdReading(benchmark::State& state) {
  (void)corpus();
  cv::core::readings::open(cache_file("").string());
  cv::core::readings::wait_for_reset();
  double cpu = 0;
  double with_git = 0;
  double wall = 0;
  std::optional<StepSampler> steps;
  for (auto _ : state) {
    steps.emplace();
    const double c0 = cpu_seconds();
    const double g0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    read_once(state);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = cpu_seconds() - c0;
    with_git = cpu + cpu_seconds(RUSAGE_CHILDREN) - g0;
    steps->stop();
  }
  // The facts are written to the cache file after the answer: the runs that
  // follow neither share the cores with that nor miss what it stores.
  cv::core::readings::wait_for_stores();
  // Work spread over the cores (CPU time over processors × wall time, this
  // process alone), and each step's share of the wall time.
  state.counters["cpu_per_core_wall"] = cpu / (processors() * std::max(wall, 1e-9));
  for (const auto& [step, w] : steps->walls()) {
    std::string name = step;
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters["wall_" + name] = w / std::max(wall, 1e-9);
  }
  // The work itself, with git's, which a loaded machine stretches less.
  state.counters["cpu_s"] = with_git;
}

void BM_WarmReading(benchmark::State& state) {
  for (auto _ : state) read_once(state);
}

// This program again, as a new process reading the corpus with CACHE:
// its wall time, when its answer was there (the rest is the storing of
// the new facts and the end of the process) and its peak memory (its own,
// told on its standard output: a parent's pages would count in what the
// system tells of a child).
struct ChildReading {
  bool ok = false;
  double wall = 0;
  double answer = 0;
  double peak_mb = 0;
};
ChildReading read_in_new_process(const fs::path& cache) {
  ChildReading out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--after-restart", corpus().root.c_str(), corpus().tree.c_str(),
            cache.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (const auto at = said.find("peak_kb "); at != std::string::npos)
    out.peak_mb = std::strtod(said.c_str() + at + 8, nullptr) / 1024.0;
  // The child's clock is this one's (steady_clock is the system's monotonic clock).
  if (const auto at = said.find("answered_ns "); at != std::string::npos) {
    const auto answered = std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(std::strtoll(said.c_str() + at + 12, nullptr, 10)));
    out.answer = std::chrono::duration<double>(answered - t0).count();
  }
  return out;
}

// A new process with the cache file of the cold reading: only build files
// and the stored facts are read again.
void BM_ReadingAfterRestart(benchmark::State& state) {
  for (auto _ : state) {
    const ChildReading r = read_in_new_process(cache_file(""));
    if (!r.ok) state.SkipWithError("the restarted reading failed");
    state.counters["peak_mb"] = r.peak_mb;
    state.counters["answer_ms"] = r.answer * 1e3;
  }
}

// A cold reading as the program makes it at its first start: a new process
// with a new cache file, its peak memory the reading's alone.
void BM_ColdReadingNewProcess(benchmark::State& state) {
  const fs::path cache = cache_file("-new");
  for (auto _ : state) {
    remove_cache_file(cache);
    const ChildReading r = read_in_new_process(cache);
    if (!r.ok) state.SkipWithError("the cold reading in a new process failed");
    state.counters["peak_mb"] = r.peak_mb;
    state.counters["answer_ms"] = r.answer * 1e3;
  }
  remove_cache_file(cache);
}

// The agents' map tool on the warm state (the reading itself is the warm
// reading above): the top, the module table, the module with the most
// types, and its types.
void BM_MapTool(benchmark::State& state) {
  auto repo = cv::git::Repo::open(corpus().root);
  auto graph = architecture::graph_at(*repo, corpus().tree);
  if (!graph) {
    state.SkipWithError(graph.error().message().c_str());
    return;
  }
  auto code = architecture::facts_at(*repo, corpus().tree, graph->graph);
  if (!code) {
    state.SkipWithError(code.error().message().c_str());
    return;
  }
  const auto view = cv::arch::view::view(graph->graph, graph->graph, {});
  const cv::core::arch_tools::ToolStates states{graph->graph, **code, graph->graph, **code};
  std::map<std::string, std::size_t> types;
  for (const auto& t : (*code)->types) ++types[t.module];
  std::string largest;
  for (const auto& [id, n] : types)
    if (largest.empty() || n > types[largest]) largest = id;
  const nlohmann::json args[] = {nlohmann::json::object(), {{"view", "modules"}}, {{"at", largest}},
                                 {{"at", largest}, {"view", "types"}}};
  const auto& asked = args[state.range(0)];
  for (auto _ : state) {
    auto answer = cv::core::arch_tools::map(view, states, asked);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.counters["types"] = static_cast<double>((*code)->types.size());
  state.counters["uses"] = static_cast<double>((*code)->uses.size());
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdReading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WarmReading)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReadingAfterRestart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ColdReadingNewProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MapTool)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find('/'));
      times_[name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("cpu_s"); it != r.counters.end()) cpu_[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double bare = times_["BM_BareParse"], cold = times_["BM_ColdReading"];
    if (bare > 0) std::cout << "cold reading / bare parse: " << cold / bare << " (target <= 1.2)\n";
    if (cpu_["BM_BareParse"] > 0)
      std::cout << "cold reading / bare parse in CPU time: " << cpu_["BM_ColdReading"] / cpu_["BM_BareParse"] << "\n";
    if (cold > 0) std::cout << "warm reading / cold reading: " << times_["BM_WarmReading"] / cold << " (target <= 0.05)\n";
    if (cold > 0) std::cout << "reading after a restart / cold reading: " << times_["BM_ReadingAfterRestart"] / cold << "\n";
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
};


// --- the whole answer of a reading, for comparing two builds -----------------

template <class T>
std::string u(T v) {
  return std::to_string(static_cast<std::uint64_t>(v));
}
std::string opt(const std::optional<std::string>& v) { return v ? "=" + *v : "-"; }
std::string opt(const std::optional<std::uint32_t>& v) { return v ? "=" + std::to_string(*v) : "-"; }
std::string place(const cv::arch::Place& p) { return p.path + " " + opt(p.line) + " " + opt(p.text); }

// Every field of the model, one record a line, and every file's stored
// facts: two builds that answer alike write the same bytes.
void dump_reading(const cv::arch::Code& c, const std::vector<std::pair<std::string, std::string>>& facts,
                  std::ostream& o) {
  for (const auto& t : c.types) {
    o << "type " << t.key << " " << t.name << " " << t.qualified << " " << t.module << " " << t.file << " " << t.word
      << " " << t.family << " " << t.line << " " << t.digest << " " << t.language << " " << t.abstract_ << t.valued
      << t.test << " " << u(t.kind) << " " << u(t.visibility) << "\n";
    for (const auto& m : t.members)
      o << " member " << m.name << " " << u(m.kind) << " " << u(m.visibility) << " " << m.line << " " << m.abstract_ << "\n";
  }
  for (const auto& n : c.named) o << "named " << n.key << " " << n.file << " " << n.module << " " << n.digest << " " << n.test << "\n";
  for (const auto& e : c.uses) {
    o << "use " << e.user << " " << e.target << " " << u(e.kind) << " " << place(e.place);
    for (auto h : e.hows) o << " " << u(h);
    o << "\n";
  }
  for (auto i : c.uses_by_target) o << "by_target " << i << "\n";
  for (const auto& [a, b] : c.file_edges) o << "file_edge " << a << " " << b << "\n";
  for (const auto& [k, v] : c.reached)
    for (const auto& m : v) o << "reached " << k << " " << m << "\n";
  for (const auto& [k, v] : c.bindings)
    for (const auto& b : v) o << "binding " << k << " " << b.name << " " << b.type << " " << u(b.how) << " " << place(b.place) << "\n";
  for (const auto& [k, v] : c.calls)
    for (const auto& [on, m] : v) o << "call " << k << " " << on << " " << m << "\n";
  for (const auto& [k, v] : c.arities)
    for (const auto& [m, a] : v) o << "arity " << k << " " << m << " " << a.params << " " << opt(a.types) << " " << a.conflict << "\n";
  for (const auto& [k, v] : c.accesses)
    for (const auto& a : v) o << "access " << k << " " << a.member << " " << a.type << " " << u(a.kind) << " " << place(a.place) << "\n";
  for (const auto& [k, v] : c.module_of_file) o << "module_of " << k << " " << v << "\n";
  for (const auto& [k, v] : c.functions)
    for (const auto& f : v)
      o << "function " << k << " " << f.fact.name << " " << f.fact.start << " " << f.fact.end << " " << f.fact.complexity << " "
        << f.fact.digest << " " << opt(f.owner) << "\n";
  for (const auto& t : c.test_files) o << "test_file " << t << "\n";
  for (const auto& [k, v] : c.companions) o << "companion " << k << " " << v << "\n";
  for (const auto& [k, v] : c.unresolved)
    for (const auto& n : v) o << "unresolved " << k << " " << n << "\n";
  for (const auto& [blob, bytes] : facts) o << "facts " << blob << " " << bytes << "\n";
}

// A cold reading of REPO at TREE with a new cache file at CACHE, written to OUT.
int dump_main(const char* repo_dir, const char* tree, const char* cache, const char* out_path) {
  cv::core::readings::open(cache);
  cv::core::readings::wait_for_reset();
  auto repo = cv::git::Repo::open(repo_dir);
  if (!repo) return 1;
  auto graph = architecture::graph_at(*repo, tree);
  if (!graph) return 1;
  auto code = architecture::facts_at(*repo, tree, graph->graph);
  if (!code) return 1;
  auto listed = cv::git::tree::list_full(*repo, tree);
  if (!listed) return 1;
  std::vector<std::string> blobs;
  for (const auto& f : listed->files) blobs.push_back(f.oid.str());
  std::sort(blobs.begin(), blobs.end());
  blobs.erase(std::unique(blobs.begin(), blobs.end()), blobs.end());
  std::vector<std::pair<std::string, std::string>> facts;
  for (auto& [blob, bytes] : cv::core::readings::get_facts(blobs)) {
    std::string hex;
    for (auto b : bytes) {
      static const char* digits = "0123456789abcdef";
      hex += digits[static_cast<unsigned>(b) >> 4];
      hex += digits[static_cast<unsigned>(b) & 15];
    }
    facts.emplace_back(blob, std::move(hex));
  }
  std::ofstream o(out_path, std::ios::binary);
  o << "graph modules " << graph->graph.modules.size() << "\n";
  dump_reading(**code, facts, o);
  return o ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The reading measured as the program makes it, with its allocator.
  cv::platform::tune_allocator();
  if (argc == 5 && std::string(argv[1]) == "--after-restart") {
    cv::core::readings::open(argv[4]);
    cv::core::readings::wait_for_reset();
    auto repo = cv::git::Repo::open(argv[2]);
    if (!repo) return 1;
    auto graph = architecture::graph_at(*repo, argv[3]);
    if (!graph) return 1;
    if (!architecture::facts_at(*repo, argv[3], graph->graph)) return 1;
    std::cout << "answered_ns "
              << std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                     .count()
              << "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) std::cout << "peak_kb " << std::strtoull(line.c_str() + 6, nullptr, 10) << "\n";
    return 0;
  }
  if (argc == 6 && std::string(argv[1]) == "--dump") return dump_main(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 3 && std::string(argv[1]) == "--corpus") {
    corpus_root() = argv[2];
    std::cout << corpus().tree << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(corpus().root, ec);
  remove_cache_file(cache_file(""));
  return 0;
}
