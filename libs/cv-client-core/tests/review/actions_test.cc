// What the review side records: verdicts with their refusals, putting a
// stream up for review, check jobs by name, check verdicts with their
// recheck times and turns, and the acknowledgement mark.
#include "cv/core/review/check_runs.h"
#include "cv/core/review/verdicts.h"
#include "review_fixture.h"

namespace cv::core::testing {
namespace {

// Tries each refusal with its exact message, checks that none of them left a record, and then
// gives two verdicts that are accepted.
TEST_F(ReviewTest, VerdictRefusals) {
  const std::string theirs = colleague_stream();
  const std::string headless = colleague_stream();
  // headless gets no such call on purpose: it is the stream without commits.
  at_head(theirs, "h1", "fp1");
  at_head(s, "h1", "fp1");
  const std::string renamed = colleague_stream("me");  // the author's name, another computer
  at_head(renamed, "h1", "fp1");
  struct Case {
    std::string stream;
    std::string verdict;
    std::optional<std::string> note;
    std::string message;
    // The head the reviewer was shown. Left out, no comparison with the newest head is made.
    std::optional<std::string> seen = std::nullopt;
  };
  // Signed out, a colleague's stream takes no verdict: it would go to the
  // team under no account. Signed in, the other refusals follow.
  {
    auto signed_out = review::review_stream(*engine, theirs, "approve", std::nullopt, 3000, std::nullopt);
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error().text(),
              "sign in to give a verdict on ann's stream: a verdict counts only under your team account");
  }
  engine->account = "acct-me";
  const std::string moved = "the branch has moved on since the version you looked at; look at its new changes first";
  // The order of the checks shows in the first case: both the verdict and the stream are wrong,
  // and the verdict is reported. In the same way a note of only whitespace counts as no note.
  const std::vector<Case> cases = {
      {"nope", "Approve", std::nullopt, "unknown verdict Approve"},
      {"nope", "approve", std::nullopt, "unknown stream nope"},
      {s, "approve", std::nullopt, "you drive this stream; reviewers approve it"},
      {renamed, "approve", std::nullopt, "you drive this stream; reviewers approve it"},
      {headless, "approve", std::nullopt, "the branch has no commits to review yet"},
      {theirs, "request_changes", std::string(" \n\t "), "say what should change"},
      {theirs, "request_changes", std::nullopt, "say what should change"},
      // Shown an earlier head than the newest: no verdict binds to what was not seen.
      {theirs, "approve", std::nullopt, moved, "h0"},
      {theirs, "request_changes", std::string("fix it"), moved, "h0"},
  };
  for (const auto& c : cases) {
    // These views point into the case's own strings, which outlive the call.
    std::optional<std::string_view> note, seen;
    if (c.note) note = *c.note;
    if (c.seen) seen = *c.seen;
    auto r = review::review_stream(*engine, c.stream, c.verdict, note, 3000, seen);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  // A refused verdict must leave no trace, or it would be counted with the two given below.
  EXPECT_EQ(engine->stream(theirs).value()->count_of_kind(model::KnownKind::Review), 0u);

  ok(review::review_stream(*engine, theirs, "approve", std::string(" \n "), 3000, std::string_view("h1")));
  // No seen head is passed, and the verdict is accepted against the newest one.
  ok(review::review_stream(*engine, theirs, "request_changes", std::string("  fix  the name \n"), 3100));
  const auto* st = engine->stream(theirs).value();
  ASSERT_EQ(st->count_of_kind(model::KnownKind::Review), 2u);
  auto first = review_payload(*st, 0);
  auto second = review_payload(*st, 1);
  // The blank note is stored as none. The other is trimmed at its ends only: the two spaces inside
  // "fix  the name" stay.
  EXPECT_FALSE(first.note);
  EXPECT_EQ(second.note, "fix  the name");
  EXPECT_NE(first.review_id, second.review_id);
  EXPECT_EQ(first.review_id.size(), 36u);
  // A verdict keeps both the head and the fingerprint it was given on.
  EXPECT_EQ(first.fingerprint, "fp1");
  EXPECT_EQ(first.head, "h1");
}

TEST_F(ReviewTest, PuttingUpForReviewKeepsTheFirstTime) {
  done(review::put_up_for_review(*engine, s, 4000));
  // Asking again succeeds but keeps 4000. The count below covers the stream's whole life, so a
  // repeat that wrote another record would raise it.
  done(review::put_up_for_review(*engine, s, 5000));
  EXPECT_EQ(engine->stream_meta(s).value().review_asked_ms, 4000u);
  EXPECT_EQ(engine->stream(s).value()->count_of_kind(model::KnownKind::StreamMeta), 2u);
  const std::string theirs = colleague_stream();
  EXPECT_EQ(review::put_up_for_review(*engine, theirs, 4000).error().text(),
            "only the stream's author puts it up for review");
}

TEST_F(ReviewTest, CheckJobsByName) {
  const std::string bare = new_stream("bare", 1500);
  EXPECT_EQ(review::run_check(*engine, bare, "lint").error().text(), "the branch has no commits yet");
  at_head(bare, "h1", "fp1");
  // "conflicts" is built in: it runs although this stream has no policy text that lists it.
  auto conflicts = ok(review::run_check(*engine, bare, "conflicts"));
  EXPECT_EQ(conflicts.rule, review::conflicts_rule());
  EXPECT_EQ(conflicts.head, "h1");
  EXPECT_EQ(conflicts.branch, "feature");
  EXPECT_EQ(conflicts.target, "origin/main");
  EXPECT_FALSE(conflicts.own_branch || conflicts.pending_summary || conflicts.note || conflicts.due_ms);
  EXPECT_FALSE(conflicts.pending_before || conflicts.by_hand);

  // The policy has a check that runs on the queue's candidate and one without a "run" line. It has
  // no [land] part.
  at_head(s, "h1", "fp1",
          std::string("[[check]]\nname = \"q\"\n"
                      "instructions = \"x\"\nrun = \"queue\"\n[[check]]\nname = \"lint\"\nskill = \"l\""));
  struct Case {
    std::string stream;
    std::string check;
    std::string message;
  };
  // Names must match exactly, so "Lint" is not "lint". "landing" is looked up in [land] and has a
  // message of its own.
  const std::vector<Case> cases = {
      {"nope", "lint", "unknown stream nope"},
      {bare, "lint", "the policy has no check lint"},
      {bare, "landing", "the policy names no landing skill ([land])"},
      {s, "q", "q runs on the queue's candidate, and there is none yet"},
      {s, "Lint", "the policy has no check Lint"},
  };
  for (const auto& c : cases) EXPECT_EQ(review::run_check(*engine, c.stream, c.check).error().text(), c.message);
  EXPECT_EQ(ok(review::run_check(*engine, s, "lint")).rule.skill, "l");
  // The candidate gives q something to run on. Its job then takes the head c9 from the queue, not
  // the stream's h1, and own_branch keeps the stream's branch "feature".
  queue_event(s, model::Queue{.action = "candidate", .target = "origin/main", .head = "h1", .candidate = "c9",
                             .branch = "corvane/queue/feature"},
              3000);
  auto q = ok(review::run_check(*engine, s, "q"));
  EXPECT_EQ(q.head, "c9");
  EXPECT_EQ(q.own_branch, "feature");
  // A policy that cannot be used fails every name with the policy's own error; here that comes
  // before lint is looked up.
  at_head(s, "h1", "fp1", std::string("[land]"), 3100);
  EXPECT_EQ(review::run_check(*engine, s, "lint").error().text(), "[land] needs a skill or instructions");
}

TEST_F(ReviewTest, CheckVerdicts) {
  // The verdict word is checked before the stream, so "Pass" is reported although "nope" is
  // unknown as well.
  EXPECT_EQ(review::record_verdict(*engine, "nope", "lint", {"Pass", "x"}, 1).error().text(),
            "verdict is pass, fail or pending");
  at_head(s, "h1", "fp1", std::string("[[check]]\nname = \"lint\"\nskill = \"l\""));
  EXPECT_EQ(review::record_verdict(*engine, s, "other", {"pass", "x"}, 1).error().text(),
            "the policy has no check other");

  struct Case {
    std::string verdict;
    std::optional<std::uint64_t> minutes;
    std::optional<std::uint64_t> recheck;
  };
  const std::uint64_t now = 1'000'000;
  // Only a pending verdict gets a recheck time: 10 minutes when none are given, at least 1 and at
  // most 240. With now at 1,000,000 the first case gives 1,600,000, 0 minutes gives 1,060,000, and
  // 500 is cut to 240. A pass ignores its 30 minutes.
  const std::vector<Case> cases = {
      {"pending", std::nullopt, now + 10 * 60000}, {"pending", 0, now + 60000}, {"pending", 500, now + 240 * 60000},
      {"pending", 30, now + 30 * 60000},           {"pass", 30, std::nullopt},  {"fail", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The summary loses its outer spaces but keeps the inner pair, and a url of only spaces is
    // stored as none.
    review::VerdictReport report{c.verdict, "  all  good  ", std::string("   "), c.minutes, true};
    auto r = ok(review::record_verdict(*engine, s, "lint", report, now));
    EXPECT_EQ(r.recheck_ms, c.recheck) << c.verdict << " " << c.minutes.value_or(99);
    EXPECT_EQ(r.summary, "all  good");
    EXPECT_FALSE(r.url);
    EXPECT_EQ(r.head, "h1");
    EXPECT_TRUE(r.needs_author);
    EXPECT_FALSE(r.turn_id) << "no turn is open";
  }

  // A start without an end leaves t7 open, so the next verdict is tied to it without naming it.
  model::TurnStart start;
  start.turn_id = "t7";
  ok(engine->seal(s, start, new_txn(), now));
  // The verdicts above were recorded while no turn was open, so they do not count for t7.
  EXPECT_FALSE(ok(review::turn_has_gate_result(*engine, s, "t7")));
  auto r = ok(review::record_verdict(*engine, s, "lint", {"pass", "", std::string(" http://ci/1 ")}, now));
  EXPECT_EQ(r.turn_id, "t7");
  EXPECT_EQ(r.url, "http://ci/1");
  EXPECT_EQ(r.summary, "");
  EXPECT_TRUE(ok(review::turn_has_gate_result(*engine, s, "t7")));
  EXPECT_EQ(review::turn_has_gate_result(*engine, "nope", "t7").error().text(), "unknown stream nope");
}

TEST_F(ReviewTest, AcknowledgementMark) {
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t value;
  };
  // The mark is kept as text. Digits with at most one leading plus are read; anything else counts
  // as 0. The largest 64-bit value is still accepted, and one more gives 0 instead of wrapping
  // round.
  const std::vector<Case> cases = {
      {std::nullopt, 0}, {"", 0}, {"-5", 0}, {"12a", 0}, {"18446744073709551616", 0}, {"+", 0},
      {"++4", 0},        {"+42", 42}, {"18446744073709551615", 18446744073709551615ull}, {"7", 7},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> v;
    if (c.stored) v = *c.stored;
    ASSERT_TRUE(engine->store.meta_set("acked:" + s, v).ok());
    EXPECT_EQ(ok(review::acked(engine->store, s)), c.value) << c.stored.value_or("absent");
  }
  ASSERT_TRUE(engine->store.meta_set("acked:" + s, std::string_view("9")).ok());
  // The mark does not move back: 5 is below the stored 9, so the store keeps "9".
  done(review::set_acked(engine->store, s, 5));
  EXPECT_EQ(engine->store.meta_get("acked:" + s).value(), "9");
  // Text that cannot be read counts as 0, so 10 is higher and replaces it. A damaged mark does not
  // block later ones.
  ASSERT_TRUE(engine->store.meta_set("acked:" + s, std::string_view("junk")).ok());
  done(review::set_acked(engine->store, s, 10));
  EXPECT_EQ(engine->store.meta_get("acked:" + s).value(), "10");
}

}  // namespace
}  // namespace cv::core::testing
