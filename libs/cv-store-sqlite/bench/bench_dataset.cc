/*
 * Builds a SQLite store of synthetic event streams for benchmarks, and provides bare baselines and
 * memory readings to measure against. A finished data set is reused when its stored marker matches
 * the configured size; otherwise the file is deleted and generated again. The baselines read every
 * event with its payload and hash both, on one thread or spread by stream over several, without
 * going through the store's own load.
 */
#include "bench_dataset.h"

#include <blake3.h>
#include <malloc.h>
#include <sched.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cv/log/stream.h"
#include "cv/store/store.h"

namespace cv::store::bench {
namespace {

// Written after the last stream, so a file from an interrupted run lacks it and is generated again
// instead of being reused.
constexpr const char* kCompleteKey = "bench:complete";
constexpr std::size_t kVocabulary = 5000;

// Finds the line by its name and colon, skips the blanks before the number and stops at the unit:
// "VmRSS: 2048 kB" gives 2097152. A field that is absent gives 0.
std::uint64_t status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;  // kB
  }
  return 0;
}

// With 1000 streams this is "v1 1000x1000". The events per stream are written out here and in the
// file name, not taken from kEventsPerStream, so a change to that constant must be made in both,
// or an old file would still match. A change to the generated content needs a new version prefix
// for the same reason.
std::string complete_value() { return "v1 " + std::to_string(stream_count()) + "x1000"; }

void generate(const std::string& path) {
  std::filesystem::remove(path);
  // SQLite's side files go with the database, since a leftover log does not belong to the new
  // file.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  auto conn = Connection::open(path);
  auto opened = Store::open(std::move(conn).value());
  if (!opened.ok()) {
    std::fprintf(stderr, "bench: cannot open %s: %s\n", path.c_str(), opened.error().text().c_str());
    std::exit(1);
  }
  Store store = std::move(opened).value();
  // The fixed seed repeats the same texts on every run, while the stream ids are new each time.
  TextMaker text(7);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t now_ms = 1'700'000'000'000;
  const int streams = stream_count();
  for (int s = 0; s < streams; ++s) {
    const model::StreamId stream_id = model::StreamId::new_v7();
    log::Stream stream(stream_id);
    std::vector<SearchRow> rows;
    rows.reserve(kEventsPerStream);
    // One transaction covers a whole stream, which spares a commit per event. The search rows are
    // collected meanwhile and indexed only after that commit.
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
      // This moves the event and its bytes away, so the insert and the search row, which read
      // them, have to come first.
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

// Makes words of one to four syllables and gives each the weight 1/rank, so a few words are very
// common and most are rare, as in natural text. The running totals begin 1, 1.5, 1.83.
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
    // The first running total not below x names the word, so x = 1.2 falls to the second word,
    // whose share runs from 1 to 1.5.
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
  // A file that cannot be opened, or whose marker is absent or different, falls through to
  // generate, which deletes it.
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

// Unset, non-numeric, zero and negative settings all end as 1000, because atoi gives 0 for text
// without a number.
int stream_count() {
  const char* env = std::getenv("CV_BENCH_STREAMS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1000;
}

namespace {

// Hashes the header and the (decompressed) payload of every row `stmt`
// gives; the first hash byte of each goes into `sink`.
std::size_t hash_rows(sqlite3_stmt* stmt, ZSTD_DCtx* dctx, std::vector<std::uint8_t>& plain, std::uint8_t& sink) {
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    std::uint8_t out[32];
    blake3_hasher h;
    blake3_hasher_init(&h);
    // Columns are read by position: 2 is the header, 3 the codec, 4 the payload. Both queries that
    // feed this function must keep that order.
    blake3_hasher_update(&h, sqlite3_column_blob(stmt, 2), static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
    blake3_hasher_finalize(&h, out, 32);
    sink ^= out[0];
    const void* data = sqlite3_column_blob(stmt, 4);
    std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4));
    // Codec 1 marks a zstd frame. An event without a payload row has NULL here from the left join,
    // which reads as 0, so nothing is decompressed and the size is 0.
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
  return rows;
}

// Read back through a volatile, so the compiler cannot drop the hashing.
std::size_t keep(std::size_t rows, std::uint8_t sink) {
  static volatile std::uint8_t kept;
  kept = sink;
  // The mask makes the added term zero, so the row count comes back unchanged.
  return rows + (kept & 0u);
}

}  // namespace

std::size_t bare_select_and_hash(sqlite3* db) {
  std::vector<std::uint8_t> plain;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT e.stream, e.id, e.header, p.codec, p.data\n"
                     "             FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash\n"
                     "             ORDER BY e.stream, e.device, e.device_seq",
                     -1, &stmt, nullptr);
  std::uint8_t sink = 0;
  const std::size_t rows = hash_rows(stmt, dctx, plain, sink);
  sqlite3_finalize(stmt);
  ZSTD_freeDCtx(dctx);
  return keep(rows, sink);
}

std::size_t bare_select_and_hash_parallel(const std::string& path) {
  // The stream keys, found as the load finds them: one index seek each.
  std::vector<std::vector<std::uint8_t>> keys;
  {
    auto conn = Connection::open(path);
    if (!conn.ok()) return 0;
    sqlite3* db = conn->handle();
    sqlite3_stmt* first = nullptr;
    sqlite3_stmt* next = nullptr;
    sqlite3_prepare_v2(db, "SELECT stream FROM events ORDER BY stream LIMIT 1", -1, &first, nullptr);
    sqlite3_prepare_v2(db, "SELECT stream FROM events WHERE stream > ?1 ORDER BY stream LIMIT 1", -1, &next,
                       nullptr);
    // The first statement runs once, then the second seeks the next larger key until none is left.
    // Each key is copied before the reset, because the column's memory does not outlast it.
    for (sqlite3_stmt* at = first; sqlite3_step(at) == SQLITE_ROW; at = next) {
      const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(at, 0));
      keys.emplace_back(b, b + sqlite3_column_bytes(at, 0));
      sqlite3_reset(at);
      sqlite3_bind_blob(next, 1, keys.back().data(), static_cast<int>(keys.back().size()), SQLITE_STATIC);
    }
    sqlite3_finalize(first);
    sqlite3_finalize(next);
  }

  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  // There are never more threads than streams. An empty table gives zero, and the calling thread
  // then finds no key to take.
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), keys.size());
  std::atomic<std::size_t> next_key{0}, rows{0};
  std::atomic<std::uint8_t> sink{0};
  // Connections as the load opens its readers'.
  auto work = [&] {
    // Each thread has its own connection, statement and decompression context, so the threads
    // share only the key list and the atomics.
    auto conn = Connection::open(path);
    if (!conn.ok()) return;
    sqlite3* db = conn->handle();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT e.stream, e.id, e.header, p.codec, p.data\n"
                       "             FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash\n"
                       "             WHERE e.stream = ?1 ORDER BY e.device, e.device_seq",
                       -1, &stmt, nullptr);
    std::vector<std::uint8_t> plain;
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::uint8_t mine = 0;
    std::size_t n = 0;
    // The shared counter hands out each stream once, so a thread that drew short streams simply
    // takes more of them.
    for (std::size_t i; (i = next_key.fetch_add(1)) < keys.size();) {
      sqlite3_bind_blob(stmt, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
      n += hash_rows(stmt, dctx, plain, mine);
      // SQLite refuses a new binding on a statement that was stepped and not reset.
      sqlite3_reset(stmt);
    }
    ZSTD_freeDCtx(dctx);
    sqlite3_finalize(stmt);
    rows += n;
    sink ^= mine;
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread works too: eight threads mean seven helpers.
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  return keep(rows.load(), sink.load());
}

// Writing 5 to this file makes Linux lower the peak to the current resident size, so a later peak
// reading covers only what came after.
void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::uint64_t peak_memory_bytes() { return status_field("VmHWM"); }
std::uint64_t resident_memory_bytes() { return status_field("VmRSS"); }
// Blocks large enough to be mapped on their own count too: a stream's
// chain of events, or its payloads, may sit in one.
std::uint64_t heap_in_use_bytes() {
  // Memory that was freed but is still held by the allocator is not counted, so this can fall
  // while the resident size stays.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace cv::store::bench
