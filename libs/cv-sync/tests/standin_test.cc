// The stand-in team server's answers that the team tests rely on to catch a
// client showing what it should not: a private stream is its owner's and
// its members' only, the review word is each viewer's own, a landing
// marks the stream landed, the browse lists a stream in one section; asked
// through the client's own readers. Also its request log as JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/log/id.h"
#include "cv/log/stream.h"
#include "cv/model/landing_records.h"
#include "cv/model/stream_records.h"
#include "cv/sync/client.h"
#include "cv/sync/wire/browse.h"
#include "cv/sync/wire/events.h"
#include "cv/sync/wire/queue.h"
#include "cv/sync/wire/streams.h"
#include "queue.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::sync {
namespace {

namespace standin = cv::sync::standin;
using model::KnownKind;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class StandInTest : public testing::Test {
 protected:
  standin::StandIn server;
  standin::Team team{server};
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
  standin::Queue queue{server, team, streams};
  std::map<std::string, std::string> tokens;  // handle -> session token
  std::map<std::string, std::string> ids;     // handle -> account id
  const std::string stream = id::to_text(id::new_v7());
  log::Stream held{model::StreamId::from_bytes(*model::parse_uuid(stream))};

  void SetUp() override {
    streams.set_handles([this](const std::string& account) -> std::optional<std::string> {
      auto m = team.member(account);
      return m ? std::optional<std::string>(m->handle) : std::nullopt;
    });
    for (const char* handle : {"ann", "bo", "cy"}) {
      const auto m = team.add(std::string(handle) + "@example.org", handle, handle, "pw-" + std::string(handle));
      ids[handle] = m.id;
      tokens[handle] = team.session(m.id, std::string("dev-") + handle);
    }
  }
  TeamClient as(const std::string& handle) { return TeamClient::make({server.url(), tokens.at(handle)}); }
  // One event of `handle`'s computer, pushed as its session pushes it.
  void push(const std::string& handle, KnownKind kind, model::Bytes payload) {
    model::Uuid u{};
    u.fill(static_cast<std::uint8_t>(handle[0]));
    auto built = held.next_header(model::DeviceId::from_bytes(u),
                                  {payload, kind, handle, id::new_txn(), now_ms()});
    ASSERT_TRUE(built);
    ASSERT_TRUE(held.append(built->first, built->second));
    auto pushed = post_json<PushResponse>(
        as(handle), "/v1/streams/" + stream + "/events",
        push_request_body({model::WireEvent::from_event(built->first, model::ByteView(built->second))}));
    ASSERT_TRUE(pushed) << pushed.error().to_string();
    ASSERT_TRUE(pushed->rejected.empty()) << pushed->rejected[0].message;
  }
  void branch_head(const std::string& fingerprint) {
    model::BranchHead h{"feat", "origin/main", "c1", "c0", "t1", "t0", fingerprint, std::nullopt, false};
    push("ann", KnownKind::BranchHead, model::event::encode_payload(h));
  }
  // The stream as `handle`'s listing gives it; none when it is not listed.
  std::optional<RemoteStream> listed(const std::string& handle) {
    auto got = get_json<StreamListing>(as(handle), "/v1/streams");
    EXPECT_TRUE(got) << got.error().to_string();
    for (const auto& s : got ? got->streams : std::vector<RemoteStream>{})
      if (s.id == stream) return s;
    return std::nullopt;
  }
  // The browse sections that list the stream for `handle`.
  std::vector<std::string> sections_of(const std::string& handle) {
    std::vector<std::string> in;
    for (const char* section : {"review", "shared", "landed"}) {
      auto page = get_json<BrowsePage>(as(handle), std::string("/v1/browse?q=&section=") + section + "&offset=0");
      EXPECT_TRUE(page) << page.error().to_string();
      for (const auto& s : page ? page->streams : std::vector<RemoteStream>{})
        if (s.id == stream) in.push_back(section);
    }
    return in;
  }
  std::optional<std::string> review_of(const std::string& handle) {
    auto s = listed(handle);
    EXPECT_TRUE(s) << handle;
    return s ? s->review : std::nullopt;
  }
};

TEST_F(StandInTest, APrivateStreamIsItsOwnersAndItsMembersOnly) {
  model::StreamMeta meta;
  meta.title = "Plan";
  meta.owner = ids["ann"];
  push("ann", KnownKind::StreamMeta, model::event::encode_payload(meta));
  EXPECT_TRUE(listed("ann"));
  for (const char* outsider : {"bo", "cy"}) {
    EXPECT_FALSE(listed(outsider)) << outsider;
    auto browsed = get_json<BrowsePage>(as(outsider), "/v1/browse?q=&section=shared&offset=0");
    ASSERT_TRUE(browsed);
    EXPECT_TRUE(browsed->streams.empty()) << outsider;
    EXPECT_EQ(get_json<PullResponse>(as(outsider), "/v1/streams/" + stream + "/events?since=0&limit=2000")
                  .error()
                  .to_string(),
              "the team server refused: 404: no such stream");
  }
  // Only the owner says who sees it: an invited member may not.
  streams.set_members(stream, {ids["bo"]});
  EXPECT_TRUE(listed("bo"));
  EXPECT_FALSE(listed("cy"));
  const std::string access = R"({"visibility": "team", "invite": [], "uninvite": []})";
  EXPECT_EQ(post_json<StreamListing>(as("bo"), "/v1/streams/" + stream + "/access", access).error().to_string(),
            "the team server refused: 403: only the stream's owner changes who sees it");
  EXPECT_EQ(post_json<StreamListing>(as("cy"), "/v1/streams/" + stream + "/access", access).error().to_string(),
            "the team server refused: 404: no such stream");

  // In its queue, the outsider sees a place with no title and works nothing.
  auto joined = post_json<QueueListing>(as("ann"), "/v1/streams/" + stream + "/queue",
                                        R"({"action": "enqueue", "project": "p", "target": "origin/main", "head": "c1"})");
  ASSERT_TRUE(joined) << joined.error().to_string();
  for (const auto& [handle, title] : {std::pair{"bo", "Plan"}, std::pair{"cy", ""}}) {
    auto q = get_json<QueueListing>(as(handle), "/v1/queue?project=p&target=origin%2Fmain");
    ASSERT_TRUE(q && q->entries.size() == 1u) << handle;
    EXPECT_EQ(q->entries[0].title, title) << handle;
    EXPECT_EQ(q->entries[0].owner, ids["ann"]);
    EXPECT_EQ(q->entries[0].owner_handle, "ann");
  }
  EXPECT_EQ(post_json<QueueLease>(as("cy"), "/v1/streams/" + stream + "/queue/lease", "null").error().to_string(),
            "the team server refused: 404: no such stream");

  // Open to the team, everyone sees it.
  streams.set_visibility(stream, "team");
  EXPECT_TRUE(listed("cy"));
}

// A server started again without its data, or another one, gives nobody
// an id it or the other gave someone before: the stranger who signs up
// first does not become the owner of Ann's private stream. Only a server
// asked to give its ids again does.
TEST_F(StandInTest, AServerStartedAgainGivesNoOldAccountIdToSomeoneNew) {
  model::StreamMeta meta;
  meta.title = "Plan";
  meta.owner = ids["ann"];
  push("ann", KnownKind::StreamMeta, model::event::encode_payload(meta));
  standin::StandIn other_server;
  standin::Team other{other_server};
  team.forget_all();
  std::vector<std::string> strangers;
  for (standin::Team* t : {&team, &other}) {
    strangers.push_back(t->add("x@elsewhere.org", "x", "X", "pw-x").id);
    for (const auto& [handle, id] : ids) EXPECT_NE(strangers.back(), id) << handle;
    EXPECT_FALSE(streams.may_see(stream, strangers.back()));
  }
  EXPECT_NE(strangers[0], strangers[1]);
  team.forget_all(standin::Ids::reused);
  EXPECT_EQ(team.add("y@elsewhere.org", "y", "Y", "pw-y").id, strangers[0]);
  other.number_like(team);
  other.forget_all(standin::Ids::reused);
  EXPECT_EQ(other.add("z@elsewhere.org", "z", "Z", "pw-z").id, strangers[0]);
}

TEST_F(StandInTest, TheReviewWordIsEachMembersOwnUntilItLands) {
  model::StreamMeta meta;
  meta.title = "Plan";
  meta.owner = ids["ann"];
  push("ann", KnownKind::StreamMeta, model::event::encode_payload(meta));
  branch_head(std::string(64, 'a'));
  streams.set_members(stream, {ids["bo"], ids["cy"]});
  auto review = [&](const std::string& handle, const std::string& verdict, const std::string& fingerprint) {
    model::Review r{id::to_text(id::new_v7()), verdict, fingerprint, "c1", std::nullopt};
    push(handle, KnownKind::Review, model::event::encode_payload(r));
  };
  review("bo", "approve", std::string(64, 'a'));
  review("cy", "request_changes", std::string(64, 'a'));
  EXPECT_EQ(review_of("bo"), "approved");
  EXPECT_EQ(review_of("cy"), "changes_requested");
  EXPECT_EQ(review_of("ann"), std::nullopt) << "the owner reviews nothing of her own";
  review("cy", "revoke", std::string(64, 'a'));
  EXPECT_EQ(review_of("cy"), "needs_you");
  // A new head asks again of whoever judged the old one.
  branch_head(std::string(64, 'b'));
  EXPECT_EQ(review_of("bo"), "needs_you");
  EXPECT_FALSE(listed("bo")->landed);

  model::Landed landed{"origin/main", "c2"};
  model::Bytes bytes = standin::landed_payload(landed);
  streams.seal(stream, KnownKind::Landed, bytes);
  for (const char* handle : {"ann", "bo", "cy"}) {
    auto s = listed(handle);
    ASSERT_TRUE(s) << handle;
    EXPECT_TRUE(s->landed) << handle;
    EXPECT_EQ(s->review, std::nullopt) << handle << ": nothing waits on a landed stream";
  }
}

// Each stream stands in one section of the browse: the owner's own not
// shared yet and one open to the team under "shared", one with reviewers
// under "review" until it lands, then under "landed" alone.
TEST_F(StandInTest, BrowseListsAStreamInOneSection) {
  model::StreamMeta meta;
  meta.title = "Plan";
  meta.owner = ids["ann"];
  push("ann", KnownKind::StreamMeta, model::event::encode_payload(meta));
  using Sections = std::vector<std::string>;
  EXPECT_EQ(sections_of("ann"), Sections{"shared"});
  EXPECT_EQ(sections_of("bo"), Sections{});
  streams.set_visibility(stream, "team");
  EXPECT_EQ(sections_of("bo"), Sections{"shared"});
  streams.set_members(stream, {ids["bo"]});
  for (const char* handle : {"ann", "bo"}) EXPECT_EQ(sections_of(handle), Sections{"review"}) << handle;
  streams.seal(stream, KnownKind::Landed, standin::landed_payload(model::Landed{"origin/main", "c2"}));
  for (const char* handle : {"ann", "bo", "cy"}) EXPECT_EQ(sections_of(handle), Sections{"landed"}) << handle;
}

// The control route's log is JSON whatever the bodies held: a body that is
// not UTF-8 text (a git pack) is told by its size, a text body as it was.
TEST_F(StandInTest, TheRequestLogIsJsonWithABinaryBody) {
  const std::string pack("PACK\x00\x00\x00\x02\xff\xfe\x9c", 13);
  (void)post_json<PushResponse>(as("ann"), "/v1/pack", pack);
  (void)post_json<PushResponse>(as("ann"), "/v1/text", R"({"login": "ann"})");
  const auto log = nlohmann::json::parse(standin::log_json(server.log()), nullptr, false);
  ASSERT_TRUE(log.is_array());
  std::map<std::string, nlohmann::json> by_target;
  for (const auto& r : log) by_target[r["target"]] = r;
  ASSERT_TRUE(by_target.contains("/v1/pack") && by_target.contains("/v1/text")) << log.dump();
  EXPECT_TRUE(by_target["/v1/pack"]["body"].is_null());
  EXPECT_EQ(by_target["/v1/pack"]["bodyBytes"], 13);
  EXPECT_EQ(by_target["/v1/text"]["body"], R"({"login": "ann"})");
}

}  // namespace
}  // namespace cv::sync
