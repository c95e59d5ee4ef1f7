// The write-ahead log's damage check, run on the store file before it is
// opened. SQLite replays its log only up to the first frame whose checksum
// fails, silently: events committed after a damaged frame would vanish with
// nothing said. This reads the log's header and frames (SQLite's documented
// format) and tells when frames of the log's current generation follow the
// first bad one. Called once at start-up, before the store's connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace cv::store {

struct WalDamage {
  std::uint64_t good_frames = 0;        // frames before the first bad one
  std::filesystem::path kept;           // the copy of the damaged log; empty if none could be made
  // "the store's write-ahead log is damaged after frame {n}: the events
  // written after it were lost"
  std::string text() const;
};

// Reads `<store>-wal` when there is one. A log that ends at its first bad
// frame (a write torn by a crash) is not damage. On damage, copies the log
// beside the store as `<store>-wal.damaged` (".1", ".2", ... when taken)
// before SQLite can overwrite it.
std::optional<WalDamage> check_write_ahead_log(const std::filesystem::path& store);

}  // namespace cv::store
