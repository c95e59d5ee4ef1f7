// Reading the facts of a generated 1,000,000-line state of the ten
// languages into its code model, and judging two such states with the
// module view, against the bare parse of the same files on as many threads,
// in one run. The state has ten folder modules per language, each of 100
// files whose types hold and call the types of their neighbours.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/readers/build_graph.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/view/view.h"

namespace {

using cv::arch::Code;
using cv::arch::Graph;
using cv::arch::SharedFacts;
using cv::arch::syntax::Grammar;

// The sizes multiply to the million lines: 10 languages * 10 modules * 100 files = 10,000 files of
// about 100 lines. A Rust file, for example, has 8 lines of head, 16 methods of 6 lines and a
// closing brace, 105 in all.
constexpr int kModules = 10;
constexpr int kFilesPerModule = 100;
constexpr int kMethods = 16;

// The grammar is kept beside the text for the bare parse, which has to pick a parser itself;
// read_file is given just the path and the text.
struct Source {
  std::string path;
  std::string text;
  Grammar grammar;
};

// The template of one language's files. A file is head, then kMethods times method, then tail,
// joined without separators, so each part must end its own last line. The lambdas capture nothing,
// as they have to convert to plain function pointers.
struct Shape {
  const char* folder;
  const char* ext;
  Grammar grammar;
  // The file's head, one type T with a field of type O, one method, the end.
  std::string (*head)(int module, const std::string& t, const std::string& o);
  // k goes into both the method's name and the number it compares with, so no two methods of a
  // type are alike. The type's name is needed where a method stands outside its type, as in C and
  // Go.
  std::string (*method)(const std::string& t, int k);
  // Closes the brace that head leaves open in the languages whose methods stand inside the type or
  // impl block.
  const char* tail;
};

std::string n(int k) { return std::to_string(k); }

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      {"rs", "rs", Grammar::rust,
       [](int, const std::string& t, const std::string& o) {
         return "use crate::" + o + ";\n\npub struct " + t + " {\n    pub other: " + o + ",\n    pub size: i32,\n}\n\nimpl " + t +
                " {\n";
       },
       [](const std::string&, int k) {
         return "    pub fn run" + n(k) + "(&self, x: i32) -> i32 {\n        if x > " + n(k) +
                " {\n            return self.other.size();\n        }\n        x + 1\n    }\n";
       },
       "}\n"},
      {"c", "c", Grammar::c,
       [](int, const std::string& t, const std::string& o) {
         // The neighbour is held by pointer because the types form a ring, and C allows no struct
         // that contains itself by value, even through others.
         return "#include \"" + o + ".h\"\n\nstruct " + t + " {\n  struct " + o + " *other;\n  int size;\n};\n\n";
       },
       [](const std::string& t, int k) {
         return "int " + t + "_run" + n(k) + "(struct " + t + " *self, int x) {\n  if (x > " + n(k) +
                ") {\n    return self->other->size;\n  }\n  return x + 1;\n}\n";
       },
       ""},
      {"cpp", "cpp", Grammar::cpp,
       [](int, const std::string& t, const std::string& o) {
         return "#include \"" + o + ".hpp\"\n\nclass " + t + " {\n public:\n  " + o + "* other;\n  int size() const;\n";
       },
       [](const std::string&, int k) {
         return "  int run" + n(k) + "(int x) {\n    if (x > " + n(k) + ") {\n      return other->size();\n    }\n    return x + 1;\n  }\n";
       },
       "};\n"},
      {"js", "js", Grammar::javascript,
       [](int, const std::string& t, const std::string& o) {
         // The import names the neighbour's real file in the same folder: js0/T0x0.js imports
         // "./T0x1.js".
         return "import { " + o + " } from \"./" + o + ".js\";\n\nexport class " + t + " {\n  constructor() {\n    this.other = new " + o +
                "();\n  }\n";
       },
       [](const std::string&, int k) {
         return "  run" + n(k) + "(x) {\n    if (x > " + n(k) + ") {\n      return this.other.size();\n    }\n    return x + 1;\n  }\n";
       },
       "}\n"},
      {"ts", "ts", Grammar::typescript,
       [](int, const std::string& t, const std::string& o) {
         return "import { " + o + " } from \"./" + o + "\";\n\nexport class " + t + " {\n  private other: " + o + " = new " + o +
                "();\n  size(): number { return 1; }\n";
       },
       [](const std::string&, int k) {
         return "  run" + n(k) + "(x: number): number {\n    if (x > " + n(k) +
                ") {\n      return this.other.size();\n    }\n    return x + 1;\n  }\n";
       },
       "}\n"},
      {"py", "py", Grammar::python,
       [](int, const std::string& t, const std::string& o) {
         return "from ." + o + " import " + o + "\n\n\nclass " + t + ":\n    def __init__(self) -> None:\n        self.other: " + o +
                " = " + o + "()\n\n";
       },
       [](const std::string&, int k) {
         return "    def run" + n(k) + "(self, x: int) -> int:\n        if x > " + n(k) +
                ":\n            return self.other.size()\n        return x + 1\n\n";
       },
       ""},
      {"java", "java", Grammar::java,
       [](int m, const std::string& t, const std::string& o) {
         // All files of a module share one package, so the neighbour's type is found without an
         // import. Kotlin, C# and Go below do the same with their package or namespace.
         return "package p" + n(m) + ";\n\npublic class " + t + " {\n  private " + o + " other;\n  public int size() { return 1; }\n";
       },
       [](const std::string&, int k) {
         return "  public int run" + n(k) + "(int x) {\n    if (x > " + n(k) + ") {\n      return other.size();\n    }\n    return x + 1;\n  }\n";
       },
       "}\n"},
      {"kt", "kt", Grammar::kotlin,
       [](int m, const std::string& t, const std::string& o) {
         // The field is declared in the primary constructor here, not in the class body.
         return "package p" + n(m) + "\n\nclass " + t + "(val other: " + o + ") {\n  fun size(): Int = 1\n";
       },
       [](const std::string&, int k) {
         return "  fun run" + n(k) + "(x: Int): Int {\n    if (x > " + n(k) + ") {\n      return other.size()\n    }\n    return x + 1\n  }\n";
       },
       "}\n"},
      {"cs", "cs", Grammar::c_sharp,
       [](int m, const std::string& t, const std::string& o) {
         return "namespace P" + n(m) + ";\n\npublic class " + t + " {\n  private " + o + " other;\n  public int Size() { return 1; }\n";
       },
       [](const std::string&, int k) {
         return "  public int Run" + n(k) + "(int x) {\n    if (x > " + n(k) + ") {\n      return other.Size();\n    }\n    return x + 1;\n  }\n";
       },
       "}\n"},
      {"go", "go", Grammar::go,
       [](int m, const std::string& t, const std::string& o) {
         // The struct is closed in the head, since Go's methods follow it at the top level and
         // name their type in the receiver.
         return "package m" + n(m) + "\n\ntype " + t + " struct {\n\tother *" + o + "\n}\n\nfunc (t *" + t + ") Size() int { return 1 }\n\n";
       },
       [](const std::string& t, int k) {
         return "func (t *" + t + ") Run" + n(k) + "(x int) int {\n\tif x > " + n(k) +
                " {\n\t\treturn t.other.Size()\n\t}\n\treturn x + 1\n}\n\n";
       },
       ""},
  };
  return s;
}

// `skip` leaves out the last file of every module (the earlier state).
std::vector<Source> corpus(bool skip) {
  std::vector<Source> out;
  for (const Shape& s : shapes())
    for (int m = 0; m < kModules; ++m)
      for (int f = 0; f < kFilesPerModule - (skip ? 1 : 0); ++f) {
        // The module's number is part of the name, so types are unique within a language: file 7
        // of module 3 holds T3x7. The names do repeat from one language to the next.
        const std::string t = "T" + n(m) + "x" + n(f);
        // Each file uses the next one and the last uses the first: T0x0 holds T0x1, T0x99 holds
        // T0x0. The remainder is taken of the full count even with `skip`, so a file has the same
        // text in both states. T0x98 then names T0x99, whose file is absent from the earlier
        // state.
        const std::string o = "T" + n(m) + "x" + n((f + 1) % kFilesPerModule);
        std::string text = s.head(m, t, o);
        for (int k = 0; k < kMethods; ++k) text += s.method(t, k);
        text += s.tail;
        // Gives paths such as rs0/T0x0.rs. The number directly after the language's folder name
        // makes each module a top-level folder.
        out.push_back({std::string(s.folder) + n(m) + "/" + t + "." + s.ext, std::move(text), s.grammar});
      }
  return out;
}

// Counts newlines, which equals the lines because every generated file ends with one.
std::size_t lines_of(const std::vector<Source>& c) {
  std::size_t lines = 0;
  for (const Source& s : c) lines += static_cast<std::size_t>(std::count(s.text.begin(), s.text.end(), '\n'));
  return lines;
}

// Runs body(i) for every i below count on `threads` threads.
void spread(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
  // The workers share this counter and each claims the next index from it, so no index is run
  // twice and a slow file does not hold up the rest. It lives on this stack frame, so the workers
  // must have ended before the call below returns. The body runs on several threads at once and
  // must write nothing that two indexes share.
  std::atomic<std::size_t> next{0};
  cv::arch::parallel::scoped(threads, [&](std::size_t) {
    for (std::size_t i = next++; i < count; i = next++) body(i);
  }, "benchmark worker failed");
}

// One side of the comparison: the module graph and each file's facts under its path, the two
// inputs that read_all takes.
struct State {
  Graph graph;
  std::map<std::string, SharedFacts> facts;
};

State state_of(const std::vector<Source>& files) {
  // Stays empty: the graph is built from the paths alone, so the folders decide the modules here.
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths;
  for (const Source& s : files) paths.push_back(s.path);
  State st;
  st.graph = cv::arch::readers::build_graph(cv::arch::ReaderInput::make(std::move(texts), std::move(paths)));
  // Sized before the threads start, so each writes its own slot and no lock is needed.
  std::vector<SharedFacts> facts(files.size());
  spread(files.size(), cv::arch::parallel::processor_count(), [&](std::size_t i) {
    facts[i] = std::make_shared<const cv::arch::Facts>(cv::arch::code::read_file(files[i].path, files[i].text));
  });
  // The map is filled afterwards on one thread, since inserting into a std::map from several
  // threads at once is a data race.
  for (std::size_t i = 0; i < files.size(); ++i) st.facts.emplace(files[i].path, facts[i]);
  return st;
}

const std::vector<Source>& after_files() {
  // The corpus is made once and its size is printed that one time, to stderr, apart from the
  // ratios on stdout. The bare parse and the later state both use these texts, so their times
  // concern the same files.
  static const auto c = [] {
    auto out = corpus(false);
    std::cerr << "corpus: " << out.size() << " files, " << lines_of(out) << " lines\n";
    return out;
  }();
  return c;
}
const State& after_state() {
  static const State s = state_of(after_files());
  return s;
}
const State& before_state() {
  // The texts are a temporary that is gone after this line; what State keeps must not point into
  // them. With one file fewer in each of the 100 modules, this state has 9,900 files against
  // 10,000.
  static const State s = state_of(corpus(true));
  return s;
}

// The CPU time of the whole process, summed over its threads: four threads busy for one second add
// four seconds. Divided by the wall time it tells how many processors were at work.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
// The monotonic clock, so that a change of the system's time cannot distort a difference.
double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_BareParse(benchmark::State& state) {
  const auto& files = after_files();
  const std::size_t threads = cv::arch::parallel::processor_count();
  for (auto _ : state) {
    spread(files.size(), threads, [&](std::size_t i) {
      // A parser holds the state of its current parse and cannot be shared between threads, so
      // each thread keeps its own, one per grammar.
      thread_local std::map<Grammar, TSParser*> parsers;
      // A reference into the map: a grammar new to this thread yields a null pointer, and the
      // parser made below is stored through it.
      TSParser*& p = parsers[files[i].grammar];
      if (!p) {
        p = ts_parser_new();
        ts_parser_set_language(p, cv::arch::syntax::grammar(files[i].grammar));
      }
      // No old tree is passed, so each file is parsed from scratch in every iteration. Freeing the
      // tree is part of the measured time.
      TSTree* tree =
          ts_parser_parse_string(p, nullptr, files[i].text.data(), static_cast<std::uint32_t>(files[i].text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    });
  }
  state.counters["threads"] = static_cast<double>(threads);
}

void BM_ReadAll(benchmark::State& state) {
  // Fetched before the loop, so generating the corpus and reading the files' facts stay out of the
  // timing.
  const State& s = after_state();
  std::size_t uses = 0;
  double cpu = 0, wall = 0;
  // An optional lets the model outlive the timed part and be destroyed at a chosen point.
  std::optional<Code> code;
  for (auto _ : state) {
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    // The optional is empty here, as the previous iteration reset it. Otherwise emplace would
    // first free the old model within the measured time.
    code.emplace(cv::arch::code::read_all(s.graph, s.facts, {}));
    // Both clocks are read before the timing is paused, so the freeing below does not count
    // towards the busy processors either.
    cpu += cpu_seconds() - c0;
    wall += wall_seconds() - w0;
    uses = code->uses.size();
    // A model is kept once read: its freeing is not part of the reading.
    state.PauseTiming();
    code.reset();
    state.ResumeTiming();
  }
  state.counters["uses"] = static_cast<double>(uses);
  // How many processors read_all kept busy on average.
  state.counters["busy"] = wall > 0 ? cpu / wall : 0;
}

void BM_JudgeAndView(benchmark::State& state) {
  const State& b = before_state();
  const State& a = after_state();
  // Both models are read before the loop; just the judging and the view are timed.
  const Code before = cv::arch::code::read_all(b.graph, b.facts, {});
  const Code after = cv::arch::code::read_all(a.graph, a.facts, {});
  std::size_t findings = 0;
  for (auto _ : state) {
    // The judge compares the code models along with the graphs, the view compares the graphs
    // alone. They are timed together because the target set for them is one sum.
    const auto code_view = cv::arch::judge::judge(b.graph, a.graph, before, after);
    const auto module_view = cv::arch::view::view(b.graph, a.graph, {});
    findings = code_view.findings.size() + module_view.findings.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}

// Collects the times while the library reports the runs, and prints the ratios once all have
// finished, when the bare parse and the others are both known.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The key is the bare function name, without the suffixes for minimum time and real time that
    // the full name carries, so Finalize can look it up by the plain name.
    for (const auto& r : runs) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    for (const auto& r : runs)
      if (r.counters.contains("busy")) busy_ = r.counters.at("busy");
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double bare = times_["BM_BareParse"];
    // The lookup yields 0 when a filter left the bare parse out, and then there is nothing to
    // divide by. If another benchmark was left out, its ratio prints as 0.
    if (bare <= 0) return;
    const double n = static_cast<double>(cv::arch::parallel::processor_count());
    // All three benchmarks report in milliseconds, so the units cancel: 300 ms of reading against
    // 1,000 ms of parsing gives 0.3.
    std::cout << "read_all / bare parse: " << times_["BM_ReadAll"] / bare << " (target <= 0.3)\n";
    std::cout << "judge + view / bare parse: " << times_["BM_JudgeAndView"] / bare << " (target <= 0.1)\n";
    // With 6 busy processors of 8 the share is 0.75, which just meets the target.
    std::cout << "read_all busy processors: " << busy_ << " of " << n << " = " << busy_ / n << " (target >= 0.75)\n";
  }

 private:
  std::map<std::string, double> times_;
  // Remains 0 when BM_ReadAll did not run.
  double busy_ = 0;
};

}  // namespace

// Real time is needed because the work runs on worker threads, which the default CPU time of the
// calling thread would leave out.
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_JudgeAndView)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A main of its own, since the usual macro would not pass the reporter that prints the ratios.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
