#include "bench_dataset.h"

#include <blake3.h>
#include <malloc.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cv/log/stream.h"
#include "cv/store/store.h"

namespace cv::store::bench {
namespace {

constexpr const char* kCompleteKey = "bench:complete";
constexpr std::size_t kVocabulary = 5000;

std::uint64_t status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;  // kB
  }
  return 0;
}

std::string complete_value() { return "v1 " + std::to_string(stream_count()) + "x1000"; }

void generate(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  auto conn = Connection::open(path);
  auto opened = Store::open(std::move(conn).value());
  if (!opened.ok()) {
    std::fprintf(stderr, "bench: cannot open %s: %s\n", path.c_str(), opened.error().text().c_str());
    std::exit(1);
  }
  Store store = std::move(opened).value();
  TextMaker text(7);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t now_ms = 1'700'000'000'000;
  const int streams = stream_count();
  for (int s = 0; s < streams; ++s) {
    const model::StreamId stream_id = model::StreamId::new_v7();
    log::Stream stream(stream_id);
    std::vector<SearchRow> rows;
    rows.reserve(kEventsPerStream);
    auto txn = store.begin();
    for (int i = 0; i < kEventsPerStream; ++i) {
      std::string body = text.sentence(25 + (i % 40));
      model::Bytes payload(body.begin(), body.end());
      const model::Kind kind = i % 3 == 0 ? model::Kind(model::KnownKind::Prompt) : model::KnownKind::AgentMessage;
      auto sealed = stream.next_header(store.device(), {std::move(payload), kind, "bench", model::TxnId{}, now_ms++});
      auto& [event, bytes] = *sealed;
      if (!store.insert_event(*txn, event, bytes).ok()) std::exit(1);
      rows.push_back({std::string(kind.name()), std::move(body), stream_id, event.id(), event.header().hlc.wall_ms,
                      event.header().payload_hash});
      if (!stream.append(std::move(event), std::move(bytes)).ok()) std::exit(1);
    }
    if (!txn->commit().ok()) std::exit(1);
    if (!store.index_events(rows).ok()) std::exit(1);
    if ((s + 1) % 50 == 0) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "bench: generated %d of %d streams (%.0f s)\n", s + 1, streams, secs);
    }
  }
  (void)store.meta_set(kCompleteKey, complete_value());
}

}  // namespace

TextMaker::TextMaker(std::uint32_t seed) : gen_(seed) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "der", "bin",
                                     "con", "fig", "ser", "ver", "ap", "pend", "sto", "re", "log", "mat"};
  std::uniform_int_distribution<int> syllable(0, 19), length(1, 4);
  double total = 0;
  for (std::size_t rank = 0; rank < kVocabulary; ++rank) {
    std::string w;
    do {
      w.clear();
      const int n = length(gen_);
      for (int i = 0; i < n; ++i) w += kSyllables[syllable(gen_)];
    } while (w.empty());
    words_.push_back(w);
    total += 1.0 / static_cast<double>(rank + 1);
    cumulative_.push_back(total);
  }
}

std::string TextMaker::sentence(int words) {
  std::uniform_real_distribution<double> pick(0, cumulative_.back());
  std::string out;
  for (int i = 0; i < words; ++i) {
    const double x = pick(gen_);
    const auto rank = static_cast<std::size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), x) -
                                               cumulative_.begin());
    if (!out.empty()) out += i % 11 == 0 ? ". " : " ";
    out += words_[std::min(rank, words_.size() - 1)];
  }
  return out;
}

std::string dataset_path() {
  const char* dir = std::getenv("CV_BENCH_DIR");
  const std::filesystem::path folder = dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  const std::string path =
      (folder / ("cv-store-bench-" + std::to_string(stream_count()) + "x1000.sqlite3")).string();
  if (std::filesystem::exists(path)) {
    auto conn = Connection::open(path);
    if (conn.ok()) {
      auto store = Store::open(std::move(conn).value());
      if (store.ok()) {
        auto done = store->meta_get(kCompleteKey);
        if (done.ok() && *done == std::optional<std::string>(complete_value())) return path;
      }
    }
  }
  std::fprintf(stderr, "bench: generating %s\n", path.c_str());
  generate(path);
  return path;
}

int stream_count() {
  const char* env = std::getenv("CV_BENCH_STREAMS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1000;
}

std::size_t bare_select_and_hash(sqlite3* db) {
  std::vector<std::uint8_t> plain;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT e.stream, e.id, e.header, p.codec, p.data\n"
                     "             FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash\n"
                     "             ORDER BY e.stream, e.device, e.device_seq",
                     -1, &stmt, nullptr);
  std::size_t rows = 0;
  std::uint8_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    std::uint8_t out[32];
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, sqlite3_column_blob(stmt, 2), static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
    blake3_hasher_finalize(&h, out, 32);
    sink ^= out[0];
    const void* data = sqlite3_column_blob(stmt, 4);
    std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4));
    if (sqlite3_column_int64(stmt, 3) == 1) {
      plain.resize(ZSTD_getFrameContentSize(data, size));
      size = ZSTD_decompressDCtx(dctx, plain.data(), plain.size(), data, size);
      data = plain.data();
    }
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, data, size);
    blake3_hasher_finalize(&h, out, 32);
    sink ^= out[0];
  }
  sqlite3_finalize(stmt);
  ZSTD_freeDCtx(dctx);
  // Read back through a volatile, so the compiler cannot drop the hashing.
  static volatile std::uint8_t kept;
  kept = sink;
  return rows + (kept & 0u);
}

void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::uint64_t peak_memory_bytes() { return status_field("VmHWM"); }
std::uint64_t heap_in_use_bytes() { return mallinfo2().uordblks; }

}  // namespace cv::store::bench
