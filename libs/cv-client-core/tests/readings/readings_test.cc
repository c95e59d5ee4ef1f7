/*
 * Runs the readings cache, a SQLite file of facts by blob and of measured coverage by blob and
 * path, in a new temporary folder for each test. The tests store and fetch through free functions
 * that take no handle, so the open store is state shared by the process and has to be closed
 * before the next test opens its own. Closing and opening again within a test plays a restart of
 * the program. A separate SQLite connection looks at the file, and changes it, behind the cache's
 * back.
 */
#include "cv/core/readings/readings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace cv::core::readings {
namespace {

namespace fs = std::filesystem;

// SetUp only picks the paths and leaves opening to each test, because some first put something
// unusable in the file's place or pass their own options.
class ReadingsCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/cv-readings-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The data folder is not made here: open has to create it.
    file_ = (dir_ / "data" / kFileName).string();
  }
  void TearDown() override {
    // Runs before the folder is removed, and also after tests whose open failed, so close must
    // accept a store that is not open.
    close();
    fs::remove_all(dir_);
  }

  // Opens and waits for a reset the open started.
  void open_ready(const OpenOptions& options = {}) {
    ASSERT_EQ(open(file_, options), std::nullopt);
    wait_for_reset();
    ASSERT_TRUE(is_open());
  }

  // A second connection of the test's own, to look at the file.
  std::string query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file_.c_str(), &db);
    std::string out;
    // A lambda without captures converts to the C callback SQLite expects, so the result string
    // travels through the void pointer.
    sqlite3_exec(db, sql.c_str(), [](void* o, int n, char** v, char**) {
      auto& s = *static_cast<std::string*>(o);
      // Columns and rows are joined alike: two rows a and b give "a|b", and a NULL reads as
      // "null".
      for (int i = 0; i < n; ++i) s += (s.empty() ? "" : "|") + std::string(v[i] ? v[i] : "null");
      return 0;
    }, &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  fs::path dir_;
  std::string file_;
};

// The coverage is the same whatever the arguments, so a test can compare a fetched row with that
// of measured("", "", 0).
MeasuredFile measured(std::string blob, std::string path, std::int64_t at) {
  MeasuredFile m{std::move(blob), std::move(path), at, {}};
  m.coverage.lines = {{1, 2}};
  m.coverage.functions = {{1, 0.5}};
  return m;
}

TEST_F(ReadingsCache, NewFileGetsTheSchemaAndOneVersionRow) {
  open_ready();
  EXPECT_EQ(query("SELECT version FROM readers"), kReadersVersion);
  // WAL mode is recorded in the database file, which is why this second connection sees it.
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'measured_by_path'"),
            "measured_by_path");
  put_facts({{"b1", {1, 2, 3}}});
  close();
  // A second start keeps what it finds.
  open_ready();
  EXPECT_EQ(query("SELECT count(*) FROM readers"), "1");
  ASSERT_EQ(get_facts({"b1"}).size(), 1u);
}

// What a program that is asked to stop waits for: the store running aside,
// for at most the given time; one still running then is left, and the next
// wait finds it ended.
TEST_F(ReadingsCache, AStopWaitsForTheStoreAsideForAWhileAtMost) {
  open_ready();
  std::atomic<bool> release{false};
  store_aside([] {
    // The delay keeps the store running when finish_stores is called, so the row is found only if
    // the call really waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    put_facts({{"late", {7}}});
  });
  EXPECT_TRUE(finish_stores(std::chrono::seconds(20)));
  EXPECT_EQ(query("SELECT count(*) FROM readings WHERE blob = 'late'"), "1");
  store_aside([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(finish_stores(std::chrono::milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The job holds a reference to release, so it must be let go and waited for before the test
  // returns.
  release = true;
  EXPECT_TRUE(finish_stores(std::chrono::seconds(20)));
  EXPECT_TRUE(finish_stores(std::chrono::milliseconds(0)));
}

TEST_F(ReadingsCache, FactsAreKeptByBlobInTheOrderAsked) {
  open_ready();
  EXPECT_TRUE(get_facts({"x", "y"}).empty());
  put_facts({{"a", {1}}, {"b", {2}}});
  put_facts({{"a", {9}}});
  // A blob without facts is left out, not returned empty: three names give two results, so
  // positions do not line up with the names asked.
  const auto got = get_facts({"b", "missing", "a"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, model::Bytes>{"b", {2}}));
  EXPECT_EQ(got[1], (std::pair<std::string, model::Bytes>{"a", {9}}));
}

TEST_F(ReadingsCache, AnotherVersionEmptiesTheFactsAndKeepsTheMeasured) {
  open_ready();
  put_facts({{"a", {1}}});
  put_measured({measured("p b1", "p src/a.rs", 10)});
  close();
  // Changed while the cache is closed, so the next open meets a version other than kReadersVersion
  // and resets the facts.
  query("UPDATE readers SET version = 'older'");
  open_ready();
  EXPECT_TRUE(get_facts({"a"}).empty());
  EXPECT_EQ(query("SELECT version FROM readers"), kReadersVersion);
  EXPECT_EQ(get_measured({"p b1"}, {}).by_blob.size(), 1u);
}

TEST_F(ReadingsCache, AFilePastTwoGibibytesIsEmptiedOfItsFacts) {
  open_ready();
  put_facts({{"a", {1}}});
  close();
  // The option supplies the file size, so no huge file is needed. Exactly kMaxFileBytes still
  // keeps the facts; one byte more empties them.
  open_ready({[](const std::string&) { return kMaxFileBytes; }});
  EXPECT_EQ(get_facts({"a"}).size(), 1u);
  close();
  open_ready({[](const std::string&) { return kMaxFileBytes + 1; }});
  EXPECT_TRUE(get_facts({"a"}).empty());
}

TEST_F(ReadingsCache, MeasuredRowsAndNewestByPath) {
  open_ready();
  put_measured({measured("p b1", "p src/a.rs", 10), measured("p b2", "p src/a.rs", 20),
                measured("p b3", "p src/b.rs", 5)});
  // The two lookups are independent: p b2 was not asked for by blob, yet it is the newest for p
  // src/a.rs, since its time 20 is later than 10.
  const Measured m = get_measured({"p b1", "p none", "p b3"}, {"p src/a.rs", "p src/c.rs"});
  ASSERT_EQ(m.by_blob.size(), 2u);
  EXPECT_EQ(m.by_blob.at("p b1").path_key, "p src/a.rs");
  EXPECT_EQ(m.by_blob.at("p b1").at, 10);
  EXPECT_EQ(m.by_blob.at("p b1").coverage, measured("", "", 0).coverage);
  EXPECT_EQ(m.newest_by_path, (std::map<std::string, std::string>{{"p src/a.rs", "p b2"}}));
  // A row whose coverage no longer decodes counts as not measured.
  query("UPDATE measured SET coverage = x'01' WHERE blob = 'p b3'");
  EXPECT_EQ(get_measured({"p b3"}, {}).by_blob.size(), 0u);
}

TEST_F(ReadingsCache, UnwritableFolderLeavesTheCacheClosedAndCallsHarmless) {
  // The data folder's place holds a plain file: no folder can be made there
  // (a read-only folder would not stop root, who runs the CI).
  { std::FILE* f = std::fopen((dir_ / "data").c_str(), "w"); std::fclose(f); }
  EXPECT_NE(open(file_), std::nullopt);
  wait_for_reset();
  EXPECT_FALSE(is_open());
  // With the store closed, a put is dropped and the reads give empty results.
  put_facts({{"a", {1}}});
  EXPECT_TRUE(get_facts({"a"}).empty());
  EXPECT_TRUE(get_measured({"a"}, {"b"}).by_blob.empty());
}

TEST_F(ReadingsCache, AFileThatIsNoDatabaseFailsToOpen) {
  fs::create_directories(fs::path(file_).parent_path());
  { std::FILE* f = std::fopen(file_.c_str(), "w"); std::fputs("not sqlite at all, really not", f); std::fclose(f); }
  // sqlite3_open alone does not read the header, so the error shows only once a statement touches
  // the file.
  EXPECT_NE(open(file_), std::nullopt);
  EXPECT_FALSE(is_open());
}

}  // namespace
}  // namespace cv::core::readings
