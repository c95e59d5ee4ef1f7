// The module graph of a generated repository state: 2,000 build files of
// all nine kinds among 50,000 paths, built on one thread. Each reader runs
// on its own as well, so its share shows; the bare pass over every path and
// text of the same input is the baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/table.h"

namespace {

using cv::arch::ReaderInput;

// Fills two stores at once: the list of all paths, and the texts of just those files that some
// reader asks for. Five root files and nine per-module files for each of 222 numbers give 5 + 9 *
// 222 = 2,003 files before the filler paths are added.
ReaderInput generated_state() {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths;
  auto file = [&](const std::string& p, std::string text) {
    paths.push_back(p);
    // An ignored path stays in the list but gets no text, so the readers still have to pass over
    // it.
    if (cv::arch::readers::is_ignored(p)) return;
    for (const auto& row : cv::arch::readers::READERS) {
      // The first reader that wants the path is enough, as all readers share one text map. The
      // text is moved away here, so the loop must end with it.
      if (row.wants(p)) {
        texts.emplace(p, std::move(text));
        return;
      }
    }
  };
  const int per_kind = 222;  // nine kinds, about 2,000 build files
  std::string members;
  file("Cargo.toml", "[workspace]\nmembers = [\"rust/*\"]\n");
  file("package.json", R"({"name": "root", "workspaces": ["js/*"]})");
  std::string includes;
  for (int i = 0; i < per_kind; ++i) includes += "include ':jvm:g" + std::to_string(i) + "'\n";
  file("settings.gradle", includes);
  std::string modules;
  for (int i = 0; i < per_kind; ++i) modules += "<module>mvn/m" + std::to_string(i) + "</module>";
  file("pom.xml", "<project><groupId>g</groupId><artifactId>root</artifactId><packaging>pom</packaging><modules>" +
                      modules + "</modules></project>");
  file("go/go.mod", "module example.com/big\n");
  for (int i = 0; i < per_kind; ++i) {
    // Where a text names a dependency, module i names module i - 1, which makes one long chain per
    // kind: c5 points to c4. The first has no predecessor, so 0 is used and it names itself. The
    // CMake and qmake files name none.
    const std::string n = std::to_string(i), prev = std::to_string(i == 0 ? 0 : i - 1);
    file("rust/c" + n + "/Cargo.toml", "[package]\nname = \"c" + n + "\"\n[dependencies]\nc" + prev +
                                            " = { path = \"../c" + prev + "\" }\nserde = \"1\"\n");
    file("js/p" + n + "/package.json",
         R"({"name": "p)" + n + R"(", "main": "./index.js", "dependencies": {"p)" + prev + R"(": "*", "react": "18"}})");
    file("py/pkg" + n + "/__init__.py", "from pkg" + prev + " import thing\nimport os\n");
    file("mvn/m" + n + "/pom.xml", "<project><parent><groupId>g</groupId><artifactId>root</artifactId></parent>"
                                   "<artifactId>m" + n + "</artifactId><dependencies><dependency><groupId>g</groupId>"
                                   "<artifactId>m" + prev + "</artifactId></dependency></dependencies></project>");
    file("jvm/g" + n + "/build.gradle", "dependencies {\n  implementation project(':jvm:g" + prev + "')\n}\n");
    file("net/N" + n + "/N" + n + ".csproj",
         "<Project Sdk=\"Microsoft.NET.Sdk\"><ItemGroup><ProjectReference Include=\"../N" + prev + "/N" + prev +
             ".csproj\" /></ItemGroup></Project>");
    file("go/p" + n + "/p.go", "package p" + n + "\nimport \"example.com/big/p" + prev + "\"\n");
    file("cpp/t" + n + "/CMakeLists.txt", "add_library(t" + n + " t.cpp)\n");
    file("qt/q" + n + "/q" + n + ".pro", "TEMPLATE = lib\nSOURCES += q.cpp\n");
  }
  // Sources and other files up to 50,000 paths.
  const char* kinds[] = {"rust/c%/src/lib.rs", "js/p%/index.js", "py/pkg%/mod.py", "mvn/m%/src/main/java/A.java",
                         "jvm/g%/src/main/kotlin/A.kt", "net/N%/A.cs", "go/p%/q.go", "cpp/t%/t.cpp", "docs/d%.md"};
  // Each turn adds exactly one path, so the list ends at 50,000 whatever the number of build files
  // before it.
  for (int i = 0; static_cast<int>(paths.size()) < 50000; ++i) {
    std::string p = kinds[i % 9];
    const auto at = p.find('%');
    // The first 222 rounds over the nine patterns land in the folders of the modules above. Later
    // rounds would repeat those paths, so they get a subfolder with the running number: i = 0
    // gives rust/c0/src/lib.rs, and i = 1998 (round 222, 222 % 222 = 0) gives
    // rust/c0/x1998/src/lib.rs.
    p.replace(at, 1, std::to_string((i / 9) % per_kind) + (i / 9 >= per_kind ? "/x" + std::to_string(i) : ""));
    file(p, i % 9 == 2 ? "import os\n" : (i % 9 == 6 ? "package p\n" : ""));
  }
  return ReaderInput::make(std::move(texts), std::move(paths));
}

// Built on the first call and then shared, so every benchmark here measures the same state.
const ReaderInput& input() {
  static const ReaderInput state = generated_state();
  return state;
}

void BM_BarePassOverInput(benchmark::State& s) {
  for (auto _ : s) {
    std::size_t sum = 0;
    for (const auto& p : input().paths) {
      sum += p.size();
      // Null for a path whose text was not kept. Just the lengths are summed, so this costs the
      // walk and the lookups, not the reading of characters.
      if (const auto* t = input().text(p)) sum += t->size();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BarePassOverInput)->Unit(benchmark::kMillisecond);

void BM_BuildGraph(benchmark::State& s) {
  std::size_t modules = 0;
  for (auto _ : s) {
    auto g = cv::arch::readers::build_graph(input());
    modules = g.modules.size();
    benchmark::DoNotOptimize(g);
  }
  s.counters["modules"] = static_cast<double>(modules);
  s.counters["paths"] = static_cast<double>(input().paths.size());
  s.counters["texts"] = static_cast<double>(input().texts.size());
}
BENCHMARK(BM_BuildGraph)->Unit(benchmark::kMillisecond);

void BM_Reader(benchmark::State& s) {
  // The benchmark's argument is a position in the reader table, so each run times one reader over
  // the whole input.
  const auto& row = cv::arch::readers::READERS[static_cast<std::size_t>(s.range(0))];
  std::size_t modules = 0;
  for (auto _ : s) {
    auto r = row.read(input());
    modules = r.modules.size();
    benchmark::DoNotOptimize(r);
  }
  // The row's own index is cast to the ecosystem for the label, so the two numberings have to
  // agree.
  s.SetLabel(std::string(cv::arch::ecosystem_text(static_cast<cv::arch::Ecosystem>(row.index))));
  s.counters["modules"] = static_cast<double>(modules);
}
// Both ends are included, so this makes nine runs. A change in the number of readers needs a
// change here.
BENCHMARK(BM_Reader)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
