/*
 * Tests the background checkpointer against real store files in a temporary folder. One test
 * attaches a working checkpointer, writes through the store and watches the main file grow, then
 * times the store's destruction; the other attaches none and expects the store to work with its
 * usual settings.
 */
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store_fixture.h"

namespace cv::store {
namespace {

using testing::TempDir;
using testing::must_open;

// Gives the first column of the first row, or -1 when the statement yields no row.
std::int64_t pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  std::int64_t v = -1;
  if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return v;
}

// On failure this gives the largest uintmax_t instead of throwing.
std::uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec);
}

TEST(Checkpointer, CopiesTheLogIntoTheFileAndStopsAtOnce) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  // Held by pointer so that the test can destroy the store, and time it, before its scope ends.
  auto store = std::make_unique<Store>(must_open(path));
  ASSERT_TRUE(store->attach_checkpointer(Store::spawn_checkpointer(path)).ok());
  ASSERT_TRUE(store->has_checkpointer());
  EXPECT_EQ(pragma(store->raw_connection(), "PRAGMA wal_autocheckpoint"), 10000);

  // Writes stay in the log (the main connection no longer checkpoints
  // below 10000 pages) until the thread copies them over.
  const std::uintmax_t before = file_size(path);
  // 200 values of 4000 bytes make 800,000 bytes; the growth waited for is half that, so the whole
  // log need not be copied yet.
  const std::string value(4000, 'v');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store->meta_set("k" + std::to_string(i), value).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (file_size(path) < before + 400000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait also ends at its five-second deadline, so this check decides the outcome.
  EXPECT_GE(file_size(path), before + 400000);

  const auto start = std::chrono::steady_clock::now();
  store.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Checkpointer, UnopenablePathGivesNoneAndTheStoreKeepsWorking) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  Store store = must_open(path);
  auto none = Store::spawn_checkpointer(dir.file("missing-folder/s.sqlite3"));
  EXPECT_FALSE(none.has_value());
  ASSERT_TRUE(store.attach_checkpointer(std::move(none)).ok());
  EXPECT_FALSE(store.has_checkpointer());
  // SQLite's default of 1000 pages still holds, so the connection goes on checkpointing by itself.
  EXPECT_EQ(pragma(store.raw_connection(), "PRAGMA wal_autocheckpoint"), 1000);
  EXPECT_TRUE(store.meta_set("k", "v").ok());
}

}  // namespace
}  // namespace cv::store
