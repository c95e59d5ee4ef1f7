// The architecture readings cache: architecture-readings.sqlite in the data
// folder, keeping the facts of each source blob and the coverage measured
// for file contents between runs. A cache in the strict sense: every failure
// is swallowed and the caller computes what it did not find. One process-wide
// connection behind one lock; every call is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/arch/facts/coverage.h"
#include "cv/model/bytes.h"

namespace cv::core::readings {

// The version of the readers, analysers, `Facts` form and normalisation the
// stored facts were made with. Bump it with any change to them: a cache of
// another version is emptied of its facts at the next start.
inline constexpr const char* kReadersVersion = "5f8378285a00198b";
// A file past this size is emptied of its facts at the next start.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;
inline constexpr const char* kFileName = "architecture-readings.sqlite";

struct MeasuredFile {
  std::string blob_key;  // project key, " ", blob id
  std::string path_key;  // project key, " ", repository path
  std::int64_t at = 0;   // the report's modification time, ms since 1970
  arch::FileCoverage coverage;
};

struct MeasuredRow {
  std::string path_key;
  std::int64_t at = 0;
  arch::FileCoverage coverage;
};

struct Measured {
  std::map<std::string, MeasuredRow> by_blob;          // blob key -> its row
  std::map<std::string, std::string> newest_by_path;  // path key -> blob key
};

struct OpenOptions {
  // The size of the database file; tests stand in for huge files.
  std::function<std::uint64_t(const std::string& path)> file_size;
};

// Opens or creates the cache file and fills the slot; nothing, or the text
// of what failed (the slot then stays as it was). When the stored facts
// are due to be emptied (another readers version, no version, a file past
// 2 GiB), that reset runs on the "readings-reset" thread, which fills the
// slot when done, so that a long VACUUM never holds up the start.
std::optional<std::string> open(const std::string& path, const OpenOptions& options = {});
bool is_open();
// Waits for a reset that `open` started (tests; a later `open` waits too).
void wait_for_reset();
// Empties the slot, closing the connection.
void close();

// The stored values of the blob ids that have a row, in the order asked.
std::vector<std::pair<std::string, model::Bytes>> get_facts(const std::vector<std::string>& blobs);
void put_facts(const std::vector<std::pair<std::string, model::Bytes>>& pairs);

// Runs `store` (which ends in `put_facts`) on the "readings-store" thread,
// once the store before it has ended, so that a reading answers without
// waiting for its facts to be written. `get_facts`, `open`, `close` and the
// end of the process wait for it: a later reading, or one after a restart,
// finds what it stores. On the caller's thread when no thread can start.
void store_aside(std::function<void()> store);
// Waits for the store running aside, if any.
void wait_for_stores();
// The same for at most `limit`, as a program that is asked to stop does;
// false when the store still runs then (what it has not committed is lost,
// the cache file stays sound).
bool finish_stores(std::chrono::milliseconds limit);

void put_measured(const std::vector<MeasuredFile>& rows);
Measured get_measured(const std::vector<std::string>& blob_keys,
                      const std::vector<std::string>& path_keys);

}  // namespace cv::core::readings
