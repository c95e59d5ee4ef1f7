// The benchmark data set: a store of 1,000,000 events in 1,000 streams with
// text payloads and a filled full-text index, generated once into a file in
// the temporary folder and reused by later runs.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace cv::store::bench {

inline constexpr int kEventsPerStream = 1000;
// 1000 streams, or CV_BENCH_STREAMS for a quick trial run.
int stream_count();

// Pseudo-words with a Zipf-like frequency, so that the index sees a
// realistic vocabulary.
class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed);
  std::string sentence(int words);
  const std::string& word(std::size_t rank) const { return words_[rank]; }

 private:
  std::mt19937 gen_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// The path of the generated store; generates it when it is missing or
// incomplete (several minutes for the full size). Progress goes to stderr.
std::string dataset_path();

// The bare work that loading the store cannot avoid, on one thread: every row
// of the load's query read, what is compressed decompressed, headers and
// payloads hashed. Gives the number of rows.
std::size_t bare_select_and_hash(sqlite3* db);

// The same bare work spread as the load spreads it: one statement per
// stream, streams handed out in turn to as many threads as the process may
// run on, each reading on a connection of its own to `path`. Separates what
// reading in parallel costs from what the load's own code adds.
std::size_t bare_select_and_hash_parallel(const std::string& path);

// Peak resident memory since the last reset, in bytes (Linux VmHWM), and
// the resident memory now (VmRSS).
void reset_peak_memory();
std::uint64_t peak_memory_bytes();
std::uint64_t resident_memory_bytes();
// Bytes of the heap in use now, mapped blocks included (mallinfo2).
std::uint64_t heap_in_use_bytes();

}  // namespace cv::store::bench
