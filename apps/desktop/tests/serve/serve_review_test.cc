// The review status through the real program: a bare origin whose main holds
// a review policy and a clone working on a feature branch. The watch pass
// records the head with the policy, the status shows the policy's gates, the
// creating computer cannot approve its own stream, a colleague's review and
// a pending check written into the store file count after a restart, and the
// agent's activity says it will come back to the check.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "policy_origin.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

constexpr const char* kPolicy =
    "[review]\napprovals = 1\n\n[[check]]\nname = \"lint\"\ninstructions = \"Run the linter.\"\n";

class ServeReview : public PolicyOriginTest {
 protected:
  std::string policy() const override { return kPolicy; }
  json status(const std::string& id) { return call("review_status", {{"stream", id}}); }
  static std::vector<std::string> gate_ids(const json& st) {
    std::vector<std::string> out;
    for (const auto& g : st["gates"]) out.push_back(g["id"]);
    return out;
  }
};

TEST_F(ServeReview, ThePolicyOnTheTargetGovernsTheStreamsReview) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  ASSERT_TRUE(eventually([&] { return status(id)["ok"]["head"].is_object(); })) << status(id).dump();

  json st = status(id)["ok"];
  EXPECT_EQ(st["head"]["branch"], "feature");
  EXPECT_EQ(st["head"]["target"], "origin/main");
  EXPECT_EQ(st["head"]["hasPolicy"], true);
  EXPECT_EQ(st["head"]["personalPolicy"], false);
  EXPECT_EQ(st["policyError"], nullptr);
  EXPECT_EQ(st["approvalsNeeded"], 1);
  EXPECT_EQ(gate_ids(st), (std::vector<std::string>{"approvals", "changes", "comments", "check:lint"}));
  EXPECT_EQ(st["checks"][0]["state"], "not_run");
  EXPECT_EQ(st.size(), 19u);

  json refused = call("review_stream", {{"stream", id}, {"verdict", "approve"}});
  EXPECT_EQ(refused["err"], "you drive this stream; reviewers approve it") << refused.dump();
  EXPECT_EQ(call("review_stream", {{"stream", id}, {"verdict", "Approve"}})["err"], "unknown verdict Approve");
  EXPECT_EQ(call("personal_policy", {{"stream", id}})["ok"].is_object(), true);
  EXPECT_EQ(call("remove_personal_policy", {{"stream", id}})["ok"], nullptr);

  // A colleague's approval and a pending check, pulled while the program was
  // closed, with the listing that says the stream is shared with him.
  const std::string head = st["head"]["head"];
  const std::string fingerprint = st["head"]["fingerprint"];
  const std::uint64_t recheck = now_ms() + 3600000;
  served_.reset();
  {
    ForeignWriter w(data_ / "corvane.sqlite3");
    w.put(id, cv::model::KnownKind::Review,
          cv::model::Review{cv::id::to_text(cv::id::new_v7()), "approve", fingerprint, head, std::string("ship it")},
          "bob", now_ms());
    w.shared_with(id, {"bob"});
    w.put(id, cv::model::KnownKind::GateResult,
          cv::model::GateResult{"lint", head, "pending", "linting", std::nullopt, recheck, std::nullopt, false}, "me",
          now_ms());
  }
  start();
  st = status(id)["ok"];
  ASSERT_EQ(st["reviews"].size(), 1u) << st.dump();
  EXPECT_EQ(st["reviews"][0]["by"], "bob");
  EXPECT_EQ(st["reviews"][0]["current"], true);
  EXPECT_EQ(st["reviews"][0]["onServer"], true);
  EXPECT_EQ(st["reviews"][0]["note"], "ship it");
  EXPECT_EQ(st["gates"][0]["state"], "pass");
  EXPECT_EQ(st["gates"][0]["detail"], "1 of 1: bob");
  EXPECT_EQ(st["checks"][0]["state"], "pending");
  EXPECT_EQ(st["checks"][0]["recheckMs"], recheck);
  EXPECT_EQ(st["inReview"], true);

  json activity = call("agent_activity", {{"stream", id}})["ok"];
  EXPECT_EQ(activity["state"], "armed") << activity.dump();
  EXPECT_EQ(activity["detail"], "Its agent looks at the check \u201clint\u201d again.");
  EXPECT_EQ(activity["wakeMs"], recheck);

  start();
  EXPECT_EQ(status(id)["ok"], st) << "a restart keeps the status";
  json listed = call("list_streams")["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["review"], nullptr) << "no review word for the viewer's own stream";
}

}  // namespace
#endif
