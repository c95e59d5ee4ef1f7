// Each source analyser through `code::read_file` against the bare parse of
// the same texts, in one run. The corpora are real files on the machine: C
// sources of Debian's packages' examples and of the tree-sitter library and
// grammars' scanners that npm installs, with the C headers that Debian's -dev
// packages install, the C++ headers
// of Boost.Asio and GoogleTest, npm packages' scripts and type declarations
// with the page's own sources, Python's and Go's standard libraries and the
// Rust crates of Debian's cargo registry; Java, C# and Kotlin are generated from
// the tests' fixture shapes, since Debian installs no sources of them. A
// further npm folder may be named in CV_BENCH_NODE_MODULES (read before the
// others). With --facts=FILE it runs no benchmark but writes a digest of
// each file's facts, to compare the results of two builds on the corpora.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/siphash.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace {

namespace fs = std::filesystem;
using cv::arch::syntax::Grammar;

constexpr std::size_t kMaxFileBytes = 256 * 1024;
constexpr std::size_t kMaxCorpusBytes = 2 * 1024 * 1024;

struct Source {
  std::string path;
  std::string text;
};

struct Language {
  const char* name;
  Grammar grammar;
  std::vector<const char*> roots;
  std::vector<std::string> extensions;
  // The path read_file is given: the file's own, or one with the extension
  // that picks this language (C headers are read by the C entry as ".c").
  std::string as;
  // Makes the corpus instead of finding it, when set.
  std::vector<Source> (*generate)() = nullptr;
  // About 100,000 lines of each script language.
  std::size_t max_bytes = kMaxCorpusBytes;
  bool npm = false;
  // Whether a file found belongs to the corpus, when not all do.
  bool (*takes)(const fs::path& path, const std::string& text) = nullptr;
};

// Real C only: no header of a C++ library (a ".h" under "c++/", or one that
// declares a namespace or a template), and no parser generated as tables.
bool is_c(const fs::path& path, const std::string& text) {
  const std::string p = path.string();
  if (p.find("/c++/") != std::string::npos || path.filename() == "parser.c") return false;
  if (path.extension() != ".h") return true;
  return text.find("namespace ") == std::string::npos && text.find("template <") == std::string::npos &&
         text.find("template<") == std::string::npos;
}

// 200 C# files of a service class, an interface and a record each.
std::vector<Source> csharp_files() {
  std::vector<Source> out;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    std::string t = "using System;\nusing System.Collections.Generic;\nusing W = Tools.Text.Writer;\n\n"
                    "namespace Shop.App" + std::to_string(i % 9) + ";\n\n";
    t += "[Serializable]\npublic sealed class Service" + n + " : Base<Item>, IRepo" + n + " {\n";
    t += "  private readonly IRepository repository;\n  private List<Item> items = new List<Item>();\n";
    for (int m = 0; m < 12; ++m) {
      const std::string k = std::to_string(m);
      t += "  public Item Find" + k + "(Dictionary<string, List<int>> index, string key) {\n"
           "    var found = new List<Item>();\n    foreach (Item it in items) {\n"
           "      if (it is Special s && s.Matches(key)) { found.Add(s); }\n"
           "      try { repository.Save(it); } catch (IOException e) { Log.Warn(e); }\n"
           "    }\n    items.ForEach((x) => x.Touch());\n    return found.Count == 0 ? null : found[0];\n  }\n";
    }
    t += "  public void Run() { Console.WriteLine(Color.Red); }\n}\n";
    t += "public interface IRepo" + n + " { void Save(Item item); int Size { get; } }\n";
    t += "public record Point" + n + "(int X, Item Y);\n";
    out.push_back({"src/Shop/Service" + n + ".cs", std::move(t)});
  }
  return out;
}

// 200 Java files of a service class, an interface and a record each.
std::vector<Source> java_files() {
  std::vector<Source> out;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    std::string t = "package com.acme.app" + std::to_string(i % 9) + ";\n\nimport java.util.List;\nimport java.util.*;\n"
                    "import static java.lang.Math.max;\n\n";
    t += "public class Service" + n + " extends Base<Item> implements Runnable, Repo" + n + " {\n";
    t += "  private final Repo repo;\n  private List<Item> items = new ArrayList<>();\n";
    for (int m = 0; m < 12; ++m) {
      const std::string k = std::to_string(m);
      t += "  @Override\n  public Item find" + k + "(Map<String, List<Integer>> index, String key) {\n"
           "    var found = new ArrayList<Item>();\n    for (Item it : items) {\n"
           "      if (it instanceof Special s && s.matches(key)) { found.add(s); }\n"
           "      try { repo.save(it); } catch (IOException | IllegalStateException e) { LOG.warn(e); }\n"
           "    }\n    items.forEach(x -> x.touch());\n    return found.isEmpty() ? null : found.get(0);\n  }\n";
    }
    t += "  public void run() { System.out.println(Color.RED); }\n}\n";
    t += "interface Repo" + n + " { void save(Item item); default int size() { return 0; } }\n";
    t += "record Point" + n + "(int x, Item y) {}\n";
    out.push_back({"src/main/java/com/acme/Service" + n + ".java", std::move(t)});
  }
  return out;
}

// 200 Kotlin files of a service class with a companion, a data class, a
// sealed interface, extension functions and a top-level value each.
std::vector<Source> kotlin_files() {
  std::vector<Source> out;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    std::string t = "package com.acme.app" + std::to_string(i % 9) + "\n\nimport com.acme.store.Repo\n"
                    "import com.acme.util.*\nimport kotlin.math.max as maximum\n\n";
    t += "@Service\nclass Service" + n + "(private val repo: Repo, val log: Logger) : Base<Item>(), Api" + n + " {\n";
    t += "  private val items = mutableListOf<Item>()\n  companion object {\n    const val MAX = " + n +
         "\n    fun create(repo: Repo) = Service" + n + "(repo, Logger())\n  }\n";
    for (int m = 0; m < 12; ++m) {
      const std::string k = std::to_string(m);
      t += "  override fun find" + k + "(index: Map<String, List<Int>>, key: String): Item? {\n"
           "    val found = ArrayList<Item>()\n    for (it in items) {\n"
           "      if (it is Special && it.matches(key)) {\n        found.add(it)\n      }\n"
           "      try {\n        repo.save(it)\n      } catch (e: IOException) {\n        log.warn(e)\n      }\n"
           "    }\n    items.forEach { x -> x.touch() }\n    return if (found.isEmpty()) null else found[0]\n  }\n";
    }
    t += "  fun run() {\n    println(Color.RED)\n  }\n}\n\n";
    t += "data class Point" + n + "(val x: Int, val y: Item)\n\n";
    t += "sealed interface Api" + n + " {\n  fun find0(index: Map<String, List<Int>>, key: String): Item?\n"
         "  val size: Int get() = 0\n}\n\n";
    t += "fun Item.shift" + n + "(by: Offset): Item = copy(x = x + by.dx)\n\nval origin" + n + " = Point" + n +
         "(0, Item())\n";
    out.push_back({"src/main/kotlin/com/acme/Service" + n + ".kt", std::move(t)});
  }
  return out;
}

const std::vector<Language>& languages() {
  static const std::vector<Language> l = {
      {"c", Grammar::c, {"/usr/share/doc", CV_SOURCE_DIR "/deps/grammars/node_modules", "/usr/include"}, {".c", ".h"},
       ".c", nullptr, kMaxCorpusBytes, false, is_c},
      {"cpp", Grammar::cpp, {"/usr/include/boost/asio", "/usr/include/gtest"}, {".hpp", ".ipp", ".h"}, ""},
      {"java", Grammar::java, {}, {}, "", java_files},
      {"javascript", Grammar::javascript,
       {CV_SOURCE_DIR "/ts/apps/desktop/node_modules", CV_SOURCE_DIR "/deps/grammars/node_modules"},
       {".js", ".mjs", ".cjs", ".jsx"}, "", nullptr, 3 * 1024 * 1024, true},
      {"typescript", Grammar::typescript,
       {CV_SOURCE_DIR "/ts/apps/desktop/src", CV_SOURCE_DIR "/ts/apps/desktop/node_modules"}, {".ts", ".mts"}, "", nullptr,
       4 * 1024 * 1024, true},
      {"tsx", Grammar::tsx, {CV_SOURCE_DIR "/ts/apps/desktop/src"}, {".tsx"}, "", nullptr, 2 * 1024 * 1024, false},
      {"python", Grammar::python, {"/usr/lib/python3.11"}, {".py"}, "", nullptr, 3 * 1024 * 1024, false},
      {"rust", Grammar::rust, {"/usr/share/cargo/registry"}, {".rs"}, ""},
      {"csharp", Grammar::c_sharp, {}, {}, "", csharp_files},
      {"kotlin", Grammar::kotlin, {}, {}, "", kotlin_files},
      {"go", Grammar::go, {"/usr/share/go-1.19/src"}, {".go"}, ""},
  };
  return l;
}

const std::vector<Source>& corpus(const Language& lang) {
  static std::map<std::string, std::vector<Source>> cache;
  auto& out = cache[lang.name];
  if (!out.empty()) return out;
  std::size_t taken = 0;
  std::size_t lines = 0;
  if (lang.generate) {
    out = lang.generate();
    for (const auto& s : out) {
      taken += s.text.size();
      lines += static_cast<std::size_t>(std::count(s.text.begin(), s.text.end(), '\n'));
    }
  }
  std::vector<const char*> roots = lang.roots;
  if (const char* extra = std::getenv("CV_BENCH_NODE_MODULES"); extra && lang.npm) roots.insert(roots.begin(), extra);
  for (const char* root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end && taken < lang.max_bytes; it.increment(ec)) {
      if (ec || !it->is_regular_file(ec)) continue;
      const std::string ext = it->path().extension().string();
      if (std::find(lang.extensions.begin(), lang.extensions.end(), ext) == lang.extensions.end()) continue;
      const auto size = it->file_size(ec);
      if (ec || size > kMaxFileBytes) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      if (lang.takes && !lang.takes(it->path(), text)) continue;
      taken += size;
      lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      std::string path = it->path().string().substr(1);
      if (!lang.as.empty() && ext != lang.as) path += lang.as;
      out.push_back({std::move(path), text});
    }
  }
  std::cerr << lang.name << " corpus: " << out.size() << " files, " << taken / 1024 << " KiB, " << lines
            << " lines\n";
  return out;
}

std::int64_t bytes_of(const std::vector<Source>& c) {
  std::int64_t n = 0;
  for (const auto& s : c) n += static_cast<std::int64_t>(s.text.size());
  return n;
}

void BM_BareParse(benchmark::State& state, const Language* lang) {
  const auto& files = corpus(*lang);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, cv::arch::syntax::grammar(lang->grammar));
  for (auto _ : state) {
    for (const auto& s : files) {
      TSTree* tree = ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<std::uint32_t>(s.text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(state.iterations() * bytes_of(files));
}

void BM_ReadFile(benchmark::State& state, const Language* lang) {
  const auto& files = corpus(*lang);
  std::size_t types = 0;
  for (auto _ : state) {
    types = 0;
    for (const auto& s : files) types += cv::arch::code::read_file(s.path, s.text).types.size();
  }
  state.counters["types"] = static_cast<double>(types);
  state.SetBytesProcessed(state.iterations() * bytes_of(files));
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The bare parse and read_file of each file one after the other, timed in
// the thread's own CPU time: on a loaded machine the two runs above see
// different loads, these pairs see the same.
void BM_Paired(benchmark::State& state, const Language* lang) {
  const auto& files = corpus(*lang);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, cv::arch::syntax::grammar(lang->grammar));
  double bare = 0;
  double read = 0;
  for (auto _ : state) {
    for (const auto& s : files) {
      const double t0 = thread_seconds();
      TSTree* tree = ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<std::uint32_t>(s.text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
      const double t1 = thread_seconds();
      benchmark::DoNotOptimize(cv::arch::code::read_file(s.path, s.text));
      read += thread_seconds() - t1;
      bare += t1 - t0;
    }
  }
  ts_parser_delete(parser);
  state.counters["ratio"] = bare > 0 ? read / bare : 0;
  state.SetBytesProcessed(state.iterations() * bytes_of(files));
}

// Prints each run and, at the end, read_file over the bare parse per language:
// of the medians when the runs are repeated.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.str();
      times_[name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("ratio"); it != r.counters.end()) paired_[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& lang : languages()) {
      const double bare = times_[std::string("BM_BareParse/") + lang.name + "/min_time:2.000"];
      const double read = times_[std::string("BM_ReadFile/") + lang.name + "/min_time:2.000"];
      const double paired = paired_[std::string("BM_Paired/") + lang.name + "/min_time:2.000"];
      // C and C++ too, their preparation and masking included.
      const char* target = "1.25";
      if (bare > 0 && read > 0)
        std::cout << lang.name << ": read_file / bare parse: " << read / bare << " (target <= " << target << ")\n";
      if (paired > 0)
        std::cout << lang.name << ": paired, in CPU time: " << paired << " (target <= " << target << ")\n";
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> paired_;
};

// One bare parse and one read_file of each file of the corpora, without the
// timing: for an instruction count under callgrind, and a digest of each
// file's facts, one line a file, to compare the facts of two builds.
[[gnu::noinline]] void bare_pass(const Language& lang) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, cv::arch::syntax::grammar(lang.grammar));
  for (const auto& s : corpus(lang))
    ts_tree_delete(ts_parser_parse_string(parser, nullptr, s.text.data(), static_cast<std::uint32_t>(s.text.size())));
  ts_parser_delete(parser);
}

[[gnu::noinline]] void read_pass(const Language& lang, std::ostream& out) {
  for (const auto& s : corpus(lang)) {
    const auto facts = cv::arch::code::read_file(s.path, s.text);
    const auto cbor = cv::arch::Facts::to_cbor(facts);
    const std::string_view bytes(reinterpret_cast<const char*>(cbor.data()), cbor.size());
    out << lang.name << ' ' << s.path << ' ' << std::hex << cv::arch::siphash13(bytes) << std::dec
        << (facts.cut_short ? " cut short" : "") << '\n';
  }
}

int write_facts(const std::string& file, const std::string& only) {
  std::ofstream out(file);
  for (const auto& lang : languages()) {
    if (!only.empty() && only != lang.name) continue;
    bare_pass(lang);
    read_pass(lang, out);
  }
  out.close();
  if (!out) {
    std::cerr << "cannot write " << file << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --facts=FILE [--facts_language=NAME]: the facts' digests instead of the runs.
  std::string facts_file;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--facts=")) facts_file = a.substr(8);
    if (a.starts_with("--facts_language=")) only = a.substr(17);
  }
  if (!facts_file.empty()) return write_facts(facts_file, only);
  for (const auto& lang : languages()) {
    benchmark::RegisterBenchmark((std::string("BM_BareParse/") + lang.name).c_str(), BM_BareParse, &lang)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark((std::string("BM_ReadFile/") + lang.name).c_str(), BM_ReadFile, &lang)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark((std::string("BM_Paired/") + lang.name).c_str(), BM_Paired, &lang)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
