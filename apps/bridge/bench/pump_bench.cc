// The pump against its bare baseline in the same run: 1,000,000 agent lines
// of 200 bytes (JSON messages) reaching the editor's pipe through the pump
// (each line read as JSON and shown to an observer), and the same lines
// through `cat` over the same kind of pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "cv/platform/process.h"
#include "pump.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLines = 1000000;

const fs::path& lines_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("cv-pump-bench-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream out(p, std::ios::binary);
    const std::string head = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"t":")";
    const std::string tail = "\"}}}\n";
    const std::string line = head + std::string(200 - head.size() - tail.size(), 'x') + tail;
    for (std::size_t i = 0; i < kLines; ++i) out << line;
    return p;
  }();
  return path;
}

struct Quiet final : cv::core::relay::RelayObserver {
  std::optional<nlohmann::json> from_client(const nlohmann::json&) override { return std::nullopt; }
  void from_agent(const nlohmann::json& m) override { benchmark::DoNotOptimize(m.is_object()); }
};

// Reads the pipe to its end on a thread of its own; the bytes read.
std::thread drain(int fd, std::size_t& total) {
  return std::thread([fd, &total] {
    static char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
    ::close(fd);
  });
}

void BM_Cat(benchmark::State& state) {
  const auto& file = lines_file();
  for (auto _ : state) {
    cv::platform::SpawnOptions o;
    o.argv = {"cat", file.string()};
    auto child = cv::platform::spawn(o);
    if (!child) state.SkipWithError("cat");
    std::size_t total = 0;
    auto t = drain(child->take_stdout(), total);
    t.join();
    child->wait();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * static_cast<int64_t>(kLines));
}

void BM_Pump(benchmark::State& state) {
  const auto& file = lines_file();
  Quiet observer;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    auto t = drain(out[0], total);
    auto code = cv::bridge::run(cv::agent::AgentCommand{"cat", {file.string()}, {}, ""}, observer, none, out[1]);
    ::close(out[1]);
    t.join();
    if (!code || total != 200 * kLines) state.SkipWithError("pump");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200 * static_cast<int64_t>(kLines));
}

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove(lines_file(), ec);
  return 0;
}
