// The agent engine over the real Engine and a store file: the fixture's
// repository is the folder of one stream of that engine, whose events are
// read back from it.
#pragma once

#include "agent_fixture.h"
#include "stream_record.h"

namespace cv::core::agent::testing {

// Checks whose prompt is the job's note, a text the fake agent acts on.
struct NotePrompt final : CheckFeatures {
  Result<std::string, std::string> task_prompt(const std::string&, const CheckJob& job) override {
    return job.note.value_or("");
  }
  Result<void, std::string> resolve_turn(const std::string&, const CheckJob&, const TurnOutcome&) override {
    return Ok{};
  }
  Result<void, std::string> refresh_after_landing(const std::string&) override { return Ok{}; }
};

struct CoreFixture : EngineFixture {
  StreamRecord record;
  std::string id;

  void SetUp() override {
    EngineFixture::SetUp();
    record.open(root, log->folder.string());
    id = record.id;
    engine = AgentEngine::create(record.log(), sink, true);
  }
  template <class R>
  std::vector<std::pair<R, model::TxnId>> sealed(model::KnownKind kind) {
    return record.all<R>(kind);
  }
  template <class R>
  void seal(const R& payload, const model::TxnId& txn) {
    record.put(payload, txn);
  }
  // One whole turn of `prompt`; its id, empty when it failed.
  std::string turn(const std::string& prompt) {
    auto outcome = engine->run_turn(id, prompt, {});
    EXPECT_TRUE(outcome) << outcome.error().text();
    return outcome ? outcome->turn : std::string();
  }
};

}  // namespace cv::core::agent::testing
