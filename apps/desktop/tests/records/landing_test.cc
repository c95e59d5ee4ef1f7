// The landing records as the page receives them: the plan, its submodule
// rows and the outcome with every key in order, nulls written out.
#include <gtest/gtest.h>

#include "records/landing.h"

namespace cv::desktop {
namespace {

TEST(LandingRecords, KeysInOrderWithNullsWrittenOut) {
  core::land::LandPlan plan;
  plan.blockers = {"1 approval: none yet"};
  plan.branch = "feat";
  plan.target = "origin/main";
  plan.remote = "origin";
  plan.target_branch = "main";
  plan.local = false;
  plan.head = "abc";
  plan.commits = 2;
  plan.submodules = {{"lib", "def", "origin/main", "fast_forward", 3, true}};
  EXPECT_EQ(to_json(plan).dump(),
            R"({"ready":false,"blockers":["1 approval: none yet"],"branch":"feat","target":"origin/main",)"
            R"("remote":"origin","targetBranch":"main","local":false,"head":"abc","commits":2,"behind":0,)"
            R"("onBranch":false,"checkoutOn":"","dirty":false,"submodules":[{"path":"lib","commit":"def","target":"origin/main",)"
            R"("state":"fast_forward","commits":3,"pushed":true}],"byAgent":false,"skill":null,"landing":null,)"
            R"("unreviewed":false,"targetHeld":null,"heldIn":null,"heldDirty":false,"heldInWay":[],"heldInWaySaid":null,"rebaseStopped":[],"refusedPush":null,"landRefused":null,"cutShort":null})");
  EXPECT_EQ(to_json(core::land::LandOutcome{"abc", "main", true}).dump(),
            R"({"landed":"abc","target":"main","switched":true,"stays":null,"again":false})");
}

}  // namespace
}  // namespace cv::desktop
