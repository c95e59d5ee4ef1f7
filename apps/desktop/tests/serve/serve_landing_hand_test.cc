// Landing without the program through the real program: a bare origin whose
// main holds a policy asking for no approvals and naming a landing skill,
// and a clone working on feature. The scripted agent ends every turn
// without a verdict, so its landing never reports: the landing is started
// once by itself and reads as a landing that did not report. The author then
// merges the branch into main and pushes it by hand; the stream reads landed
// with its landed entry, and no landing failure comes after it.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "policy_origin.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

class ServeLandingByHand : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n"; }
  json events(const std::string& id) { return call("stream_events", {{"stream", id}})["ok"]; }
  // The prompts that started a landing turn.
  static std::size_t landing_turns(const json& events) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.value("kind", "") == "prompt" && e.contains("data") && e["data"].is_object() &&
          e["data"].value("check", "") == "landing")
        ++n;
    return n;
  }
  static bool is_landing_failure(const json& e) {
    return e.value("kind", "") == "gate_result" && e.contains("data") && e["data"].value("check", "") == "landing" &&
           e["data"].value("verdict", "") == "fail";
  }
  static bool is_landed(const json& e) {
    return e.value("kind", "") == "commit_observed" && e.contains("data") &&
           e["data"].value("relation", "") == "merged";
  }
  json landing(const std::string& id) { return call("review_status", {{"stream", id}})["ok"]["landing"]; }
};

TEST_F(ServeLandingByHand, ALandingThatDoesNotReportIsStartedOnceAndAHandMergeLandsTheStream) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  ASSERT_TRUE(eventually([&] { return call("review_status", {{"stream", id}})["ok"]["head"].is_object(); }));
  ASSERT_EQ(call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", false}})["ok"], nullptr);

  ASSERT_TRUE(eventually([&] { return landing(id).is_object() && landing(id)["state"] == "fail"; }))
      << call("review_status", {{"stream", id}}).dump();
  EXPECT_TRUE(landing(id)["summary"].get<std::string>().starts_with("The landing did not report: "))
      << landing(id).dump();
  // The land thread passes every 20 s and a stream's attempt waits 60 s: a
  // failed landing waits for its author, so it is not started again.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  (void)call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", true}});
  std::this_thread::sleep_for(std::chrono::seconds(25));
  EXPECT_EQ(landing_turns(events(id)), 1u) << events(id).dump();

  // By hand: merge the branch into main and push it.
  git(work_, {"switch", "-q", "main"});
  git(work_, {"merge", "-q", "--no-ff", "-m", "Merge feature", "feature"});
  git(work_, {"push", "-q", "origin", "main"});
  ASSERT_TRUE(eventually([&] {
    const json now = events(id);
    return std::any_of(now.begin(), now.end(), [](const json& e) { return is_landed(e); });
  })) << events(id).dump();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  bool listed_landed = false;
  const json listed = call("list_streams");
  for (const auto& s : listed["ok"])
    if (s["id"] == id) listed_landed = s.value("landed", false);
  EXPECT_TRUE(listed_landed) << listed.dump();
  const json all = events(id);
  std::size_t landed_at = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (is_landed(all[i])) landed_at = std::min(landed_at, i);
  ASSERT_LT(landed_at, all.size()) << all.dump();
  EXPECT_EQ(all[landed_at]["detail"], "main") << all[landed_at].dump();
  for (std::size_t i = landed_at; i < all.size(); ++i) EXPECT_FALSE(is_landing_failure(all[i])) << all[i].dump();
  // What the stream shows of its landing is that it landed, not the failure.
  EXPECT_EQ(landing(id), nullptr);
}

}  // namespace
#endif
