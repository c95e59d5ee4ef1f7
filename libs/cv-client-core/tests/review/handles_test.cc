// Who wore a handle: a team server started again may give a reviewer's old
// handle to someone new, and the review status and the comments name old
// work by the account that wrote it, never by the one wearing it now.
#include "cv/core/review/handles.h"

#include "cv/core/checks/runs.h"
#include "cv/core/features/comments.h"
#include "cv/core/timeline/shown.h"
#include "cv/model/prompt_records.h"
#include "review_fixture.h"

namespace cv::core::testing {
namespace {

const std::string kServer = "http://127.0.0.1:9";

struct HandlesTest : ReviewTest {
  void SetUp() override {
    ReviewTest::SetUp();
    ASSERT_TRUE(engine->store.meta_set("server_url", std::string_view(kServer)).ok());
  }
  void seen(std::vector<sync::AccountView> accounts, std::uint64_t at) {
    done(review::note_holders(engine->store, kServer, accounts, at));
  }
  // A colleague's stream shared with `reviewer`, which Bob approved as
  // "bob" on his computer at 3000, once this computer saw him wear it.
  std::string approved_by_bob(const std::string& reviewer) {
    const std::string theirs = colleague_stream();
    at_head(theirs, "h1", "fp1", "[review]\napprovals = 1\n");
    shared_with(theirs, {reviewer});
    seen({{"2", "bob@example.org", "bob", "Bob"}}, 1000);
    review_by(theirs, "bob", "approve", "fp1", 3000);
    return theirs;
  }
  // Bob's comment "c1" as "bob" on his computer at 3100.
  void bobs_comment(const std::string& stream) {
    model::Comment c{"c1", "add", "Why this line?", model::CommentAnchor{"a.txt", "new", 1, "x"}, std::nullopt, false,
                     std::nullopt};
    foreign_record(stream, c, 3100, kBob, "bob");
  }
};

const sync::AccountView kBobThen{"2", "bob@example.org", "bob", "Bob"};
const sync::AccountView kStranger{"2", "bo@elsewhere.org", "bob", "Bo Stranger"};
const sync::AccountView kBobNow{"3", "bob@example.org", "bob2", "Bob"};

TEST_F(HandlesTest, OldWorkIsNamedAsTheAccountThatWroteIt) {
  at_head(s, "h1", "fp1");
  shared_with(s, {"bob2"});
  seen({kBobThen}, 1000);
  review_by(s, "bob", "request_changes", "fp1", 3000);
  bobs_comment(s);
  EXPECT_FALSE(shown(4000).reviews[0].by_was) << "one account wore it so far";
  seen({kBobThen}, 4500);
  EXPECT_FALSE(shown(4600).reviews[0].by_was) << "seen again as the same account";

  // The server came back empty: the stranger signed up first with Bob's
  // handle (and his old id), Bob came back as bob2.
  seen({kStranger, kBobNow}, 5000);
  const review::WornBefore was{{"2", "bob@example.org", "Bob", 1000}, {"2", "bo@elsewhere.org", "Bo Stranger", 5000}};
  EXPECT_EQ(shown(6000).reviews[0].by_was, was);
  const auto threads = ok(comments::list_comments(*engine, s));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].author_was, was);
  // Signed in here as bob, the stranger neither edits nor deletes it.
  engine->author = "bob";
  engine->account = kStranger.id;
  for (bool allowed : {comments::edit_comment(*engine, s, "c1", "mine now", 5500).ok(),
                       comments::delete_comment(*engine, s, "c1", 5500).ok()})
    EXPECT_FALSE(allowed);
  EXPECT_EQ(ok(comments::list_comments(*engine, s))[0].body, "Why this line?");
  engine->author = "me";
  engine->account.reset();

  // Bob's new handle alone (the stranger not looked up) already tells
  // that "bob" is no longer his.
  {
    const std::string other = kServer + "/bob-renamed";
    done(review::note_holders(engine->store, other, {kBobThen}, 1000));
    done(review::note_holders(engine->store, other, {kBobNow}, 5000));
    auto was = ok(review::written_as(engine->store, other, "bob", 3000));
    ASSERT_TRUE(was);
    EXPECT_EQ(was->then, (review::Holder{"2", "bob@example.org", "Bob", 1000}));
    EXPECT_TRUE(was->now.id.empty());
    EXPECT_FALSE(ok(review::written_as(engine->store, other, "bob", 6000))) << "whose it is after: not known";
  }

  // What the stranger writes now is his, beside Bob's.
  review_by(s, "bob", "approve", "fp1", 7000, other_device(0x5A));
  const auto reviews = shown(8000).reviews;
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0].by_was, was);
  EXPECT_FALSE(reviews[1].by_was);
}

// The stranger now wearing Bob's handle is invited: Bob's old approval and
// request count for nobody and say whose they were, the stranger's own
// verdict counts, and the stream list's word for the stranger is his own.
// The holders changing is what changes the status (its cache key).
TEST_F(HandlesTest, AVerdictUnderAHandleThatChangedHandsCountsForNobody) {
  const std::string theirs = approved_by_bob("bob");
  auto word = [&] { return engine->summarize_stream(*engine->stream(theirs).value()).review; };
  EXPECT_EQ(gate(shown(4000, theirs), "approvals")->detail, "1 of 1: bob");
  EXPECT_TRUE(shown(4000, theirs).ready);
  engine->author = "bob";
  EXPECT_EQ(word(), "approved") << "Bob's own approval, while he wears the handle";

  seen({kStranger, kBobNow}, 5000);
  const std::string not_counted = "bob (Bob then)";
  auto st = shown(6000, theirs);
  EXPECT_FALSE(st.ready);
  EXPECT_EQ(gate(st, "approvals")->detail, "none yet; not counted: " + not_counted);
  ASSERT_EQ(st.reviews.size(), 1u);
  EXPECT_TRUE(st.reviews[0].by_was);
  EXPECT_EQ(word(), "needs_you") << "the stranger signed in as bob gave no verdict";

  review_by(theirs, "bob", "request_changes", "fp1", 4200);  // Bob's too, reaching this computer late
  st = shown(7000, theirs);
  EXPECT_EQ(gate(st, "changes")->state, "pass");
  EXPECT_EQ(gate(st, "changes")->detail, "Not counted: " + not_counted + ".");
  EXPECT_EQ(gate(st, "approvals")->detail, "none yet") << "his newest verdict replaced his approval";

  review_by(theirs, "bob", "approve", "fp1", 7500, other_device(0x5A));
  st = shown(8000, theirs);
  ASSERT_EQ(st.reviews.size(), 2u) << "Bob's request and the stranger's approval are two givers'";
  EXPECT_EQ(gate(st, "approvals")->detail, "1 of 1: bob");
  EXPECT_EQ(gate(st, "changes")->detail, "Not counted: " + not_counted + ".");
  EXPECT_TRUE(st.ready);
  EXPECT_EQ(word(), "approved");
}

// An older build sealed a verdict while signed out under the name the
// computer wrote under then ("me", a handle no team account wore): signed
// in on that computer it is the account's own under a name it wore then,
// and counts for nobody, never read as a stranger's not invited. The same
// name from another computer, or a handle a team account wore, is not.
TEST_F(HandlesTest, AVerdictSealedHereSignedOutUnderTheLocalNameIsTheAccountsOwn) {
  ASSERT_TRUE(engine->store.meta_set("account", std::string_view(
      R"({"id":"2","email":"bob@example.org","handle":"bob","name":"Bob","admin":false,"disabled":false})")));
  seen({kBobThen, {"7", "cy@example.org", "cy", "Cy"}}, 1000);
  const model::DeviceId here = engine->store.device();
  struct Case {
    const char* what;
    std::string handle;
    model::DeviceId device;
    std::string approvals;
    bool mine;
  };
  const Case cases[] = {
      {"sealed here under the local name", "me", here, "none yet; not counted: me (you then)", true},
      {"the same name from another computer", "me", kBob, "none yet; not counted: me (not invited to the stream)", false},
      {"a handle a team account wore", "cy", here, "none yet; not counted: cy (not invited to the stream)", false},
  };
  for (const auto& c : cases) {
    const std::string stream = colleague_stream();
    at_head(stream, "h1", "fp1", "[review]\napprovals = 1\n");
    shared_with(stream, {"bob"});
    review_by(stream, c.handle, "approve", "fp1", 3000, c.device);
    done(review::set_acked(engine->store, stream, 99));  // the team server holds it
    const auto st = shown(4000, stream);
    EXPECT_EQ(gate(st, "approvals")->detail, c.approvals) << c.what;
    ASSERT_EQ(st.reviews.size(), 1u) << c.what;
    EXPECT_EQ(st.reviews[0].by_was && st.reviews[0].by_was->mine, c.mine) << c.what;
    if (c.mine && st.reviews[0].by_was) {
      EXPECT_EQ(st.reviews[0].by_was->then.email, "bob@example.org");
    }
    // The timeline reads it so too, and a note and a prompt sealed so.
    foreign(stream, model::KnownKind::Chat, model::event::encode_payload(model::Chat{"Looks fine", std::nullopt}), 3100,
            c.device, c.handle);
    model::Prompt prompt;
    prompt.turn_id = "t1";
    prompt.text = "Tidy the notes";
    foreign(stream, model::KnownKind::Prompt, model::event::encode_payload(prompt), 3200, c.device, c.handle);
    const auto views = shown::collect(ok(shown::stream_events(*engine, stream)));
    for (const char* kind : {"review", "chat", "prompt"}) {
      const auto v = std::find_if(views.begin(), views.end(), [&](const EventView& e) { return e.kind == kind; });
      ASSERT_NE(v, views.end()) << c.what << " " << kind;
      EXPECT_EQ(v->author_was && v->author_was->value("mine", false), c.mine) << c.what << " " << kind;
    }
  }
  // Signed out, the name alone says it (as the page reads its own names).
  ASSERT_TRUE(engine->store.meta_set("account_signed_out", std::string_view("1")));
  const std::string stream = colleague_stream();
  at_head(stream, "h1", "fp1", "[review]\napprovals = 1\n");
  review_by(stream, "me", "approve", "fp1", 3000, here);
  const auto out = shown(4000, stream);
  ASSERT_EQ(out.reviews.size(), 1u);
  EXPECT_FALSE(out.reviews[0].by_was);
}

// Signed out by hand, Bob's old work under the handle he wore before the
// server gave it to a stranger still reads as his own: the account signed
// in here last and its devices say so, as they did signed in. His to read,
// not to change under the name this computer writes under meanwhile.
TEST_F(HandlesTest, SignedOutTheAccountSignedInLastStillReadsItsOldWorkAsItsOwn) {
  const std::string theirs = approved_by_bob("bob2");
  bobs_comment(theirs);
  seen({kStranger, kBobNow}, 5000);
  ASSERT_TRUE(engine->store.meta_set("account", std::string_view(
      R"({"id":"3","email":"bob@example.org","handle":"bob2","name":"Bob","admin":false,"disabled":false})")));
  done(review::note_signed_in(engine->store, kServer, {{kBob.to_text(), 10}}, 5000));
  auto mine = [&] {
    const auto st = shown(6000, theirs);
    const auto comment = ok(comments::list_comments(*engine, theirs));
    return std::pair(st.reviews.at(0).by_was && st.reviews[0].by_was->mine,
                     comment.at(0).author_was && comment[0].author_was->mine);
  };
  EXPECT_EQ(mine(), std::pair(true, true)) << "signed in as bob2";
  ASSERT_TRUE(engine->store.meta_set("account_signed_out", std::string_view("1")));
  EXPECT_EQ(mine(), std::pair(true, true)) << "signed out by hand";
  EXPECT_EQ(gate(shown(6000, theirs), "approvals")->detail, "none yet; not counted: bob (you then)");
  EXPECT_FALSE(comments::edit_comment(*engine, theirs, "c1", "changed", 6500).ok());
}

// A checks pass reads who wears each handle once for all its streams, and
// every pass reads it again: Bob's approval makes the check that runs once
// approved due, and once his handle has changed hands the next pass finds
// it due no more.
TEST_F(HandlesTest, EachChecksPassReadsWhoWearsAHandleAfresh) {
  TempDir work;
  const std::string mine = ok(engine->insert_stream("mine", work.file(""), std::string("p"), std::nullopt, 1000)).id;
  ASSERT_TRUE(engine->set_branch(mine, "feature", std::string_view("origin/main"), 1500));
  at_head(mine, "h1", "fp1",
          "[review]\napprovals = 1\n\n[[check]]\nname = \"docs\"\ninstructions = \"Write.\"\nrun = \"approved\"\n");
  engine->account = "1";
  shared_with(mine, {"bob"});
  seen({kBobThen}, 1000);
  review_by(mine, "bob", "approve", "fp1", 3000);
  agent::NamedMutex lock{"engine lock"};
  auto due = [&](std::uint64_t at) {
    std::vector<std::string> out;
    for (const auto& item : checks::due_work(*engine, lock, at)) out.push_back(item.stream + " " + item.job.rule.name);
    return out;
  };
  EXPECT_EQ(due(4000), std::vector<std::string>{mine + " docs"});
  seen({kStranger, kBobNow}, 5000);
  EXPECT_TRUE(due(6000).empty());
  engine->account.reset();
}

// Whether a sighting makes a new holder: another id, email or name does (a
// stranger who signed up first on a rebuilt server may take id, handle and
// email), the same account under its handle again does not.
TEST_F(HandlesTest, ANewHolderIsAnotherIdEmailOrName) {
  struct Case {
    const char* what;
    sync::AccountView later;
    bool worn_by_another;
  } cases[] = {
      {"the same account", {"2", "BOB@example.org", "bob", "Bob"}, false},
      {"another name", {"2", "bob@example.org", "bob", "Bo Stranger"}, true},
      {"another email", {"2", "bo@elsewhere.org", "bob", "Bob"}, true},
      {"another id", {"7", "bob@example.org", "bob", "Bob"}, true},
  };
  std::uint64_t at = 1000;
  for (const auto& c : cases) {
    const std::string server = kServer + "/" + c.what;
    done(review::note_holders(engine->store, server, {kBobThen}, at));
    done(review::note_holders(engine->store, server, {c.later}, at + 10));
    auto was = ok(review::written_as(engine->store, server, "bob", at + 5));
    EXPECT_EQ(was.has_value(), c.worn_by_another) << c.what;
    EXPECT_FALSE(ok(review::written_as(engine->store, server, "bob", at + 20))) << c.what << ": work of the holder now";
    at += 100;
  }
}

// Whom the lists name as having worn a handle before its holder now, and
// which handle they name as the holder's own before.
TEST_F(HandlesTest, TheAccountThatWoreAHandleBeforeIsTheLastOtherHolder) {
  seen({kBobThen}, 1000);
  seen({kStranger, kBobNow}, 5000);
  // The server started again once more: Bob signed up as bob2 again and
  // got another id.
  const sync::AccountView bob_again{"4", "bob@example.org", "bob2", "Bob"};
  seen({bob_again}, 9000);
  const auto history = ok(review::handle_history(engine->store));
  const review::Holder bob{"2", "bob@example.org", "Bob", 1000};
  struct Case {
    const char* what;
    sync::AccountView account;
    std::optional<review::Holder> before;
    std::optional<std::string> own_before;
  } cases[] = {
      {"the stranger under Bob's old handle", kStranger, bob, std::nullopt},
      {"Bob under his new handle", kBobNow, std::nullopt, "bob"},
      {"Bob under it with the id given anew", bob_again, std::nullopt, "bob"},
      {"Bob looked at under his old handle", kBobThen, std::nullopt, std::nullopt},
      {"a handle never seen", {"9", "cy@example.org", "cy", "Cy"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history.worn_before(c.account), c.before) << c.what;
    EXPECT_EQ(history.handle_left(c.account), c.own_before) << c.what;
  }
}

// A server whose list names one handle or one email for two accounts (a
// handle renamed onto another's, an email told apart by its case) says the
// same at every pass: its holders are noted once, not again at each look-up
// with the record growing for as long as the server says it.
TEST_F(HandlesTest, AListThatGivesAHandleOrAnEmailTwiceIsNotedOnce) {
  const sync::AccountView ann{"2", "ann@example.org", "ann", "Ann"};
  struct Case {
    const char* what;
    std::vector<sync::AccountView> list;
  } cases[] = {
      {"one handle for two accounts", {ann, {"3", "bo@example.org", "ann", "Bo"}}},
      {"one email under two handles", {ann, {"3", "ANN@example.org", "annie", "Ann"}}},
      {"one account twice", {ann, ann}},
  };
  for (const auto& c : cases) {
    const std::string server = kServer + "/" + c.what;
    const auto stored = [&] {
      auto r = engine->store.meta_get("handles:" + server);
      EXPECT_TRUE(r.ok());
      return r.ok() ? *r : std::nullopt;
    };
    done(review::note_holders(engine->store, server, c.list, 1000));
    const auto first = stored();
    ASSERT_TRUE(first) << c.what;
    for (std::uint64_t at : {2000, 3000}) done(review::note_holders(engine->store, server, c.list, at));
    EXPECT_EQ(stored(), first) << c.what;
    EXPECT_FALSE(ok(review::written_as(engine->store, server, "ann", 1500))) << c.what << ": Ann's alone";
  }
}

}  // namespace
}  // namespace cv::core::testing
