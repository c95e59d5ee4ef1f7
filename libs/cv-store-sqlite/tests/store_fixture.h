// Small builders shared by the store's tests: a temporary folder per test,
// a store opened on a real file in it, sealed events, and raw SQL on the
// file for tampering.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cv/log/id.h"
#include "cv/log/stream.h"
#include "cv/store/store.h"

namespace cv::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline Result<Store, StoreError> open_store(const std::string& path) {
  auto conn = Connection::open(path);
  if (!conn.ok()) return err(StoreError(std::move(conn).error()));
  return Store::open(std::move(conn).value());
}

inline Store must_open(const std::string& path) {
  auto s = open_store(path);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
  return std::move(s).value();
}

inline model::Bytes bytes_of(std::string_view s) { return model::Bytes(s.begin(), s.end()); }

inline model::StreamId stream_id(std::uint8_t b) {
  model::Uuid u{};
  u.fill(b);
  return model::StreamId::from_bytes(u);
}

// Seals events into an in-memory log the way the engine does, so that
// the store sees real linked chains.
struct Sealer {
  log::Stream log;
  model::DeviceId device;
  std::uint64_t now_ms = 1000;

  Sealer(model::StreamId stream, model::DeviceId dev) : log(stream), device(dev) {}

  std::pair<model::Event, model::Bytes> next(model::Kind kind, model::Bytes payload) {
    auto sealed = log.next_header(device, {std::move(payload), std::move(kind), "tester", model::TxnId{}, now_ms++});
    EXPECT_TRUE(sealed.ok());
    auto out = std::move(sealed).value();
    EXPECT_TRUE(log.append(out.first, out.second).ok());
    return out;
  }
};

// Raw SQL on the store file through a connection of the test's own.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
  }
  std::int64_t scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::int64_t v = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
  }
  model::Bytes blob(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    model::Bytes out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
      out.assign(data, data + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  void set_blob(const std::string& sql, const model::Bytes& value) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    sqlite3_bind_blob(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql;
    sqlite3_finalize(stmt);
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Another process's hold on the file: a connection of its own in a write
// transaction ("BEGIN IMMEDIATE") that commits after `held` on a thread.
class HeldForWriting {
 public:
  HeldForWriting(const std::string& path, std::chrono::milliseconds held) : db_(path) {
    db_.exec("BEGIN IMMEDIATE");
    release_ = std::thread([this, held] {
      std::this_thread::sleep_for(held);
      db_.exec("COMMIT");
    });
  }
  ~HeldForWriting() { release_.join(); }

 private:
  RawDb db_;
  std::thread release_;
};

// A test with its own store file, opened.
struct StoreTest : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("s.sqlite3");
  Store store = must_open(path);
};

}  // namespace cv::store::testing
