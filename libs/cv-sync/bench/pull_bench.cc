// Reading a 2000-event pull reply into its records, against a bare
// nlohmann-json parse of the same text in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "cv/model/wire.h"
#include "cv/sync/wire/events.h"

namespace {

// The 180 and 600 bytes become 240 and 800 base64 characters, so with keys and digits an event
// takes about 1.1 KB and the whole text about 2.2 MB.
std::string pull_text() {
  std::string header = cv::model::base64_encode(cv::model::Bytes(180, std::uint8_t{0x5a}));
  std::string payload = cv::model::base64_encode(cv::model::Bytes(600, std::uint8_t{0x33}));
  std::string out = "{\"events\": [";
  for (int i = 0; i < 2000; ++i) {
    if (i) out += ", ";
    out += "{\"serverSeq\": " + std::to_string(i + 1) + ", \"header\": \"" + header + "\", \"payload\": \"" +
           payload + "\"}";
  }
  // The head equals the last serverSeq, since the loop numbers the events from 1 to 2000.
  out += "], \"head\": 2000}";
  return out;
}

void BM_PullResponseRead(benchmark::State& state) {
  // Built before the timed loop, so that only the reading is measured.
  std::string text = pull_text();
  for (auto _ : state) {
    auto r = cv::sync::wire::read_text<cv::sync::PullResponse>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PullResponseRead);

void BM_BareNlohmannParse(benchmark::State& state) {
  std::string text = pull_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  // Counting the same text per iteration as the other benchmark makes the two bytes-per-second
  // figures directly comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareNlohmannParse);

}  // namespace

BENCHMARK_MAIN();
