// The team's listing and browse against the stand-in: nothing sent while
// signed out, this computer's hidden marks replacing the server's, the
// browse path's encoding, and the claim's choice of streams.
#include <gtest/gtest.h>

#include <filesystem>

#include "../engine/engine_fixture.h"
#include "cv/core/features/removal.h"
#include "cv/core/sync/listing.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::core::sync_pass {
namespace {

using testing::ok;

class ListingTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    team.add("alice@example.org", "alice", "Alice", "pw-alice-1");
  }
  Shared a() { return {*engine, lock}; }
  void sign_in() { ASSERT_TRUE(account::sign_in(a(), server.url(), "alice", "pw-alice-1")); }

  platform::NamedMutex lock{"engine lock"};
  sync::standin::StandIn server;
  sync::standin::Team team{server};
  sync::standin::Streams streams{server, [this](const sync::standin::Request& r) { return team.who(r); }};
};

TEST_F(ListingTest, SignedOutAsksNothing) {
  EXPECT_EQ(remote_streams(a()).error().to_string(), "the team server is not set up");
  EXPECT_EQ(browse(a(), "x", "review", 0).error().to_string(), "the team server is not set up");
  EXPECT_TRUE(server.log().empty());
}

TEST_F(ListingTest, HiddenMarksOfThisComputerDecide) {
  std::string shown = new_stream("shown");
  std::string hidden = new_stream("hidden", 1100);
  sign_in();
  ASSERT_TRUE(sync_all(a()));
  ASSERT_TRUE(remove::set_hidden(*engine, hidden, true));
  auto listed = remote_streams(a());
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& s : *listed) EXPECT_EQ(s.hidden, s.id == hidden) << s.title;
}

TEST_F(ListingTest, BrowsePathsAreEncodedByteByByte) {
  struct Case {
    std::string query;
    std::string section;
    std::uint64_t offset;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"", "review", 0, "/v1/browse?q=&section=review&offset=0"},
      {"a b&c/\xC3\xA9~-._+", "shared", 18446744073709551615ull,
       "/v1/browse?q=a%20b%26c%2F%C3%A9~-._%2B&section=shared&offset=18446744073709551615"},
      {"x", "odd section", 20, "/v1/browse?q=x&section=odd%20section&offset=20"},
  };
  for (const auto& c : cases) EXPECT_EQ(browse_path(c.query, c.section, c.offset), c.path);
  new_stream("Fix a bug");
  new_stream("Other", 1100);
  sign_in();
  ASSERT_TRUE(sync_all(a()));
  auto page = browse(a(), "a b", "shared", 0);
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(server.log().back().target, "/v1/browse?q=a%20b&section=shared&offset=0");
  ASSERT_EQ(page->streams.size(), 1u);
  EXPECT_EQ(page->streams[0].title, "Fix a bug");
  ASSERT_EQ(page->found.size(), 1u);
  EXPECT_EQ(page->found[0], (sync::BrowseFound{page->streams[0].id, "title", "Fix a bug"}));
}

TEST_F(ListingTest, TheClaimTakesOwnUnownedStreamsInIdOrder) {
  std::string own_a = new_stream("a");
  std::string own_b = new_stream("b", 1100);
  // A colleague's stream, first StreamMeta from another device.
  model::StreamMeta meta;
  meta.title = "theirs";
  auto id = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(id, log::Stream(id));
  foreign_record(id.to_text(), meta, 1200);
  auto picked = account::claimable_streams(engine->streams, engine->store.device());
  std::vector<std::string> expected = {own_a, own_b};
  std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
    return parse_stream_id(x)->bytes < parse_stream_id(y)->bytes;
  });
  EXPECT_EQ(picked, expected);
  sign_in();
  EXPECT_TRUE(account::claimable_streams(engine->streams, engine->store.device()).empty());
}

// The server lost its accounts and Alice made hers again with her email:
// signed in under the new id, this computer's streams that named her old id
// are hers again; a teammate's stream and one of someone else stay theirs,
// and another person signing in here later takes none of hers.
TEST_F(ListingTest, TheSamePersonUnderANewIdClaimsTheStreamsOfHerOldOne) {
  const std::string mine = new_stream("mine");
  const std::string given = new_stream("given away", 1100);
  sign_in();
  const std::string before = *engine->account;
  auto meta = ok(engine->stream_meta(given));
  meta.owner = "acct-other";
  ASSERT_TRUE(engine->set_meta(given, meta, id::new_txn(), 1200));
  model::StreamMeta theirs_meta;
  theirs_meta.title = "theirs";
  theirs_meta.owner = before;
  auto theirs = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(theirs, log::Stream(theirs));
  foreign_record(theirs.to_text(), theirs_meta, 1300);
  auto owner = [&](const std::string& id) { return ok(engine->stream_meta(id)).owner.value_or(""); };

  team.forget_all();
  const std::string now = team.add("Alice@example.org", "alice2", "Alice", "pw-alice-1").id;
  ASSERT_NE(now, before);
  ASSERT_TRUE(account::sign_in(a(), server.url(), "alice@example.org", "pw-alice-1"));
  EXPECT_EQ(owner(mine), now);
  EXPECT_EQ(owner(given), "acct-other");
  EXPECT_EQ(owner(theirs.to_text()), before);

  const std::string cy = team.add("cy@example.org", "cy", "Cy", "pw-cy").id;
  ASSERT_TRUE(account::sign_in(a(), server.url(), "cy", "pw-cy"));
  EXPECT_EQ(*engine->account, cy);
  EXPECT_EQ(owner(mine), now);
}

}  // namespace
}  // namespace cv::core::sync_pass
