// agent_registry from the day's cache: the registry of 500 agents saved in
// acp-registry.json read, checked and turned into the listing, with the
// added agents and what each needs here. The baseline is parsing the same
// cache text as plain JSON.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cv/agent/catalog/commands.h"
#include "cv/agent/catalog/fetch.h"
#include "cv/agent/catalog/registry_doc.h"
#include "cv/agent/launch.h"

namespace {

namespace fs = std::filesystem;
namespace cat = cv::agent::catalog;

// Both the stamp in the saved copy and the base of the time given to registry_view, so the cache
// is 1000 ms old in every run, whatever the real clock says.
constexpr std::uint64_t kNow = 1'900'000'000'000;
constexpr const char* kUrl = "http://127.0.0.1:9/registry.json";

// Owns a temporary folder with the saved registry, plus the same text in memory. Each benchmark
// builds one before its loop, so this setup is not timed.
struct SavedFolder {
  fs::path dir;
  std::string text;
  SavedFolder() {
    // mkdtemp replaces the X's in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "cv-registry-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    nlohmann::json agents = nlohmann::json::array();
    const std::string platform = cv::agent::registry::platform();
    for (int i = 0; i < 500; ++i) {
      std::string id = "agent-" + std::to_string(i);
      // The remainder picks the launch kind: agent-3 is a binary, agent-4 npx, agent-5 uvx; over
      // 500 agents that gives 167, 167 and 166.
      nlohmann::json dist = i % 3 == 0
                                ? nlohmann::json{{"binary", {{platform, {{"archive", "https://x.example/" + id + ".tar.gz"}, {"cmd", "./agent"}, {"sha256", std::string(64, 'a')}}}}}}
                                : i % 3 == 1 ? nlohmann::json{{"npx", {{"package", id + "@1.0.0"}}}}
                                             : nlohmann::json{{"uvx", {{"package", id + "==1.0.0"}}}};
      agents.push_back({{"id", id}, {"name", "Agent " + std::to_string(i)}, {"version", "1.0.0"},
                        {"description", "An agent that speaks ACP, number " + std::to_string(i)},
                        {"authors", {"Maker " + std::to_string(i % 17)}}, {"license", "MIT"},
                        {"distribution", dist}});
    }
    auto registry = cv::agent::registry::parse(nlohmann::json{{"version", "1"}, {"agents", agents}}.dump());
    if (!registry) std::abort();
    text = cat::write_saved({kUrl, kNow, std::move(*registry)});
    // The unnamed stream closes at the end of this statement, so the text is flushed before a
    // benchmark reads the file.
    std::ofstream(dir / cat::kRegistryCacheFile, std::ios::binary) << text;
    ::setenv("CORVANE_ACP_REGISTRY", kUrl, 1);
  }
  ~SavedFolder() {
    // With an error code, remove_all reports a file system failure here instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_RegistryFromTheDaysCache500(benchmark::State& state) {
  SavedFolder f;
  for (auto _ : state) {
    auto listing = cat::registry_view(f.dir, false, kNow + 1000);
    // Without this check, a listing from another source or with agents dropped would be timed as
    // if it were the cached one.
    if (listing.source != "saved" || listing.agents.size() != 500) state.SkipWithError("the cache was not used");
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_RegistryFromTheDaysCache500)->Unit(benchmark::kMillisecond);

void BM_BareParseOfTheCache500(benchmark::State& state) {
  SavedFolder f;
  // Parses from memory, so the baseline includes no file reading.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.text));
}
BENCHMARK(BM_BareParseOfTheCache500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
