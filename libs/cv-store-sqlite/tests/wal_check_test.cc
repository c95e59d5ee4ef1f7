/*
 * Builds a SQLite database whose commits sit in its write-ahead log, damages the log's bytes and
 * tests what check_write_ahead_log reports. The fixture writes a live database and copies it
 * together with its log; the tests then alter only the copy's log. The check has to run before
 * rows(), because an ordinary SQLite open recovers what it can from the log and removes the log on
 * close.
 */
#include "cv/store/wal_check.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using cv::store::check_write_ahead_log;

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A store-like file whose 40 commits all still sit in its log: the files
// are copied while the connection that wrote them is open.
class WalCheck : public ::testing::Test {
 protected:
  cv::store::testing::TempDir tmp;
  fs::path live = tmp.file("live.sqlite3"), copy = tmp.file("corvane.sqlite3");
  fs::path wal = tmp.file("corvane.sqlite3-wal");
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE e(n INTEGER, body BLOB)");
    for (int i = 0; i < 40; ++i) exec(db, "INSERT INTO e VALUES (" + std::to_string(i) + ", randomblob(3000))");
    // Both copies come before the close: closing the last connection would checkpoint the log into
    // the main file and delete it.
    fs::copy_file(live, copy);
    fs::copy_file(live.string() + "-wal", wal);
    sqlite3_close(db);
  }
  int rows() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM e", -1, &st, nullptr);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
};

TEST_F(WalCheck, AFlippedByteMidLogIsToldAndTheLogKept) {
  EXPECT_FALSE(check_write_ahead_log(copy));
  std::string bytes = slurp(wal);
  // A flip half way in makes one frame invalid while frames written later still follow it, which
  // sets this case apart from a log with a bad end.
  bytes[bytes.size() / 2] ^= 0x20;
  spit(wal, bytes);
  auto damage = check_write_ahead_log(copy);
  ASSERT_TRUE(damage);
  EXPECT_GT(damage->good_frames, 0u);
  EXPECT_EQ(damage->text(), "the store's write-ahead log is damaged after frame " +
                                std::to_string(damage->good_frames) + ": the events written after it were lost");
  EXPECT_EQ(damage->kept, fs::path(wal.string() + ".damaged"));
  EXPECT_EQ(slurp(damage->kept), bytes);
  // The log itself stays in place, so a second check finds the same damage; the first kept copy is
  // not overwritten and the new one gets a numbered suffix.
  EXPECT_EQ(check_write_ahead_log(copy)->kept, fs::path(wal.string() + ".damaged.1"));
  // What the check guards against: SQLite opens it quietly with rows missing.
  EXPECT_LT(rows(), 40);
}

TEST_F(WalCheck, ALogThatEndsAtItsBadFrameIsNoDamage) {
  std::string bytes = slurp(wal);
  std::string torn = bytes.substr(0, bytes.size() - 100);
  spit(wal, torn);
  EXPECT_FALSE(check_write_ahead_log(copy));
  std::string last_flipped = bytes;
  last_flipped[bytes.size() - 10] ^= 0x01;
  spit(wal, last_flipped);
  EXPECT_FALSE(check_write_ahead_log(copy));
  // The bad last frame costs only the commit of the 40th insert, so 40 - 1 = 39 rows remain.
  EXPECT_EQ(rows(), 39);
  EXPECT_FALSE(fs::exists(wal));  // checkpointed away by that open
  EXPECT_FALSE(check_write_ahead_log(copy));
}

}  // namespace
