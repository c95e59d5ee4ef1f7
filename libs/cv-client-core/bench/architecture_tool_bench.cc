// The architecture tools on the warm state of a generated Cargo workspace
// (40 crates, each using the two below it, about 100,000 lines of Rust),
// each through the tool server's handler: `architecture`'s overview, one
// module's change and every finding a page at a time, beside the two
// readings that handler takes from the caches (the module view and the
// findings); `architecture_type` (a type used by other crates, with and
// without what reaches it) and `architecture_find` (a part of a name with
// hundreds of hits, and a long name found nowhere that tries 32 shorter
// ones), beside the readings their handler takes (the module view and the
// code states) in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/tools.h"
#include "cv/core/readings/arch_tools.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/review/branch_head.h"
#include "cv/git/runner.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;
namespace architecture = core::architecture;

// Sizes of the generated workspace: 40 crates of 50 files make 2,000 sources, each with six
// structs and one trait. In crate 1 and above such a file has 101 lines. Names and figures further
// down depend on these values, such as crates c38 and c39 in the policy and the type C20F0T0, so
// change them together.
constexpr int kCrates = 40;
constexpr int kFiles = 50;
constexpr int kTypes = 6;
// Ten crates change between the two commits, spread evenly by a stride of kCrates / kChangedCrates
// = 4. More changed crates than crates would make the stride 0 and change crate 1 again and again.
constexpr int kChangedCrates = 10;
constexpr int kChangedFiles = 3;

// Setup git command that returns its output as printed, trailing newline included, which is why
// callers cut hashes to 40 characters. A failure ends the process, since nothing could be measured
// on half a workspace.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  auto out = cv::git::run(dir, std::move(args));
  if (!out) {
    std::cerr << "git failed: " << out.error().message() << "\n";
    std::exit(1);
  }
  return *out;
}

std::string crate(int c) { return "c" + std::to_string(c); }
// The name carries crate, file and number, so it is unique in the workspace: type(20, 0, 0) is
// C20F0T0. Numbers 99 (the trait) and 50 (the added struct) lie outside 0 to kTypes - 1 and so
// can't clash with the ordinary structs.
std::string type(int c, int f, int t) {
  return "C" + std::to_string(c) + "F" + std::to_string(f) + "T" + std::to_string(t);
}

// One file of crate c: kTypes structs, each holding one of the crate below,
// and a trait with an implementation; `extra` adds a field and a struct.
std::string source(int c, int f, bool extra) {
  std::string s;
  // Crate 0 has nothing below it. The import names the crate and not the module, which works
  // because each lib.rs re-exports its modules.
  if (c > 0)
    for (int t = 0; t < kTypes; ++t) s += "use " + crate(c - 1) + "::" + type(c - 1, f, t) + ";\n";
  s += "\npub trait " + type(c, f, 99) + "Api {\n    fn run(&self) -> u32;\n}\n\n";
  for (int t = 0; t < kTypes; ++t) {
    s += "pub struct " + type(c, f, t) + " {\n    pub n: u32,\n";
    // Links struct t of file f to the same struct one crate down, so C39F0T0 leads through 39 such
    // fields to C0F0T0. This chain gives the transitive query its depth.
    if (c > 0) s += "    pub low: " + type(c - 1, f, t) + ",\n";
    if (extra) s += "    pub more: u64,\n";
    s += "}\n\nimpl " + type(c, f, 99) + "Api for " + type(c, f, t) + " {\n    fn run(&self) -> u32 {\n";
    s += "        if self.n > 3 {\n            self.n * 2\n        } else {\n            self.n + 1\n        }\n";
    s += "    }\n}\n\n";
  }
  if (extra) s += "pub struct " + type(c, f, 50) + " {\n    pub k: u8,\n}\n";
  return s;
}

std::string cargo(int c, bool extra) {
  std::string s = "[package]\nname = \"" + crate(c) + "\"\nversion = \"0.1.0\"\n\n[dependencies]\n";
  // Dependencies point to lower numbers, so the crates form no cycle. Crate 9 gets c7 and c8,
  // crate 1 gets c0 alone, and crate 0 gets none.
  for (int d = c - 2; d < c; ++d)
    if (d >= 0) s += crate(d) + " = { path = \"../" + crate(d) + "\" }\n";
  // The added dependency skips further down, as from c9 to c4. It can't repeat one of the two
  // above, which would be a duplicate key in the manifest.
  if (extra && c >= 5) s += crate(c - 5) + " = { path = \"../" + crate(c - 5) + "\" }\n";
  return s;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // later git add reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Owns the scratch folder, the repository with its two commits, and an engine and endpoint whose
// stream points at that repository.
struct Fixture {
  fs::path dir;
  fs::path work;
  std::string base_commit;
  std::string head_commit;
  std::shared_ptr<core::Engine> engine;
  std::shared_ptr<core::mcp::Endpoint> endpoint;
  std::string stream;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "cv-architecture-tool-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string of our own.
    dir = ::mkdtemp(pattern.data());
    work = dir / "ws";
    std::string members;
    std::size_t lines = 0;
    for (int c = 0; c < kCrates; ++c) {
      members += (members.empty() ? "\"crates/" : ", \"crates/") + crate(c) + "\"";
      write(work / "crates" / crate(c) / "Cargo.toml", cargo(c, false));
      std::string lib;
      for (int f = 0; f < kFiles; ++f) {
        lib += "pub mod m" + std::to_string(f) + ";\npub use m" + std::to_string(f) + "::*;\n";
        const auto text = source(c, f, false);
        lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        write(work / "crates" / crate(c) / "src" / ("m" + std::to_string(f) + ".rs"), text);
      }
      write(work / "crates" / crate(c) / "src" / "lib.rs", lib);
    }
    write(work / "Cargo.toml", "[workspace]\nmembers = [" + members + "]\n");
    // Written before the first commit, so both commits hold the same policy and the change between
    // them is in the crates alone.
    write(work / ".corvane" / "policy.toml",
          "[architecture]\nlayers = [[\"top\", [\"crates/c39\", \"crates/c38\"]]]\n");
    git(work, {"init", "-q", "-b", "main"});
    git(work, {"add", "-A"});
    git(work, {"-c", "user.name=b", "-c", "user.email=b@example.org", "commit", "-q", "-m", "workspace"});
    // Both base hashes must be read now, because the second commit moves HEAD.
    const std::string base_tree = git(work, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
    base_commit = git(work, {"rev-parse", "HEAD"}).substr(0, 40);
    for (int c = 0; c < kChangedCrates; ++c) {
      // Gives crates 1, 5, 9 and so on up to 37. The one-module benchmark asks for c9 because it
      // is among them.
      const int at = c * (kCrates / kChangedCrates) + 1;
      write(work / "crates" / crate(at) / "Cargo.toml", cargo(at, true));
      for (int f = 0; f < kChangedFiles; ++f)
        write(work / "crates" / crate(at) / "src" / ("m" + std::to_string(f) + ".rs"), source(at, f, true));
    }
    git(work, {"add", "-A"});
    git(work, {"-c", "user.name=b", "-c", "user.email=b@example.org", "commit", "-q", "-m", "more"});
    head_commit = git(work, {"rev-parse", "HEAD"}).substr(0, 40);
    // Goes to stderr to stay out of the results on stdout. The line count covers the module
    // sources of the first commit, without lib.rs or the added code.
    std::cerr << "workspace: " << kCrates << " crates, " << kCrates * kFiles << " files, " << lines << " lines\n";

    auto conn = store::Connection::open((dir / "s.sqlite3").string());
    auto st = store::Store::open(std::move(conn).value());
    engine = std::make_shared<core::Engine>(core::Engine::open(std::move(st).value(), "me").value());
    stream = engine->insert_stream("bench", work.string(), std::nullopt, std::nullopt, 1000).value().id;
    // HEAD is now the second commit, so its tree is asked for here, while the base side uses the
    // hashes saved earlier. The repository itself has just main; "feature" exists in this record
    // alone.
    model::BranchHead head{"feature", "main", head_commit, base_commit,
                           git(work, {"rev-parse", "HEAD^{tree}"}).substr(0, 40), base_tree, std::string(64, 'f'),
                           std::nullopt, false};
    (void)core::review::seal_branch_head(*engine, stream, head, 1001);
    endpoint = core::mcp::Endpoint::start(engine, std::make_shared<platform::NamedMutex>("engine lock")).value();
  }
  ~Fixture() {
    // The members are destroyed after this body, so the folder goes while the engine still exists.
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The same two commits as in the sealed branch head, so the direct readings and the tool calls
  // look at the same change.
  architecture::Subject subject() const { return architecture::Subject(work.string(), base_commit, head_commit); }
};

Fixture& fixture() {
  // Built on first use and shared by all benchmarks here, since the library may enter a benchmark
  // function several times. Callers fetch it before their timed loop, which keeps the setup out of
  // the figures.
  static Fixture f;
  return f;
}

void tool(benchmark::State& state, const std::string& name, const nlohmann::json& args) {
  auto& f = fixture();
  // The first call fills the caches (the first run reads the workspace cold).
  auto first = core::mcp::call_tool(*f.endpoint, f.stream, name, args);
  if (!first.ok) {
    state.SkipWithError(first.text.c_str());
    return;
  }
  for (auto _ : state) {
    auto out = core::mcp::call_tool(*f.endpoint, f.stream, name, args);
    if (!out.ok) state.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out.text.size());
  }
  // Size of the warming call's reply, to read the time against.
  state.counters["reply_bytes"] = static_cast<double>(first.text.size());
}

void BM_ArchitectureOverview(benchmark::State& state) { tool(state, "architecture", nlohmann::json::object()); }
void BM_ArchitectureOneModule(benchmark::State& state) { tool(state, "architecture", {{"module", "c9"}}); }
void BM_ArchitectureFindingsAll(benchmark::State& state) { tool(state, "architecture", {{"findings", "all"}}); }
void BM_ArchitectureType(benchmark::State& state) { tool(state, "architecture_type", {{"type", "C20F0T0"}}); }
// The trait sits in the lowest crate and its six implementors are held, field by field, by structs
// up to crate 39.
void BM_ArchitectureTypeTransitive(benchmark::State& state) {
  tool(state, "architecture_type", {{"type", "C0F0T99Api"}, {"transitive", true}});
}
// Ignoring case, this part occurs in the six structs and the trait of file 1 in each crate: 280
// names in the first commit, 290 with the added structs.
void BM_ArchitectureFind(benchmark::State& state) { tool(state, "architecture_find", {{"name", "f1t"}}); }
void BM_ArchitectureFindClosest(benchmark::State& state) {
  tool(state, "architecture_find", {{"name", "C1F1T1" + std::string(64, 'q')}});
}

// The baseline: the two readings the overview takes, from the same caches.
void BM_WarmViewAndFindings(benchmark::State& state) {
  // Both readings are taken once before the loop, so the loop measures warm caches.
  auto& f = fixture();
  (void)architecture::view(f.subject());
  (void)architecture::findings(f.subject());
  for (auto _ : state) {
    auto v = architecture::view(f.subject());
    auto c = architecture::findings(f.subject());
    if (!v || !c) state.SkipWithError("the readings failed");
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(c);
  }
}

// The tool alone on the states the handler reads, without the scope and
// the readings.
void direct(benchmark::State& state, const std::string& name, const nlohmann::json& args) {
  auto& f = fixture();
  auto view = architecture::view(f.subject());
  auto code = architecture::code_states(f.subject());
  if (!view || !code) {
    state.SkipWithError("the readings failed");
    return;
  }
  // View and code states are read once and stay alive through the loop, leaving just the tool call
  // in the timing.
  const core::arch_tools::ToolStates states{code->before, *code->before_code, code->after, *code->after_code};
  for (auto _ : state) {
    auto out = core::arch_tools::call(name, *view, states, args);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
// These use the same arguments as their counterparts through the handler; keep them equal, or the
// difference no longer shows the handler's share.
void BM_TypeToolAlone(benchmark::State& state) { direct(state, "architecture_type", {{"type", "C20F0T0"}}); }
void BM_FindToolAlone(benchmark::State& state) { direct(state, "architecture_find", {{"name", "f1t"}}); }
void BM_FindClosestToolAlone(benchmark::State& state) {
  direct(state, "architecture_find", {{"name", "C1F1T1" + std::string(64, 'q')}});
}

// The baseline of the type and find tools: the readings their handler
// takes, from the same caches.
void BM_WarmViewAndCodeStates(benchmark::State& state) {
  auto& f = fixture();
  (void)architecture::view(f.subject());
  (void)architecture::code_states(f.subject());
  for (auto _ : state) {
    auto v = architecture::view(f.subject());
    auto c = architecture::code_states(f.subject());
    if (!v || !c) state.SkipWithError("the readings failed");
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(c);
  }
}

// Wall-clock time also counts work done off the benchmark's own thread, which its CPU time would
// miss. Each baseline is registered near the tools it is compared with.
BENCHMARK(BM_ArchitectureOverview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureOneModule)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureFindingsAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WarmViewAndFindings)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureType)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureTypeTransitive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureFind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ArchitectureFindClosest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TypeToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FindClosestToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WarmViewAndCodeStates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
