// The record side of the agent engine's tests over the real Engine: a store
// file in the test's folder, one stream whose repository is the fixture's,
// and readers of what was sealed into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cv/core/agent/engine_log.h"
#include "cv/core/engine.h"
#include "cv/store/connection.h"

namespace cv::core::agent::testing {

struct StreamRecord {
  std::shared_ptr<Engine> core;
  std::shared_ptr<NamedMutex> lock = std::make_shared<NamedMutex>("engine lock");
  std::string id;

  // Opens the store under `folder` and makes a stream working in `repo`.
  void open(const std::filesystem::path& folder, std::optional<std::string> repo) {
    auto conn = store::Connection::open((folder / "records.sqlite3").string());
    ASSERT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(s.ok());
    auto e = Engine::open(std::move(s).value(), "Robin");
    ASSERT_TRUE(e.ok()) << e.error().text();
    core = std::make_shared<Engine>(std::move(e).value());
    id = add_stream("work", std::move(repo));
  }
  std::string add_stream(const std::string& title, std::optional<std::string> repo) {
    auto g = lock_named(*lock);
    auto made = core->insert_stream(title, std::move(repo), std::nullopt, std::nullopt, now_ms());
    EXPECT_TRUE(made.ok());
    return made ? made.value().id : std::string();
  }
  std::shared_ptr<EngineLog> log() const { return std::make_shared<EngineLog>(core, lock); }

  // Payloads of one kind in stream order, each with its transaction.
  template <class R>
  std::vector<std::pair<R, model::TxnId>> all(model::KnownKind kind, const std::string& stream = {}) {
    auto g = lock_named(*lock);
    std::vector<std::pair<R, model::TxnId>> out;
    auto found = core->stream(stream.empty() ? id : stream);
    if (!found) return out;
    for (const auto& e : (*found)->of_kind(kind))
      if (const auto p = (*found)->payload(e.header().payload_hash))
        if (auto d = model::event::decode_payload<R>(*p)) out.emplace_back(std::move(*d), e.header().txn);
    return out;
  }
  template <class R>
  void put(const R& payload, const model::TxnId& txn, const std::string& stream = {}) {
    auto g = lock_named(*lock);
    auto r = core->seal(stream.empty() ? id : stream, payload, txn, now_ms());
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
};

}  // namespace cv::core::agent::testing
