// Header encode, decode and event id, and BLAKE3 over 1 MiB, each beside a
// bare baseline (copying the same bytes) in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cv/model/header.h"

namespace {

using namespace cv::model;

Header sample() {
  Header h;
  h.stream = StreamId::new_v7();
  h.device = DeviceId::new_v7();
  h.txn = TxnId::new_v7();
  h.device_seq = 12345;
  // Event ids are BLAKE3 hashes, so a hash of any text has the right shape for a link; with it
  // set, the optional prev is part of what is measured.
  h.prev = EventId{blake3(as_bytes("prev")).bytes};
  h.hlc = {1765000000000ull, 3};
  h.author = "someone@example.com";
  h.kind = KnownKind::ToolResult;
  h.payload_hash = blake3(as_bytes("payload"));
  h.payload_len = 17000;
  return h;
}

void BM_HeaderEncode(benchmark::State& state) {
  const Header h = sample();
  for (auto _ : state) {
    Event e = Header::encode(h);
    // Consuming the id keeps the compiler from dropping the encode as unused.
    benchmark::DoNotOptimize(e.id());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HeaderDecode(benchmark::State& state) {
  // Encoded once before the loop, so the timing covers decoding and not the building of the
  // sample.
  const Bytes bytes = Header::encode(sample()).bytes();
  for (auto _ : state) {
    auto e = Header::decode(bytes);
    benchmark::DoNotOptimize(e.ok());
  }
  state.SetItemsProcessed(state.iterations());
}

// Hashing the encoded bytes is how an event id is made; timed alone, it can be set against the
// whole encode or decode.
void BM_HeaderId(benchmark::State& state) {
  const Bytes bytes = Header::encode(sample()).bytes();
  for (auto _ : state) benchmark::DoNotOptimize(blake3(bytes));
  state.SetItemsProcessed(state.iterations());
}

// Baseline: copying the header's bytes, the least any codec must do.
void BM_HeaderBytesCopy(benchmark::State& state) {
  const Bytes bytes = Header::encode(sample()).bytes();
  for (auto _ : state) {
    Bytes copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Blake3_1MiB(benchmark::State& state) {
  Bytes input(1 << 20);
  // BLAKE3 works on chunks of 1024 bytes. A period of 251 does not divide that, so neighbouring
  // chunks hold different bytes.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state) benchmark::DoNotOptimize(blake3(input));
  // Counting bytes and not items reports throughput, in the same unit as the memcpy baseline.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void BM_Memcpy_1MiB(benchmark::State& state) {
  // Both buffers are allocated and filled before the loop, which leaves the copy as the work being
  // timed.
  Bytes input(1 << 20, 7), out(1 << 20);
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

BENCHMARK(BM_HeaderEncode);
BENCHMARK(BM_HeaderDecode);
BENCHMARK(BM_HeaderId);
BENCHMARK(BM_HeaderBytesCopy);
BENCHMARK(BM_Blake3_1MiB);
BENCHMARK(BM_Memcpy_1MiB);

}  // namespace

BENCHMARK_MAIN();
