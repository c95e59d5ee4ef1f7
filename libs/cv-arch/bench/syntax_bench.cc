// Parsing with function facts against the bare parse of the same texts, and
// reading cached facts back (decode + share_names) against that bare parse.
// The corpus is real source found on the machine: Debian's installed C, C++,
// Go and Rust sources, Python's standard library and npm packages' scripts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace {

namespace fs = std::filesystem;
using cv::arch::syntax::Grammar;
namespace functions = cv::arch::functions;

// Times three ways of getting function facts from the same texts and prints how the two richer
// ones compare with a bare parse. The corpus is read from disk once, on first use, into a list of
// these records, and each benchmark walks that list. The reporter stores the measured times by
// benchmark name and divides them once the runs are over, so the ratios depend on the names and
// time units set at registration.
struct Source {
  Grammar grammar;
  const functions::FunctionSpec* spec;
  std::string text;
};

constexpr std::size_t kMaxFileBytes = 256 * 1024;
constexpr std::size_t kMaxBytesPerGrammar = 2 * 1024 * 1024;

// The spec is held as a function pointer, so building the table calls none of them; corpus() calls
// one only for a file it admits.
struct Kind {
  const char* ext;
  Grammar grammar;
  const functions::FunctionSpec& (*spec)();
};
// Each extension stands in one row, matched with exact case. Headers ending in .h are parsed as
// C++, so they draw on the same byte budget as .cc, .cpp and .hpp.
const Kind kKinds[] = {
    {".c", Grammar::c, functions::c_spec},          {".cc", Grammar::cpp, functions::c_spec},
    {".cpp", Grammar::cpp, functions::c_spec},      {".hpp", Grammar::cpp, functions::c_spec},
    {".h", Grammar::cpp, functions::c_spec},        {".go", Grammar::go, functions::go_spec},
    {".rs", Grammar::rust, functions::rust_spec},   {".py", Grammar::python, functions::python_spec},
    {".js", Grammar::javascript, functions::javascript_spec},
    {".ts", Grammar::typescript, functions::javascript_spec},
    {".tsx", Grammar::tsx, functions::javascript_spec},
    {".java", Grammar::java, functions::java_spec}, {".kt", Grammar::kotlin, functions::kotlin_spec},
    {".cs", Grammar::c_sharp, functions::csharp_spec},
};

std::vector<Source>& corpus() {
  static std::vector<Source> files = [] {
    std::vector<Source> out;
    std::map<Grammar, std::size_t> taken;
    const char* roots[] = {"/usr/share/cargo/registry", "/usr/include/X11", "/usr/include/gtest",
                           "/usr/include/boost/asio", "/usr/share/doc/git/contrib", "/usr/lib/python3.11",
                           CV_SOURCE_DIR "/deps/grammars/node_modules", CV_SOURCE_DIR "/ts/apps/desktop/node_modules",
                           CV_SOURCE_DIR "/ts/apps/desktop/src"};
    for (const char* root : roots) {
      std::error_code ec;
      // The error_code overloads keep a missing or unreadable root from throwing: the iterator
      // becomes the end iterator and the walk goes on to the next root.
      for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
           it != end; it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        for (const Kind& k : kKinds) {
          if (ext != k.ext) continue;
          const auto size = it->file_size(ec);
          // A file that would overrun its grammar's budget is passed over, yet a smaller one later
          // may still fit: with 2,000,000 bytes taken, 100,000 more exceed 2,097,152, while 90,000
          // do not. Earlier roots therefore get first claim on the budget.
          if (ec || size > kMaxFileBytes || taken[k.grammar] + size > kMaxBytesPerGrammar) break;
          std::ifstream in(it->path(), std::ios::binary);
          std::stringstream ss;
          ss << in.rdbuf();
          taken[k.grammar] += size;
          // Only the address of the spec is kept, so the object the spec function returns must
          // outlive the corpus.
          out.push_back({k.grammar, &k.spec(), ss.str()});
          break;
        }
      }
    }
    std::size_t bytes = 0;
    for (const auto& s : out) bytes += s.text.size();
    std::cerr << "corpus: " << out.size() << " files, " << bytes / 1024 << " KiB;";
    for (const auto& [g, n] : taken) std::cerr << " " << cv::arch::syntax::grammar_name(g) << " " << n / 1024 << " KiB";
    std::cerr << "\n";
    return out;
  }();
  return files;
}

std::int64_t corpus_bytes() {
  std::int64_t n = 0;
  for (const auto& s : corpus()) n += static_cast<std::int64_t>(s.text.size());
  return n;
}

void BM_BareParse(benchmark::State& state) {
  TSParser* parser = ts_parser_new();
  for (auto _ : state) {
    for (const auto& s : corpus()) {
      ts_parser_set_language(parser, cv::arch::syntax::grammar(s.grammar));
      // The null old tree forces a full parse rather than an incremental one. The per-file size
      // cap keeps the length well within 32 bits.
      TSTree* tree = ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<std::uint32_t>(s.text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_ParseAndFunctions(benchmark::State& state) {
  std::size_t functions_found = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the functions of one pass and does not grow with
    // the iteration count.
    functions_found = 0;
    for (const auto& s : corpus()) {
      auto tree = cv::arch::syntax::parse(cv::arch::syntax::grammar(s.grammar), s.text);
      if (!tree) continue;
      functions_found += functions::read(ts_tree_root_node(tree.get()), s.text, *s.spec).size();
    }
  }
  state.counters["functions"] = static_cast<double>(functions_found);
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_DecodeAndShareNames(benchmark::State& state) {
  // The cached form of each file's facts as the analysers' stand-ins make
  // them today (functions only); decode normalises them.
  std::vector<cv::model::Bytes> stored;
  // Encoding happens before the state loop, which is where timing starts, so only decoding is
  // measured.
  for (const auto& s : corpus()) {
    auto tree = cv::arch::syntax::parse(cv::arch::syntax::grammar(s.grammar), s.text);
    auto facts = std::make_shared<cv::arch::Facts>();
    if (tree) facts->functions = functions::read(ts_tree_root_node(tree.get()), s.text, *s.spec);
    stored.push_back(cv::arch::Facts::encode("b", facts)->second);
  }
  for (auto _ : state) {
    for (const auto& v : stored) benchmark::DoNotOptimize(cv::arch::Facts::decode("b", v));
  }
  // The rate counts source bytes, not encoded ones, which keeps it comparable with the two parsing
  // benchmarks.
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

// MinTime adds "/min_time:2.000" to the reported name, and Finalize looks times up by that full
// name. Change the time or a function's name here and the keys there must follow. All three need
// the same unit, as the ratios divide the adjusted times directly.
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseAndFunctions)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAndShareNames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints each run and, at the end, the ratios the targets are set in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double bare = times_["BM_BareParse/min_time:2.000"];
    // A name that was never recorded reads as 0 from the map, so a run that filters out the bare
    // parse prints no ratios instead of dividing by zero. With 200 ms bare and 250 ms for parse
    // and functions, the first ratio is 1.25.
    if (bare <= 0) return;
    std::cout << "parse + functions::read / bare parse: "
              << times_["BM_ParseAndFunctions/min_time:2.000"] / bare << " (target <= 1.3)\n"
              << "decode + share_names / bare parse: "
              << times_["BM_DecodeAndShareNames/min_time:2.000"] / bare << " (target <= 0.10)\n";
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
