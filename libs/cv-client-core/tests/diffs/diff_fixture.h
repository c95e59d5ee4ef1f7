// Builders of the diff tests: an engine on a store file beside a real
// repository, a stream recorded in it, and the events of a turn that took
// its snapshots the way the agent engine does.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/agent/named_mutex.h"
#include "cv/git/repo.h"
#include "cv/git/snapshot.h"
#include "cv/model/commit_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::testing {

namespace fs = std::filesystem;

class DiffTest : public EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
    work = fs::canonical(cv::git::testing::init_repo(tmp / "work"));
    cv::git::testing::commit_file(work, "README", "hello\n", "first");
    stream = engine->insert_stream("S", work.string(), std::nullopt, std::nullopt, 1000).value().id;
  }
  cv::git::Repo repo() const { return cv::git::Repo::open(work).value(); }
  std::string snapshot() {
    auto head = repo().head_oid().value();
    return cv::git::snapshot::take(repo(), cv::git::SnapshotOptions::defaults(), head, "turn").value().commit.str();
  }
  template <class R>
  void seal(const R& record, std::uint64_t now_ms) {
    ASSERT_TRUE(engine->seal(stream, record, new_txn(), now_ms)) << "seal";
  }
  // Records the engine seals under a kind named here.
  template <class R>
  void seal_as(model::KnownKind kind, const R& record, std::uint64_t now_ms) {
    ASSERT_TRUE(engine->seal_bytes(stream, kind, model::event::encode_payload(record), new_txn(), now_ms)) << "seal";
  }
  // A turn that wrote `name` with `text`, its snapshots and file change.
  std::string turn(const std::string& id, const std::string& name, const std::string& text, std::uint64_t now_ms) {
    std::string before = snapshot();
    model::TurnStart start;
    start.turn_id = id;
    start.agent = "fake";
    start.snapshot_before = before;
    start.head = repo().head_oid().value()->str();
    seal(start, now_ms);
    cv::git::testing::write_file(work / name, text);
    model::FileChange change;
    change.turn_id = id;
    change.path = name;
    change.op = "M";
    change.source = "agent";
    seal(change, now_ms + 1);
    model::TurnEnd end;
    end.turn_id = id;
    end.snapshot_after = snapshot();
    seal(end, now_ms + 2);
    return end.snapshot_after.value();
  }

  cv::git::testing::TempDir tmp;
  agent::NamedMutex lock{"engine lock"};
  fs::path work;
  std::string stream;
};

}  // namespace cv::core::testing
