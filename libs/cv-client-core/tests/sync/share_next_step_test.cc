// A next step gets the earlier step's team members against the stand-in:
// nothing without a team server, for an earlier step the server does not
// list, or with only its owner on it; else the new step is synced at once
// and the members but the owner are invited to it.
#include "cv/core/features/share_next_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../engine/engine_fixture.h"
#include "cv/core/sync/pass.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::core::branch_steps {
namespace {

class ShareNextStepTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    alice = team.add("alice@example.org", "alice", "Alice", "pw-alice-1").id;
    bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-12").id;
    carol = team.add("carol@example.org", "carol", "Carol", "pw-carol-1").id;
  }
  account::AccountAccess a() { return {*engine, lock}; }
  void sign_in() { ASSERT_TRUE(account::sign_in(a(), server.url(), "alice", "pw-alice-1")); }
  // The earlier step shared, with `members` invited to it.
  std::string shared_earlier(const std::vector<std::string>& members) {
    std::string earlier = new_stream("step one");
    EXPECT_TRUE(sync_pass::sync_all(a()));
    EXPECT_TRUE(account::set_access(a(), earlier, {std::nullopt, members, {}}));
    return earlier;
  }

  platform::NamedMutex lock{"engine lock"};
  sync::standin::StandIn server;
  sync::standin::Team team{server};
  sync::standin::Streams streams{server, [this](const sync::standin::Request& r) { return team.who(r); }};
  std::string alice, bob, carol;
};

TEST_F(ShareNextStepTest, NothingToCarryOverSucceedsAndSharesNothing) {
  std::string earlier = new_stream("step one");
  std::string next = new_stream("step two", 1100);
  // No team server: no request at all.
  ASSERT_TRUE(share_next_step(a(), earlier, next));
  EXPECT_TRUE(server.log().empty());

  sign_in();
  // The server does not list the earlier step.
  ASSERT_TRUE(share_next_step(a(), new_stream("never shared", 1200), next));
  EXPECT_TRUE(streams.events(next).empty());
  // The earlier step's only member is its owner.
  std::string owned = shared_earlier({alice});
  std::string after = new_stream("step two again", 1300);
  ASSERT_TRUE(share_next_step(a(), owned, after));
  EXPECT_TRUE(streams.events(after).empty());
  EXPECT_EQ(streams.access_changes().size(), 1u);
}

TEST_F(ShareNextStepTest, TheMembersButTheOwnerAreInvitedToTheSyncedNewStep) {
  sign_in();
  std::string earlier = shared_earlier({bob, alice, carol});
  std::string next = new_stream("step two", 1100);
  // Any text form of the earlier id finds it.
  std::string upper = earlier;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto shared = share_next_step(a(), upper, next);
  ASSERT_TRUE(shared) << shared.error().to_string();
  EXPECT_FALSE(streams.events(next).empty());
  EXPECT_EQ(streams.access_changes().back(),
            next + " {\n  \"visibility\": null,\n  \"invite\": [\n    \"" + bob + "\",\n    \"" + carol +
                "\"\n  ],\n  \"uninvite\": []\n}");
}

TEST_F(ShareNextStepTest, TheServersRefusalIsPassedOn) {
  sign_in();
  std::string earlier = shared_earlier({bob});
  std::string next = new_stream("step two", 1100);
  server.fault("/v1/streams", sync::standin::Fault::Plain500, 1);
  auto listed = share_next_step(a(), earlier, next);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "the team server refused: 500: internal trouble");
  EXPECT_TRUE(streams.events(next).empty());
  server.fault("/v1/streams/" + next + "/access", sync::standin::Fault::Forbidden, 1);
  auto invited = share_next_step(a(), earlier, next);
  ASSERT_FALSE(invited);
  EXPECT_EQ(invited.error().to_string(), "the team server refused: 403: ");
  EXPECT_FALSE(streams.events(next).empty());
  EXPECT_EQ(streams.access_changes().size(), 1u);
}

}  // namespace
}  // namespace cv::core::branch_steps
