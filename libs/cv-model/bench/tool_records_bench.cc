// Encoding and decoding a typical ToolResult with a 16 KiB output, beside a
// bare baseline (copying the output text) in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "cv/model/tool_records.h"

namespace {

using namespace cv::model;

ToolResult sample() {
  ToolResult r;
  r.turn_id = "0193a2b4-1c2d-7e3f-8a4b-5c6d7e8f9a0b";
  r.call_id = "toolu_01ABCDEFGHIJKLMNOPQRSTUV";
  r.status = "completed";
  std::string out;
  while (out.size() < kMaxToolTextBytes) out += "src/main.cc:42: warning: unused variable 'x'\n";
  r.set_output(out);
  r.title = "Run the tests";
  r.tool_kind = "execute";
  r.input = R"({"command":"ctest -j8 --output-on-failure","timeout":600000})";
  r.diffs = {{"src/main.cc", "int x = 1;\n", "int y = 2;\n"}};
  r.tool_name = "Bash";
  return r;
}

void BM_ToolResultEncode(benchmark::State& state) {
  const ToolResult r = sample();
  for (auto _ : state) benchmark::DoNotOptimize(event::encode_payload(r));
  state.SetItemsProcessed(state.iterations());
}

void BM_ToolResultDecode(benchmark::State& state) {
  const Bytes bytes = event::encode_payload(sample());
  for (auto _ : state) {
    auto r = event::decode_payload<ToolResult>(bytes);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetItemsProcessed(state.iterations());
}

// Baseline: copying the 16 KiB output once into a fresh buffer behind a
// short prefix, as an encoding holds it; both directions must do this much.
// (The prefix also keeps the copy clear of the slow path that rep movsb takes
// when source and target share their offset within a page.)
void BM_ToolResultOutputCopy(benchmark::State& state) {
  const std::string output = *sample().output;
  for (auto _ : state) {
    Bytes copy;
    copy.reserve(output.size() + 128);
    copy.resize(100);
    copy.insert(copy.end(), reinterpret_cast<const std::uint8_t*>(output.data()),
                reinterpret_cast<const std::uint8_t*>(output.data()) + output.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ToolResultEncode);
BENCHMARK(BM_ToolResultDecode);
BENCHMARK(BM_ToolResultOutputCopy);

}  // namespace

BENCHMARK_MAIN();
