// The team server's answers for the history and the line origins, asked of
// the stand-in by a signed-in engine: the team's streams holding some words
// with the commits they made, the streams of given commits, only those the
// account may see, and which failures mean only this computer was asked.
#include <gtest/gtest.h>

#include <filesystem>

#include "../engine/engine_fixture.h"
#include "cv/core/account/account.h"
#include "cv/core/tracking/team_links.h"
#include "cv/log/id.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/stream_records.h"
#include "cv/sync/secret.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::core::history {
namespace {

namespace standin = cv::sync::standin;

// Each test signs in for itself, so a test can also look at the signed-out state first.
class TeamLinksTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    // The vault is installed over the folder just made, and before a test signs in.
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    team.add("alice@example.org", "alice", "Alice", "pw-alice-1");
  }
  // A stream the server holds: its StreamMeta, a prompt and the commit its
  // turn made, as the server's own events.
  std::string team_stream(const std::string& title, const std::string& prompt, const std::string& sha,
                          const std::string& visibility) {
    // A fresh id per call keeps the streams of one test apart; it is returned so that the test can
    // compare it with the stream named in an answer.
    const std::string id = id::to_text(id::new_v7());
    // The project set here is what a search is narrowed by: "git:root" finds the stream,
    // "git:other" does not.
    streams.seal(id, model::KnownKind::StreamMeta,
                 model::event::encode_payload(model::StreamMeta{.title = title, .project = std::string("git:root")}));
    model::Prompt p;
    p.turn_id = "t1";
    p.text = prompt;
    streams.seal(id, model::KnownKind::Prompt, model::event::encode_payload(p));
    model::CommitObserved c;
    c.sha = sha;
    c.subject = "gauge";
    c.relation = "created";
    // The signed-in test builds the same four values again to get this commit's key, so change
    // both places together.
    c.identity = model::CommitIdentity{"bob@example.org", 1700000000, "d1", std::nullopt};
    streams.seal(id, model::KnownKind::CommitObserved, model::event::encode_payload(c));
    streams.set_visibility(id, visibility);
    return id;
  }
  // Call this only after a sign-in: the outer result tells of failure, the inner one is empty
  // while signed out. EXPECT stands here because ASSERT returns without a value and does not
  // compile in a function that returns one.
  ServerLinks links() {
    auto made = server_links(lock, *engine);
    EXPECT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE(made && *made);
    return std::move(**made);
  }

  platform::NamedMutex lock{"engine lock"};
  // The order of these members matters: team and streams are built on server, and the lambda asks
  // team who sent a request, so streams comes last and is destroyed first.
  standin::StandIn server;
  standin::Team team{server};
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
};

TEST_F(TeamLinksTest, TheTeamsStreamsAndTheirCommitsAreFoundForASignedInComputer) {
  // Being signed out is a success that holds nothing, not an error.
  auto none = server_links(lock, *engine);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "signed out: nothing to ask";
  ASSERT_TRUE(account::sign_in({*engine, lock}, server.url(), "alice", "pw-alice-1"));

  const std::string sha(40, 'a');
  const std::string seen = team_stream("Gauge colours", "turn the gauge amber above ten", sha, "team");
  team_stream("Hidden work", "amber too", std::string(40, 'b'), "private");
  // The words match in another case and order than in the prompt "turn the gauge amber above ten".
  auto hits = links().search("Amber gauge", "git:root", 100);
  ASSERT_TRUE(hits) << hits.error().text;
  ASSERT_EQ(hits->size(), 1u);
  const TeamHit& hit = (*hits)[0];
  EXPECT_EQ(hit.stream, seen);
  EXPECT_EQ(hit.title, "Gauge colours");
  EXPECT_EQ(hit.kind, "prompt");
  EXPECT_EQ(hit.snippet, "turn the gauge amber above ten");
  const std::string key = model::CommitIdentity{"bob@example.org", 1700000000, "d1", std::nullopt}.key();
  // One commit is listed under two names, its sha first and then its identity key.
  EXPECT_EQ(hit.commits, (std::vector<std::string>{sha, key}));
  EXPECT_TRUE(links().search("amber", "git:other", 100)->empty());
  bool encoded = false;
  // The log may hold other requests too, such as the sign-in, so one match anywhere is enough. The
  // space must arrive as %20 and the colon as %3A.
  for (const auto& r : server.log())
    encoded |= r.target == "/v1/search?q=Amber%20gauge&project=git%3Aroot&limit=100";
  EXPECT_TRUE(encoded);

  // Of the three asked, no stream has the "c" sha and the "b" sha is in the private stream, so
  // only the key is answered, under the name it was asked by.
  auto linked = links().commit_streams({std::string(40, 'c'), key, std::string(40, 'b')});
  ASSERT_TRUE(linked) << linked.error().text;
  ASSERT_EQ(linked->size(), 1u) << "the private stream is not the account's to see";
  EXPECT_EQ((*linked)[0].key, key);
  EXPECT_EQ((*linked)[0].stream, seen);
  EXPECT_EQ((*linked)[0].title, "Gauge colours");
}

TEST_F(TeamLinksTest, OnlyAnUnreachableOrSigningOutServerMeansOffline) {
  ASSERT_TRUE(account::sign_in({*engine, lock}, server.url(), "alice", "pw-alice-1"));
  // Made once before the faults begin, so that the failures below come from commit_streams and not
  // from making the links. The same object still asks the server after the SignedOut row.
  ServerLinks asked = links();
  struct Case {
    standin::Fault fault;
    TeamError::Kind kind;
    bool offline;
  } cases[] = {
      {standin::Fault::Unauthorized, TeamError::Kind::SignedOut, true},
      {standin::Fault::Plain500, TeamError::Kind::Other, false},
      {standin::Fault::Forbidden, TeamError::Kind::Other, false},
      {standin::Fault::Stop, TeamError::Kind::Unreachable, true},
  };
  for (const auto& c : cases) {
    // The fault is set without a count and taken back at the end of the round, so that it does not
    // reach into the next row.
    server.fault("*", c.fault);
    auto failed = asked.commit_streams({std::string(40, 'a')});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind) << failed.error().text;
    EXPECT_EQ(failed.error().offline(), c.offline) << failed.error().text;
    server.fault("*", standin::Fault::None);
  }
}

}  // namespace
}  // namespace cv::core::history
