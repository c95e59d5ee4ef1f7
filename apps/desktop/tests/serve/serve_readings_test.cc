// The architecture readings cache as the real program leaves it: opened at
// the start in the data folder, in write-ahead-log mode, with one version row.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_READINGS
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

std::string one_value(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, sql, [](void* o, int, char** v, char**) {
      *static_cast<std::string*>(o) = v[0] ? v[0] : "null";
      return 0;
    }, &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

TEST(ServeReadings, TheProgramOpensTheCacheInItsDataFolder) {
  TempDir tmp;
  ProgramPage served(tmp.path() / "data");
  ASSERT_TRUE(served.ok()) << served.program.stderr_text();
  const fs::path file = tmp.path() / "data" / "architecture-readings.sqlite";
  // The first start's reset runs on its own thread; give it a moment.
  std::string rows;
  for (int i = 0; i < 100 && rows != "1"; ++i) {
    rows = one_value(file, "SELECT count(*) FROM readers");
    if (rows != "1") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rows, "1");
  EXPECT_EQ(one_value(file, "SELECT version FROM readers"), "b38b4fde21cb8452");
  EXPECT_EQ(one_value(file, "PRAGMA journal_mode"), "wal");
}

}  // namespace
#endif
