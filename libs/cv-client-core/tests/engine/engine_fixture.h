// Builders shared by the engine's tests: a store file in a temporary folder
// per test, an engine opened on it, and events of other devices written the
// way a pull from a team server would write them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/review/access.h"
#include "cv/log/id.h"
#include "cv/store/connection.h"

namespace cv::core::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-engine-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline model::DeviceId other_device(std::uint8_t b = 0xEE) {
  model::Uuid u{};
  u.fill(b);
  return model::DeviceId::from_bytes(u);
}

using id::new_txn;

template <class T>
const T& ok(const Result<T, CoreError>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.value();
}

class EngineTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("corvane.sqlite3");
  std::optional<Engine> engine;

  void SetUp() override { reopen(); }

  store::Store open_store() {
    auto conn = store::Connection::open(path);
    EXPECT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
    return std::move(s).value();
  }

  // Drops the engine and builds it again from the store file.
  void reopen(std::string fallback = "me") {
    engine.reset();
    auto e = Engine::open(open_store(), std::move(fallback));
    ASSERT_TRUE(e.ok()) << e.error().text();
    engine.emplace(std::move(e).value());
  }

  std::string new_stream(std::string_view title = "work", std::uint64_t now_ms = 1000) {
    return ok(engine->insert_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms)).id;
  }

  log::Stream& log_of(const std::string& stream) { return *engine->stream_mut(stream).value(); }

  // An event of another device, stored and linked as a pull would; the
  // payload is left out of both when `with_payload` is false.
  model::Event foreign(const std::string& stream, const model::Kind& kind, model::Bytes payload,
                       std::uint64_t now_ms, const model::DeviceId& device = other_device(),
                       std::string author = "peer", bool with_payload = true,
                       model::TxnId txn = new_txn()) {
    auto& s = log_of(stream);
    auto built = s.next_header(device, {std::move(payload), kind, author, txn, now_ms});
    EXPECT_TRUE(built.ok());
    auto [event, bytes] = std::move(built).value();
    std::optional<model::ByteView> view;
    if (with_payload) view = model::ByteView(bytes);
    EXPECT_TRUE(engine->store.append(event, view).ok());
    std::optional<model::Bytes> held;
    if (with_payload) held = bytes;
    EXPECT_TRUE(s.append(event, std::move(held)).ok());
    return event;
  }

  // The team server's listing read: the stream is shared with `handles`
  // (with the whole team for "team"), so their verdicts count.
  void shared_with(const std::string& stream, std::vector<std::string> handles, std::string visibility = "private") {
    auto set = review::set_stream_access(engine->store, stream, {std::move(visibility), std::move(handles)});
    EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error().text());
  }

  template <class R>
  model::Event foreign_record(const std::string& stream, const R& record, std::uint64_t now_ms,
                              const model::DeviceId& device = other_device(), std::string author = "peer") {
    return foreign(stream, kind_of(record), model::event::encode_payload(record), now_ms, device, std::move(author));
  }
};

}  // namespace cv::core::testing
