// The branch a stream works on: the newest meta's, else none for a stream
// of a project, else the one its newest turn started on unless that is
// where work lands (main or master, also behind a remote's name).
#include "cv/core/tracking/branch_following.h"

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/core/engine.h"
#include "cv/model/turn_records.h"

namespace cv::core::track {
namespace {

using cv::core::testing::new_txn;
using cv::core::testing::ok;

class StreamBranch : public cv::core::testing::EngineTest {
 protected:
  // A stream with a meta (of a project, when given; on a branch, when
  // given), then turns that started on the given branches, oldest first.
  std::optional<std::string> branch_of(std::optional<std::string> project, std::optional<std::string> meta_branch,
                                       std::vector<std::optional<std::string>> turns) {
    auto made = engine->insert_stream("S", std::nullopt, project, std::nullopt, ++now);
    EXPECT_TRUE(made) << made.error().text();
    const std::string id = made->id;
    if (meta_branch) ok(engine->set_branch(id, *meta_branch, std::nullopt, ++now));
    int n = 0;
    for (const auto& branch : turns) {
      model::TurnStart start;
      start.turn_id = "t" + std::to_string(++n);
      start.agent = "fake";
      start.branch = branch;
      ok(engine->seal(id, start, new_txn(), ++now));
    }
    return stream_branch(*ok(engine->stream(id)));
  }
  std::uint64_t now = 1000;
};

TEST_F(StreamBranch, TheMetaElseTheNewestTurnUnlessItIsWhereWorkLands) {
  using Turns = std::vector<std::optional<std::string>>;
  const std::string project = "git:0123456789abcdef";
  struct Case {
    const char* what;
    std::optional<std::string> project, meta_branch;
    Turns turns;
    std::optional<std::string> branch;
  } cases[] = {
      {"the meta's branch, whatever the turns say", std::nullopt, "feature", {"topic"}, "feature"},
      {"a project's stream without one in its meta has none", project, std::nullopt, {"topic"}, std::nullopt},
      {"the newest turn's branch", std::nullopt, std::nullopt, {"old", "topic"}, "topic"},
      {"as recorded, with its remote's name", std::nullopt, std::nullopt, {"origin/topic"}, "origin/topic"},
      {"main is no branch of a stream's own", std::nullopt, std::nullopt, {"topic", "main"}, std::nullopt},
      {"nor master", std::nullopt, std::nullopt, {"master"}, std::nullopt},
      {"nor main behind a remote", std::nullopt, std::nullopt, {"origin/main"}, std::nullopt},
      {"a newest turn without a branch decides", std::nullopt, std::nullopt, {"topic", std::nullopt}, std::nullopt},
      {"no turn, no branch", std::nullopt, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_of(c.project, c.meta_branch, c.turns), c.branch) << c.what;
}

}  // namespace
}  // namespace cv::core::track
