// The facts and code model of a large repository: a cold reading (empty
// memories and an empty readings cache file) beside the bare tree-sitter
// parse of the same files on as many threads, a warm reading of the same
// state, and a reading after a restart (a new process: only the cache file
// is warm). The repository is made of real source installed on the
// machine, about 1,000,000 lines over the languages found, in a temporary
// git repository. With --dump REPO TREE CACHE OUT it writes the whole answer
// of a cold reading instead, for comparing two builds.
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

#include "cv/arch/code/model.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/core/readings/arch_map.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/readings.h"
#include "cv/git/batch_objects.h"
#include "cv/git/parallel.h"
#include "cv/git/runner.h"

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

Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    out.root = fs::temp_directory_path() / ("cv-readings-bench-" + std::to_string(::getpid()));
    fs::create_directories(out.root);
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
          std::ifstream in(it->path(), std::ios::binary);
          std::stringstream ss;
          ss << in.rdbuf();
          std::string text = ss.str();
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

// Threads of this process (but `self`) and processes it started that are
// running or waiting for a core, from /proc: what the code offers the cores,
// whatever the machine's load leaves it.
std::size_t ready_threads(pid_t self) {
  std::size_t n = 0;
  const auto ready = [](const fs::path& stat) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
  };
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string tid = it->path().filename().string();
    if (tid != std::to_string(self) && ready(it->path() / "stat")) ++n;
    std::ifstream children(it->path() / "children");
    for (std::string child; children >> child;)
      if (ready(fs::path("/proc") / child / "stat")) ++n;
  }
  return n;
}

// By the step the readings progress shows, sampled every two milliseconds
// while a reading runs: wall time, CPU time (this process and the git
// processes it waited for) and the threads ready to run, capped at the
// processors. Time before the first step is "listing".
class StepSampler {
 public:
  StepSampler() {
    architecture::progress::hold(architecture::ProgressKind::code_reading, false);
    thread_ = std::thread([this] {
      const pid_t self = static_cast<pid_t>(::gettid());
      std::string step = "listing";
      double cpu = cpu_now();
      auto wall = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        add(step, cpu, wall, ready_threads(self));
        auto shown = architecture::progress::snapshot();
        if (shown && !shown->step.empty()) step = shown->step;
      }
      add(step, cpu, wall, ready_threads(self));
    });
  }
  ~StepSampler() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
    architecture::progress::release();
  }
  struct Figures {
    double wall = 0;
    double busy = 0;   // CPU time over processors × wall time
    double ready = 0;  // threads ready to run over processors, at most 1
  };
  std::map<std::string, Figures> figures() const {
    std::map<std::string, Figures> out;
    for (const auto& [step, t] : by_step_)
      if (t.wall > 0) out[step] = {t.wall, t.cpu / (processors() * t.wall), t.ready / (processors() * t.wall)};
    return out;
  }

 private:
  struct Totals {
    double cpu = 0, wall = 0, ready = 0;
  };
  static double cpu_now() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }
  void add(const std::string& step, double& cpu, std::chrono::steady_clock::time_point& wall, std::size_t ready) {
    const double c = cpu_now();
    const auto w = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(w - wall).count();
    Totals& t = by_step_[step];
    t.cpu += c - cpu;
    t.wall += dt;
    t.ready += std::min(static_cast<double>(ready), processors()) * dt;
    cpu = c;
    wall = w;
  }
  std::atomic<bool> stop_{false};
  std::map<std::string, Totals> by_step_;
  std::thread thread_;
};

// The baseline: every file parsed once, on as many threads as the reading uses.
void BM_BareParse(benchmark::State& state) {
  const auto& files = corpus().files;
  const std::size_t threads = cv::git::parallel::processor_count();
  double cpu = 0;
  double wall = 0;
  std::optional<StepSampler> steps;
  for (auto _ : state) {
    steps.emplace();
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
    steps->stop();
  }
  state.counters["threads"] = static_cast<double>(threads);
  // What the machine's load leaves of the cores: the baseline's own spread.
  state.counters["cpu_per_core_wall"] = cpu / (processors() * std::max(wall, 1e-9));
  state.counters["ready"] = steps->figures()["listing"].ready;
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
  const fs::path cache = corpus().root.parent_path() / ("cv-readings-bench-" + std::to_string(::getpid()) + ".sqlite");
  cv::core::readings::open(cache.string());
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
  // Work spread over the cores: CPU time over processors × wall time, for
  // the whole reading (this process alone); then for each step (with the git
  // processes) its share of the wall time, that spread and the threads ready.
  state.counters["cpu_per_core_wall"] = cpu / (processors() * std::max(wall, 1e-9));
  for (const auto& [step, f] : steps->figures()) {
    std::string name = step;
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters["wall_" + name] = f.wall / std::max(wall, 1e-9);
    state.counters["busy_" + name] = f.busy;
    state.counters["ready_" + name] = f.ready;
  }
  // The work itself, with git's, which a loaded machine stretches less.
  state.counters["cpu_s"] = with_git;
}

void BM_WarmReading(benchmark::State& state) {
  for (auto _ : state) read_once(state);
}

// A new process with the cache file of the cold reading: only build files
// and the stored facts are read again.
void BM_ReadingAfterRestart(benchmark::State& state) {
  const fs::path cache = corpus().root.parent_path() / ("cv-readings-bench-" + std::to_string(::getpid()) + ".sqlite");
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      ::execl(self.c_str(), self.c_str(), "--after-restart", corpus().root.c_str(), corpus().tree.c_str(),
              cache.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the restarted reading failed");
  }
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
    if (bare > 0) std::cout << "cold reading / bare parse: " << cold / bare << " (target <= 2)\n";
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
  if (argc == 5 && std::string(argv[1]) == "--after-restart") {
    cv::core::readings::open(argv[4]);
    cv::core::readings::wait_for_reset();
    auto repo = cv::git::Repo::open(argv[2]);
    if (!repo) return 1;
    auto graph = architecture::graph_at(*repo, argv[3]);
    if (!graph) return 1;
    return architecture::facts_at(*repo, argv[3], graph->graph) ? 0 : 1;
  }
  if (argc == 6 && std::string(argv[1]) == "--dump") return dump_main(argv[2], argv[3], argv[4], argv[5]);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(corpus().root, ec);
  const std::string cache = (corpus().root.parent_path() / ("cv-readings-bench-" + std::to_string(::getpid()))).string();
  for (const char* end : {".sqlite", ".sqlite-wal", ".sqlite-shm"}) fs::remove(cache + end, ec);
  return 0;
}
