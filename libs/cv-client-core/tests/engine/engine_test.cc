#include <sqlite3.h>
#include <algorithm>
#include <stdlib.h>

#include "engine_fixture.h"

namespace cv::core::testing {
namespace {

using model::StreamMeta;

TEST_F(EngineTest, AnEmptyStoreOpensWithNoStreamsAndTheFallbackAuthor) {
  EXPECT_TRUE(engine->streams.empty());
  EXPECT_EQ(engine->author, "me");
  EXPECT_FALSE(engine->account);
  EXPECT_FALSE(engine->projects_dir);
  EXPECT_FALSE(engine->search_backlog);
}

TEST_F(EngineTest, AStoreThatCannotBeLoadedFailsTheOpeningWithItsText) {
  new_stream();
  engine.reset();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE events SET header = x'00'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto opened = Engine::open(open_store(), "me");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().variant, CoreError::Variant::Store);
  EXPECT_TRUE(opened.error().text().starts_with("stored event is unreadable: ")) << opened.error().text();
}

// The start-up count moves while the record is read: streams are told as
// done while later ones are still to be read, so an event written to the
// last stream when the first stream is told is loaded with it. Read all at
// once, every stream would be read before the count first moved.
TEST_F(EngineTest, TheStartCountMovesWhileLaterStreamsAreStillToBeRead) {
  engine.reset();
  constexpr int kStreams = 400;
  std::vector<log::Stream> logs;
  {
    store::Store store = open_store();
    auto txn = store.begin();
    ASSERT_TRUE(txn.ok());
    for (int s = 0; s < kStreams; ++s) {
      log::Stream& log = logs.emplace_back(model::StreamId::new_v7());
      for (int k = 0; k < 3; ++k) {
        const std::string text = "stream " + std::to_string(s) + " event " + std::to_string(k);
        auto sealed = log.next_header(store.device(), {model::Bytes(text.begin(), text.end()),
                                                       model::KnownKind::AgentMessage, "me", new_txn(),
                                                       1000u + static_cast<std::uint64_t>(k)});
        ASSERT_TRUE(sealed.ok());
        auto& [event, bytes] = *sealed;
        ASSERT_TRUE(store.insert_event(*txn, event, bytes).ok());
        ASSERT_TRUE(log.append(std::move(event), std::move(bytes)).ok());
      }
    }
    ASSERT_TRUE(txn->commit().ok());
  }
  // The stream read last: the greatest id.
  log::Stream& last = *std::max_element(logs.begin(), logs.end(), [](const log::Stream& a, const log::Stream& b) {
    return a.id().bytes < b.id().bytes;
  });
  std::optional<model::Event> added;
  std::vector<std::pair<std::size_t, std::size_t>> heard;
  store::Store writer = open_store();
  auto opened = Engine::open(open_store(), "me", [&](std::size_t done, std::size_t total) {
    heard.emplace_back(done, total);
    if (done != 1) return;
    auto sealed = last.next_header(writer.device(), {model::Bytes{'l', 'a', 't', 'e'}, model::KnownKind::AgentMessage,
                                                     "me", new_txn(), 5000});
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(writer.append(sealed->first, sealed->second).ok());
    added = sealed->first;
  });
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  ASSERT_EQ(heard.size(), std::size_t{kStreams} + 1);
  for (std::size_t k = 0; k < heard.size(); ++k)
    EXPECT_EQ(heard[k], std::make_pair(k, std::size_t{kStreams})) << k;
  ASSERT_TRUE(added);
  const log::Stream& loaded = opened->streams.at(last.id());
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded.nth(3)->id(), added->id());
  EXPECT_TRUE(loaded.payload(added->header().payload_hash));
}

TEST_F(EngineTest, FeatureMemosAreOnePerTypeAndStartEmpty) {
  struct Runs {
    std::vector<int> held;
  };
  const Engine& shared = *engine;
  EXPECT_TRUE(shared.memo<Runs>().held.empty());
  shared.memo<Runs>().held.push_back(7);
  EXPECT_EQ(engine->memo<Runs>().held, std::vector<int>{7});
  EXPECT_TRUE(engine->memo<std::vector<int>>().empty());
}

TEST_F(EngineTest, TheStoredAccountNamesTheAuthorUntilSignOut) {
  const std::string account = R"({"id":"acc-1","email":"a@b.c","handle":"ada","name":"Ada","admin":false,"disabled":false})";
  ASSERT_TRUE(engine->store.meta_set("account", std::string_view(account)).ok());
  reopen("fallback");
  EXPECT_EQ(engine->author, "ada");
  EXPECT_EQ(engine->account, "acc-1");

  ASSERT_TRUE(engine->store.meta_set("account_signed_out", std::string_view("1")).ok());
  reopen("fallback");
  EXPECT_EQ(engine->author, "fallback");
  EXPECT_FALSE(engine->account);
}

TEST_F(EngineTest, AnUnreadableAccountCountsAsNone) {
  for (std::string_view bad : {"not json", R"({"id":"x"})", R"({"id":1,"email":"","handle":"h","name":null,"admin":false,"disabled":false})"}) {
    ASSERT_TRUE(engine->store.meta_set("account", bad).ok());
    reopen("fallback");
    EXPECT_EQ(engine->author, "fallback") << bad;
    EXPECT_FALSE(engine->account) << bad;
  }
}

// An older build kept the server's address as typed: at open it is kept as
// a sign-in keeps it now, and this computer's devices and the handles' past
// holders there move with it, unless the address as kept has its own.
TEST_F(EngineTest, AnAddressInCapitalsIsRewrittenWithTheRecordsKeptForIt) {
  const std::string typed = "HTTP://Team.Example:8080", cut = "http://team.example:8080";
  auto meta = [&](const std::string& key) {
    auto got = engine->store.meta_get(key);
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : std::nullopt;
  };
  for (const bool cut_has_own : {false, true}) {
    SCOPED_TRACE(cut_has_own);
    ASSERT_TRUE(engine->store.meta_set("server_url", std::string_view(typed)).ok());
    for (const std::string prefix : {"devices:", "handles:"}) {
      ASSERT_TRUE(engine->store.meta_set(prefix + typed, std::string_view("[\"old\"]")).ok());
      const std::optional<std::string_view> own =
          cut_has_own ? std::optional<std::string_view>("[\"own\"]") : std::nullopt;
      ASSERT_TRUE(engine->store.meta_set(prefix + cut, own).ok());
    }
    reopen();
    EXPECT_EQ(meta("server_url"), cut);
    for (const std::string prefix : {"devices:", "handles:"}) {
      EXPECT_EQ(meta(prefix + cut), cut_has_own ? "[\"own\"]" : "[\"old\"]") << prefix;
      EXPECT_EQ(meta(prefix + typed), cut_has_own ? std::optional<std::string>("[\"old\"]") : std::nullopt) << prefix;
    }
  }
}

TEST(LocalUserName, UserThenUsernameThenMe) {
  const char* user = getenv("USER");
  const char* username = getenv("USERNAME");
  std::string saved_user = user ? user : "", saved_username = username ? username : "";
  setenv("USER", "", 1);
  EXPECT_EQ(local_user_name(), "");
  unsetenv("USER");
  setenv("USERNAME", "win", 1);
  EXPECT_EQ(local_user_name(), "win");
  unsetenv("USERNAME");
  EXPECT_EQ(local_user_name(), "me");
  setenv("USER", "\xff\xfe", 1);
  EXPECT_EQ(local_user_name(), "me");
  if (user) setenv("USER", saved_user.c_str(), 1); else unsetenv("USER");
  if (username) setenv("USERNAME", saved_username.c_str(), 1); else unsetenv("USERNAME");
}

TEST_F(EngineTest, StreamsAreFoundFromEveryTextFormOfTheirId) {
  const std::string id = new_stream();
  std::string plain, upper;
  for (char c : id) {
    if (c != '-') plain += c;
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const std::string& form : {id, plain, upper, "{" + id + "}", "urn:uuid:" + id, "URN:UUID:" + upper}) {
    auto s = engine->stream(form);
    ASSERT_TRUE(s.ok()) << form;
    EXPECT_EQ(id::to_text(s.value()->id()), id);
  }
  for (const std::string& bad : {std::string("nope"), id + "0", "{" + id, std::string(id).replace(8, 1, "x")}) {
    auto s = engine->stream(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().text(), "unknown stream " + bad);
  }
  // A well-formed id of no held stream.
  EXPECT_EQ(engine->stream("00000000-0000-0000-0000-000000000000").error().variant,
            CoreError::Variant::UnknownStream);
}

TEST_F(EngineTest, AuthorshipIsTheCreatingDeviceOrTheLatestOwner) {
  const std::string mine = new_stream();
  EXPECT_TRUE(lib::authored_by(log_of(mine), engine->store, std::nullopt));

  // Another computer of an account: the newest decodable meta the stream's
  // author wrote names the owner, and the account is known to use the
  // creating device.
  const std::string theirs = new_stream();
  auto& log = log_of(theirs);
  const model::DeviceId laptop = other_device(0x11);
  const std::string creator = engine->store.device().to_text();
  review::HandleHistory acc;
  acc.me = review::SignedIn{{"acc", "ann@example.org", "ann", "Ann"}, {{creator, 0}}};
  review::HandleHistory acc2 = acc;
  acc2.me->account.id = "acc2";
  auto by_author = [&](const StreamMeta& m, std::uint64_t at) {
    foreign_record(theirs, m, at, engine->store.device(), engine->author);
  };
  EXPECT_FALSE(lib::authored_by(log, laptop, std::nullopt, acc));
  StreamMeta owned{.title = "t", .owner = "acc"};
  by_author(owned, 2000);
  EXPECT_TRUE(lib::authored_by(log, laptop, std::string("acc"), acc));
  EXPECT_FALSE(lib::authored_by(log, laptop, std::string("acc2"), acc2));
  // Another computer naming its own account is no owner.
  foreign_record(theirs, StreamMeta{.title = "t", .owner = "acc2"}, 2500);
  EXPECT_FALSE(lib::authored_by(log, other_device(), std::string("acc2"), acc2));
  EXPECT_TRUE(lib::authored_by(log, laptop, std::string("acc"), acc));
  StreamMeta cleared{.title = "t"};
  by_author(cleared, 3000);
  EXPECT_FALSE(lib::authored_by(log, laptop, std::string("acc"), acc));
  // An undecodable newer meta is passed over.
  foreign(theirs, model::KnownKind::StreamMeta, model::Bytes{0xff}, 4000, engine->store.device(), engine->author);
  by_author(owned, 5000);
  foreign(theirs, model::KnownKind::StreamMeta, model::Bytes{0xff}, 6000, engine->store.device(), engine->author);
  EXPECT_TRUE(lib::authored_by(log, laptop, std::string("acc"), acc));
  // On the creating device: signed out, or as the owner, or as the same
  // person under a new id (the owner's id wore her email then, at this
  // address or another), it is the author's; another account signed in there
  // is not the author.
  const model::DeviceId here = engine->store.device();
  EXPECT_TRUE(lib::authored_by(log, here, std::nullopt, {}));
  EXPECT_TRUE(lib::authored_by(log, here, std::string("acc"), acc));
  EXPECT_FALSE(lib::authored_by(log, here, std::string("zzz"), {}));
  for (const auto& [email, own] : {std::pair{"ann@example.org", true}, std::pair{"bob@example.org", false}}) {
    review::HandleHistory again = acc2;
    again.holders["ann"] = {{"acc", email, "", 1000}};
    EXPECT_EQ(lib::authored_by(log, here, std::string("acc2"), again), own) << email;
    again.elsewhere["https://old.example"] = std::move(again.holders);
    again.holders.clear();
    EXPECT_EQ(lib::authored_by(log, here, std::string("acc2"), again), own) << email << " elsewhere";
  }

  // A rebuilt server gave the id to someone else: the id alone is no owner.
  // The account is vouched for by a device it used when the owner was
  // named, or by the id having worn its email then (the holder this computer
  // last saw before it), the id and the email with nobody else since.
  struct Case {
    const char* what;
    review::Holders seen;
    std::optional<std::uint64_t> creator_from;  // since when the account uses the creating device
    bool own;
  };
  using H = review::Holder;
  for (const Case& c : {
           Case{"nothing known of the id", {}, std::nullopt, false},
           Case{"the creating device is the account's", {}, 0, true},
           Case{"the creating device became the account's after", {}, 5001, false},
           Case{"the id wore the account's email then", {{"ann", {{"acc", "ANN@example.org", "Ann", 1000}}}},
                std::nullopt, true},
           Case{"the id wore another email then", {{"ann", {{"acc", "bob@example.org", "Bob", 1000}}}}, std::nullopt,
                false},
           Case{"the account was first seen wearing the id after", {{"ann", {{"acc", "ann@example.org", "Ann", 5001}}}},
                std::nullopt, false},
           Case{"the id wore another email before the account's",
                {{"ann", {H{"acc", "bob@example.org", "Bob", 1000}, H{"acc", "ann@example.org", "Ann", 1500}}}},
                std::nullopt, true},
           Case{"the id wore another email since",
                {{"ann", {H{"acc", "ann@example.org", "Ann", 1000}}}, {"bob", {H{"acc", "bob@example.org", "Bob", 5001}}}},
                std::nullopt, false},
           // The server lost its data twice: the id went to another, the
           // account to another id, and the id back to the account.
           Case{"the account wore another id between",
                {{"ann", {H{"acc", "ann@example.org", "Ann", 1000}, H{"acc2", "ann@example.org", "Ann", 2000},
                          H{"acc", "ann@example.org", "Ann", 6000}}},
                 {"bob", {H{"acc", "bob@example.org", "Bob", 5500}}}},
                std::nullopt, false},
       }) {
    review::HandleHistory h;
    h.me = review::SignedIn{{"acc", "ann@example.org", "ann", "Ann"}, {{laptop.to_text(), 0}}};
    if (c.creator_from) h.me->devices[creator] = *c.creator_from;
    h.holders = c.seen;
    EXPECT_EQ(lib::authored_by(log, laptop, std::string("acc"), h), c.own) << c.what;
  }
  // Signed in nowhere: nothing vouches.
  EXPECT_FALSE(lib::authored_by(log, laptop, std::string("acc"), {}));
}

}  // namespace
}  // namespace cv::core::testing
