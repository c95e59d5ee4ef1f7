// Landing through the real program: a bare origin whose main holds a policy
// asking for one approval, and a clone working on feature. Before the
// approval the plan names the gate and landing is refused; after a
// colleague's approval (pulled while the program was closed) the stream
// lands by a leased push, the next plan has nothing to land, a rebase onto
// the target goes through and the landing skill's turn is refused.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "policy_origin.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

class ServeLanding : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[review]\napprovals = 1\n"; }
};

TEST_F(ServeLanding, AnApprovedStreamLandsOnceByALeasedPush) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  json plan;
  ASSERT_TRUE(eventually([&] {
    plan = call("land_plan", {{"stream", id}});
    return plan.contains("ok") && plan["ok"]["blockers"] == json::array({"1 approval: none yet"});
  })) << plan.dump();
  const json& p = plan["ok"];
  EXPECT_EQ(p["ready"], false);
  EXPECT_EQ(p["target"], "origin/main");
  EXPECT_EQ(p["remote"], "origin");
  EXPECT_EQ(p["targetBranch"], "main");
  EXPECT_EQ(p["commits"], 1);
  EXPECT_EQ(p["landing"], nullptr);
  EXPECT_EQ(call("land_stream", {{"stream", id}, {"switchAfter", false}})["err"],
            "not ready to land: 1 approval: none yet");
  EXPECT_EQ(call("start_landing", {{"stream", id}})["err"],
            "the policy names no landing skill ([land]); Corvane lands the stream itself");

  const json st = call("review_status", {{"stream", id}})["ok"];
  const std::string head = st["head"]["head"];
  const std::string fingerprint = st["head"]["fingerprint"];
  served_.reset();
  {
    ForeignWriter w(data_ / "corvane.sqlite3");
    w.put(id, cv::model::KnownKind::Review,
          cv::model::Review{cv::id::to_text(cv::id::new_v7()), "approve", fingerprint, head, std::nullopt}, "bob",
          now_ms());
    w.shared_with(id, {"bob"});
  }
  start();

  json landed = call("land_stream", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"], json({{"landed", head}, {"target", "origin/main"}, {"switched", false}}));
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);

  json again = call("land_plan", {{"stream", id}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["blockers"].back(), "feature has nothing that origin/main does not have.");
  EXPECT_EQ(call("rebase_stream", {{"stream", id}})["ok"], json::array());
}

}  // namespace
#endif
