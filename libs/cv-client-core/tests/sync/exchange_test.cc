// One shared stream's exchange on a real engine: what is pushed (this
// computer's events past the server's counts, redacted content withheld),
// how pulled pages are decoded and stored, and following a team stream.
#include <cctype>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../engine/engine_fixture.h"
#include "cv/core/features/comments.h"
#include "cv/core/sync/exchange.h"
#include "cv/model/stream_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/tool_records.h"
#include "cv/model/wire.h"

namespace cv::core::sync_exchange {
namespace {

using testing::ok;

class ExchangeTest : public testing::EngineTest {
 protected:
  std::string prompt(const std::string& stream, const std::string& text, std::uint64_t at) {
    model::Prompt p;
    p.turn_id = "t-" + text;
    p.text = text;
    return ok(engine->seal(stream, p, testing::new_txn(), at)).id;
  }
  // A colleague's next event in the stream, built on the log as it stands
  // here but not linked in.
  std::pair<model::Event, model::Bytes> colleague_event(const std::string& stream, std::uint64_t at) {
    model::Prompt p;
    p.turn_id = "p";
    p.text = "pulled " + std::to_string(at);
    auto built = log_of(stream).next_header(testing::other_device(), {model::event::encode_payload(p),
                                                                      model::KnownKind::Prompt, "peer",
                                                                      testing::new_txn(), at});
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }
  std::size_t mine_in(const std::vector<Pulled>& list) {
    std::size_t n = 0;
    for (const auto& [e, p] : list) n += e.header().device == engine->store.device();
    return n;
  }
};

TEST_F(ExchangeTest, PushListHoldsOnlyOwnEventsPastTheServersCount) {
  std::string s = new_stream();
  prompt(s, "one", 1100);
  prompt(s, "two", 1200);
  model::Prompt theirs;
  theirs.turn_id = "x";
  theirs.text = "from a colleague";
  foreign_record(s, theirs, 1300);
  const std::string me = engine->store.device().to_text();
  auto all = ok(events_to_push(*engine, s, {}));
  EXPECT_EQ(all.size(), 3u);  // the StreamMeta and two prompts
  EXPECT_EQ(mine_in(all), all.size());
  auto past = ok(events_to_push(*engine, s, {{me, 2}, {testing::other_device().to_text(), 0}}));
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0].first.header().device_seq, 3u);
  // A count under a key that is no device id counts for nothing.
  EXPECT_EQ(ok(events_to_push(*engine, s, {{"not-a-uuid", 3}})).size(), 3u);
  EXPECT_EQ(events_to_push(*engine, "nope", {}).error().text(), "unknown stream nope");
}

// The server may name this computer in any of a UUID's written forms: each
// one counts, so the events it holds are not pushed again.
TEST_F(ExchangeTest, TheServersCountCountsInEveryFormOfTheDeviceId) {
  std::string s = new_stream();
  prompt(s, "one", 1100);
  prompt(s, "two", 1200);
  std::string me = engine->store.device().to_text();
  std::string simple, upper;
  for (char c : me)
    if (c != '-') simple += c;
  for (char c : me) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& key : {me, simple, upper, "{" + me + "}", "urn:uuid:" + me}) {
    auto past = ok(events_to_push(*engine, s, {{key, 2}}));
    ASSERT_EQ(past.size(), 1u) << key;
    EXPECT_EQ(past[0].first.header().device_seq, 3u) << key;
  }
}

TEST(DeviceFrontier, ReadsFourFormsOfAnIdAndNothingElse) {
  const std::string h = "0123abcd-4567-89ef-0123-456789abcdef";
  const auto id = model::DeviceId::from_bytes(*model::parse_uuid(h));
  struct Case {
    std::string key;
    bool read;
  } cases[] = {
      {h, true},
      {"0123abcd456789ef0123456789abcdef", true},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
      {"0123ABcd456789eF0123456789abcdef", true},
      {"{" + h + "}", true},
      {"urn:uuid:" + h, true},
      {" " + h, false},
      {"{0123abcd456789ef0123456789abcdef}", false},
      {"URN:UUID:" + h, false},
      {"0123abcd4-567-89ef-0123-456789abcdef", false},
      {"0123abcd-4567-89ef-0123-456789abcdeg", false},
      {"laptop", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto read = device_key(c.key);
    EXPECT_EQ(read.has_value(), c.read) << c.key;
    if (read && c.read) {
      EXPECT_EQ(model::DeviceId::from_bytes(*read), id) << c.key;
    }
  }
  EXPECT_EQ(device_frontier({{std::string(32, '0'), 4}}).begin()->first, model::DeviceId::from_bytes(model::Uuid{}));
  // Of two keys naming one device, the greater in byte order gives the count.
  auto both = device_frontier({{h, 3}, {"{" + h + "}", 7}, {"laptop", 4}});
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.at(id), 7u);
  const std::string lettered = "a0000000-0000-0000-0000-00000000000b";
  auto cases_of = device_frontier({{lettered, 5}, {"A0000000-0000-0000-0000-00000000000B", 9}});
  EXPECT_EQ(cases_of.begin()->second, 5u);
  EXPECT_EQ(device_frontier({{h, 18446744073709551615u}}).at(id), 18446744073709551615u);
  // The frontier is ordered by the ids' bytes, not by their texts.
  auto order = device_frontier({{"B0000000-0000-0000-0000-000000000000", 1}, {"a0000000-0000-0000-0000-000000000000", 2}});
  EXPECT_EQ(order.begin()->second, 2u);
}

TEST_F(ExchangeTest, RedactedPayloadIsPushedWithoutIt) {
  std::string s = new_stream();
  prompt(s, "secret", 1100);
  auto list = ok(events_to_push(*engine, s, {}));
  const auto& secret = list.back().first;
  model::Redact r;
  r.payload_hash = secret.header().payload_hash.to_hex();
  r.reason = "a key";
  ok(engine->seal_bytes(s, model::KnownKind::Redact, model::event::encode_payload(r), testing::new_txn(), 1200));
  auto after = ok(events_to_push(*engine, s, {}));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].first.id(), secret.id());
  EXPECT_FALSE(after[1].second);
  EXPECT_TRUE(after[0].second);
  EXPECT_TRUE(after[2].second);
}

TEST_F(ExchangeTest, OwedRedactionIsSealedBeforeThePush) {
  std::string s = new_stream();
  prompt(s, "my key AKIA" + std::string(16, 'B') + " leaked", 1100);
  auto list = ok(events_to_push(*engine, s, {}));
  // The StreamMeta, the prompt without its payload, and the Redact sealed for it.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[1].second);
  EXPECT_EQ(list[2].first.header().kind, model::Kind(model::KnownKind::Redact));
  ASSERT_TRUE(list[2].second);
  // Sealed once: the next push list owes nothing more.
  EXPECT_EQ(ok(events_to_push(*engine, s, {})).size(), 3u);
}

TEST_F(ExchangeTest, PulledEventsAreSortedCheckedAndStored) {
  // Events of a colleague made in a scratch engine's stream of the same id.
  std::string s = new_stream();
  auto make = [&](std::uint64_t at) { return colleague_event(s, at); };
  auto first = make(2000);
  // The second needs the first linked to be built; build it on a copy.
  ASSERT_TRUE(log_of(s).append(first.first, first.second).ok());
  auto second = make(2100);
  // Undo the link by reopening from the store, which never saw `first`.
  reopen();
  auto page = std::vector<sync::ServerEvent>{
      {2, model::WireEvent::from_event(second.first, model::ByteView(second.second))},
      {1, model::WireEvent::from_event(first.first, model::ByteView(first.second))}};
  auto decoded = decode_pulled(page);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(ok(store_pulled_events(*engine, s, *decoded)), 2u);
  EXPECT_EQ(ok(store_pulled_events(*engine, s, *decoded)), 0u);
  reopen();
  EXPECT_EQ(log_of(s).size(), 3u);

  // A gap is passed over and not counted.
  auto third = make(2200);
  ASSERT_TRUE(log_of(s).append(third.first, third.second).ok());
  auto fourth = make(2300);
  reopen();
  EXPECT_EQ(ok(store_pulled_events(*engine, s, {{fourth.first, fourth.second}})), 0u);
}

// A page goes to the store in one transaction: when the store refuses it,
// the stream in memory holds none of it either, so the same page taken
// again is stored whole.
TEST_F(ExchangeTest, APageTheStoreRefusesIsHeldNowhere) {
  std::string s = new_stream();
  auto first = colleague_event(s, 2000);
  ASSERT_TRUE(log_of(s).append(first.first, first.second).ok());
  auto second = colleague_event(s, 2100);
  reopen();
  const std::size_t before = log_of(s).size();
  const std::vector<Pulled> page = {{first.first, first.second}, {second.first, second.second}};
  sqlite3* db = engine->store.raw_connection();
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TRIGGER full_disk BEFORE INSERT ON events WHEN NEW.device_seq = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto refused = store_pulled_events(*engine, s, page);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("the disk is full"), std::string::npos) << refused.error().text();
  EXPECT_EQ(log_of(s).size(), before);
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER full_disk", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(ok(store_pulled_events(*engine, s, page)), 2u);
  reopen();
  EXPECT_EQ(log_of(s).size(), before + 2);
}

// A colleague's comment whose anchor no diff could hold (here a path out of
// the checkout, there one of 4 MiB), or whose words pass what a comment may
// hold (an add, an edit of a good comment), is stored without its payload:
// the events after it still link and are kept, the good comment is listed
// with its own words, and the bad ones are neither listed nor held in memory.
TEST_F(ExchangeTest, PulledCommentsWithBadAnchorsOrLongWordsKeepTheirPlaceWithoutTheirWords) {
  std::string s = new_stream();
  auto sealed = [&](const model::Comment& c, std::uint64_t at) {
    auto built = log_of(s).next_header(testing::other_device(), {model::event::encode_payload(c),
                                                                  model::KnownKind::Comment, "peer",
                                                                  testing::new_txn(), at});
    EXPECT_TRUE(built.ok());
    EXPECT_TRUE(log_of(s).append(built->first, built->second).ok());
    return std::move(built).value();
  };
  auto comment = [&](std::string id, std::string path, std::uint64_t at,
                     std::string body = std::string()) {
    model::Comment c = comments::op_payload(std::move(id), "add");
    c.body = body.empty() ? "pulled words " + std::to_string(at) : std::move(body);
    c.anchor = model::CommentAnchor{std::move(path), "new", 1, "x", std::nullopt, std::nullopt, std::nullopt};
    return sealed(c, at);
  };
  const std::string too_long(comments::kMaxCommentBodyBytes + 1, 'w');
  auto out_of_checkout = comment("c1", "../../../../etc/passwd", 2000);
  auto huge = comment("c2", std::string(4u << 20, 'p'), 2100);
  auto fine = comment("c3", "src/a.txt", 2200);
  auto long_words = comment("c4", "src/a.txt", 2300, too_long);
  model::Comment edit = comments::op_payload("c3", "edit");
  edit.body = too_long;
  auto long_edit = sealed(edit, 2400);
  auto longest = comment("c5", "src/a.txt", 2500, std::string(comments::kMaxCommentBodyBytes, 'k'));
  reopen();
  const std::vector<Pulled> page = {{out_of_checkout.first, out_of_checkout.second},
                                    {huge.first, huge.second},
                                    {fine.first, fine.second},
                                    {long_words.first, long_words.second},
                                    {long_edit.first, long_edit.second},
                                    {longest.first, longest.second}};
  EXPECT_EQ(ok(store_pulled_events(*engine, s, page)), 6u);
  for (int pass = 0; pass < 2; ++pass) {
    const log::Stream& held = log_of(s);
    for (const auto* bad : {&out_of_checkout, &huge, &long_words, &long_edit})
      EXPECT_FALSE(held.payload(bad->first.header().payload_hash));
    EXPECT_TRUE(held.payload(fine.first.header().payload_hash));
    auto listed = ok(comments::list_comments(*engine, s));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "c3");
    EXPECT_EQ(listed[0].body, "pulled words 2200");
    EXPECT_FALSE(listed[0].edited);
    EXPECT_EQ(listed[1].id, "c5");
    reopen();
  }
}

TEST_F(ExchangeTest, ABadThirdEventRefusesTheWholePage) {
  std::string s = new_stream();
  auto list = ok(events_to_push(*engine, s, {}));
  auto good = model::WireEvent::from_event(list[0].first, model::ByteView(*list[0].second));
  std::vector<sync::ServerEvent> page = {{1, good}, {2, good}, {3, model::WireEvent{"!!not base64", std::nullopt}}};
  auto decoded = decode_pulled(page);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "the team server refused: invalid base64 in header");
}

TEST_F(ExchangeTest, FollowingIsKeptOnceAndDropsTheRemovedMark) {
  std::string id = model::StreamId::new_v7().to_text();
  ASSERT_TRUE(engine->store.meta_set("removed:" + id, std::string_view("1")));
  ASSERT_TRUE(follow_stream(*engine, id));
  ASSERT_TRUE(follow_stream(*engine, id));
  EXPECT_EQ(engine->store.shared_streams().value().size(), 1u);
  EXPECT_FALSE(engine->store.meta_get("removed:" + id).value());
  EXPECT_TRUE(engine->stream(id));
  EXPECT_EQ(follow_stream(*engine, "not-a-stream").error().text(), "unknown stream not-a-stream");
  std::vector<StreamSummary> summaries(2);
  summaries[0].id = id;
  summaries[0].own = true;
  summaries[1].id = "other";
  summaries[1].own = true;
  EXPECT_EQ(unshared_own_streams({id}, summaries), std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace cv::core::sync_exchange
