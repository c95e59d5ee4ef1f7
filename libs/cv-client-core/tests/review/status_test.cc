// The review status worked out from small event fixtures sealed through the
// engine on a real store file: the reviews that count, the gates, the checks'
// states and due jobs, the queue view and land intent, and the caches.
#include "cv/core/review/status.h"

#include "../../src/review/gates.h"
#include "cv/core/features/comments.h"
#include "cv/core/review/access.h"
#include "cv/core/review/verdicts.h"
#include "review_fixture.h"

namespace cv::core::testing {
namespace {

using review::CheckJob;

// The comments gate is switched off, so approvals and requested changes alone decide in the tests
// that use this.
const std::string kTwoApprovals = "[review]\napprovals = 2\nresolved_comments = false\n";

// Without a head there is nothing to review: the usual gates are replaced by one that waits, no
// approvals are asked for and no check is due.
TEST_F(ReviewTest, WithoutABranchHeadOnlyTheBranchGate) {
  const auto st = at(5000).status;
  ASSERT_EQ(st.gates.size(), 1u);
  EXPECT_EQ(st.gates[0], (review::GateView{"branch", "Commits to review", "waiting",
                                           "The branch has no commit of its own yet."}));
  EXPECT_FALSE(st.ready);
  EXPECT_FALSE(st.head);
  EXPECT_EQ(st.author, "me");
  EXPECT_EQ(st.approvals_needed, 0u);
  EXPECT_TRUE(at(5000).jobs.empty());
}

// Each reviewer stands for one rule, and all of them are judged together. With "fp1" as the
// current fingerprint, two approvals remain, those of bob and fay.
TEST_F(ReviewTest, TheReviewsThatCount) {
  at_head(s, "h1", "fp1", kTwoApprovals);
  review_by(s, "bob", "approve", "fp1", 3000);
  review_by(s, "carl", "approve", "fp0", 3100);            // on an old fingerprint
  review_by(s, "dan", "request_changes", "fp0", 3200);     // on an old head: still asks
  review_by(s, "me", "approve", "fp1", 3300);              // the author's own
  review_by(s, "erin", "approve", "fp1", 3400);
  review_by(s, "erin", "revoke", "fp1", 3500);             // listed, counts neither way
  review_by(s, "mallory", "approve", "fp1", 3600, engine->store.device());  // the creating computer
  review_by(s, "fay", "request_changes", "fp1", 2500);
  review_by(s, "fay", "approve", "fp1", 3700);             // the last verdict counts
  // With "team" nobody has to be listed by name for a verdict to count, so access plays no part in
  // this test.
  shared_with(s, {}, "team");
  const auto st = at(9000).status;
  std::vector<std::string> by;
  for (const auto& r : st.reviews) by.push_back(r.by);
  // "me" and "mallory" are missing altogether: a review by the author, or one from the computer
  // that created the stream, is not even listed. A revoked one still is.
  EXPECT_EQ(by, (std::vector<std::string>{"bob", "carl", "dan", "erin", "fay"}));
  EXPECT_FALSE(st.reviews[1].current);
  EXPECT_TRUE(st.reviews[0].on_server) << "another computer's review counts at once";
  // carl's approval is on the old fingerprint, erin took hers back, and fay's approval replaces
  // her earlier request.
  EXPECT_EQ(*gate(st, "approvals"), (review::GateView{"approvals", "2 approvals", "pass", "2 of 2: bob, fay"}));
  // The two verdicts age differently: an approval lapses when the fingerprint changes, but a
  // request for changes holds until its reviewer says otherwise.
  EXPECT_EQ(*gate(st, "changes"), (review::GateView{"changes", "No changes requested", "fail", "Requested by dan."}));
  EXPECT_FALSE(gate(st, "comments")) << "resolved_comments is off";
  EXPECT_FALSE(st.ready);
}

TEST_F(ReviewTest, ApprovalGateTexts) {
  struct Case {
    const char* policy;
    std::vector<std::string> approvers;
    review::GateView want;
  };
  // An empty policy means the default of one approval, with the label in the singular. When no
  // approval is needed the gate passes without a detail, even though bob gave one.
  const std::vector<Case> cases = {
      {"[review]\napprovals = 0", {"bob"}, {"approvals", "No approvals needed", "pass", std::nullopt}},
      {"", {}, {"approvals", "1 approval", "waiting", "none yet"}},
      {kTwoApprovals.c_str(), {"bob"}, {"approvals", "2 approvals", "waiting", "1 of 2: bob"}},
  };
  // Every row has its own stream and its own hundred milliseconds, so no row sees the reviews of
  // another.
  std::uint64_t ms = 2000;
  for (const auto& c : cases) {
    const std::string stream = new_stream("t", ms);
    at_head(stream, "h1", "fp1", std::string(c.policy), ms + 1);
    shared_with(stream, c.approvers);
    for (const auto& a : c.approvers) review_by(stream, a, "approve", "fp1", ms + 2);
    EXPECT_EQ(*gate(at(ms + 10, stream).status, "approvals"), c.want) << c.policy;
    ms += 100;
  }
}

// Event authors are texts only the team server checks: a verdict counts,
// either way, from an account the stream is shared with as the listing last
// said, and each gate names whose verdict it did not count and why. Until a
// listing was read nobody is known to be invited: no verdict counts, and
// the changes asked for neither block the stream nor let it be ready.
TEST_F(ReviewTest, AVerdictCountsOnlyFromWhomTheStreamIsSharedWith) {
  at_head(s, "h1", "fp1", kTwoApprovals);
  review_by(s, "bob", "approve", "fp1", 3000);
  review_by(s, "cat", "approve", "fp1", 3100);
  review_by(s, "dan", "request_changes", "fp0", 3200);  // on an old head: still asks
  const std::string unknown = "(who is invited to the stream is not known yet)";
  // The rows run in order on the same stream, each replacing the stored access. The row without a
  // listing has to stay first, as nothing here takes a stored listing away again.
  struct Case {
    std::optional<review::StreamAccess> access;
    review::GateView approvals;
    review::GateView changes;
  } cases[] = {
      {std::nullopt,  // first: no listing read yet
       {"approvals", "2 approvals", "waiting", "none yet; not counted yet: bob, cat " + unknown},
       {"changes", "No changes requested", "waiting", "Not counted yet: dan " + unknown + "."}},
      {review::StreamAccess{"private", {"bob", "dan"}},
       {"approvals", "2 approvals", "waiting", "1 of 2: bob; not counted: cat (not invited to the stream)"},
       {"changes", "No changes requested", "fail", "Requested by dan."}},
      {review::StreamAccess{"private", {}},
       {"approvals", "2 approvals", "waiting", "none yet; not counted: bob, cat (not invited to the stream)"},
       {"changes", "No changes requested", "pass", "Not counted: dan (not invited to the stream)."}},
      {review::StreamAccess{"team", {"bob"}},
       {"approvals", "2 approvals", "pass", "2 of 2: bob, cat"},
       {"changes", "No changes requested", "fail", "Requested by dan."}},
      // dan taken off the stream: his request no longer holds it back.
      {review::StreamAccess{"private", {"bob", "cat"}},
       {"approvals", "2 approvals", "pass", "2 of 2: bob, cat"},
       {"changes", "No changes requested", "pass", "Not counted: dan (not invited to the stream)."}},
  };
  for (const auto& c : cases) {
    if (c.access) done(review::set_stream_access(engine->store, s, *c.access));
    const auto st = shown(9000);
    EXPECT_EQ(*gate(st, "approvals"), c.approvals) << *c.approvals.detail;
    EXPECT_EQ(*gate(st, "changes"), c.changes) << *c.approvals.detail;
    // No other gate can hold the stream back here, so it is ready exactly when these two pass.
    // Only the last row gets there; in the third the changes gate passes but the approvals are
    // missing.
    EXPECT_EQ(st.ready, c.approvals.state == "pass" && c.changes.state == "pass") << *c.approvals.detail;
  }
}

// While the team server has signed this computer out, whom it shares the
// stream with and who wears each handle may have changed there (a server
// started again empty): no verdict counts either way, each gate says why,
// and once a pass gets through they count again.
TEST_F(ReviewTest, NoVerdictCountsWhileTheServerHasSignedThisComputerOut) {
  engine->account = "me";
  at_head(s, "h1", "fp1", kTwoApprovals);
  review_by(s, "bob", "approve", "fp1", 3000);
  review_by(s, "cat", "approve", "fp1", 3100);
  review_by(s, "dan", "request_changes", "fp1", 3200);
  shared_with(s, {"bob", "cat", "dan"});
  const std::string why =
      "(the team server has signed this computer out, so whose verdicts count is known again once you sign in again)";
  // The result tells whether anything changed: true for the first report, false when the same
  // server says the same again.
  EXPECT_TRUE(review::set_signed_out_by_server(*engine, true, "http://127.0.0.1:8740"));
  EXPECT_FALSE(review::set_signed_out_by_server(*engine, true, "http://127.0.0.1:8740")) << "told twice";
  auto st = shown(9000);
  EXPECT_EQ(*gate(st, "approvals"),
            (review::GateView{"approvals", "2 approvals", "waiting", "none yet; not counted now: bob, cat " + why}));
  // A request that is not counted for this reason makes the gate wait instead of fail, so it
  // neither blocks the stream for good nor lets it become ready.
  EXPECT_EQ(*gate(st, "changes"), (review::GateView{"changes", "No changes requested", "waiting", "Not counted now: dan " + why + "."}));
  EXPECT_FALSE(st.ready);
  // Another server's answer lifts nothing: it knows nothing of this stream.
  EXPECT_FALSE(review::set_signed_out_by_server(*engine, false, "https://other.example"));
  EXPECT_EQ(gate(shown(9000), "approvals")->state, "waiting");
  // A stream that server lists is its own, and counts as it says; listed by
  // the server that signed this computer out, under another spelling, it
  // stays uncounted.
  for (const auto& [server, counted] : {std::pair{"https://other.example", true}, {"http://127.0.0.1:8740/", false}}) {
    SCOPED_TRACE(server);
    // The last value names the server whose listing this is. It decides which server's sign-out
    // affects the stream; a slash at the end of the address makes no difference.
    ASSERT_TRUE(review::set_stream_access(engine->store, s, {"private", {"bob", "cat", "dan"}, server}).ok());
    EXPECT_EQ(gate(shown(9000), "approvals")->state, counted ? "pass" : "waiting");
  }
  // Signed out by the other one too: each hold stays until its own server answers.
  ASSERT_TRUE(review::set_stream_access(engine->store, s, {"private", {"bob", "cat", "dan"}, "https://other.example"}).ok());
  EXPECT_TRUE(review::set_signed_out_by_server(*engine, true, "https://other.example"));
  // Lifting the first server's hold changes something, hence true, but the stream is now listed by
  // the other one, whose own hold keeps its verdicts uncounted.
  EXPECT_TRUE(review::set_signed_out_by_server(*engine, false, "http://127.0.0.1:8740"));
  EXPECT_EQ(gate(shown(9000), "approvals")->state, "waiting");
  EXPECT_TRUE(review::set_signed_out_by_server(*engine, false, "https://other.example"));
  shared_with(s, {"bob", "cat", "dan"});
  st = shown(9000);
  // Nothing was reviewed anew: the verdicts were in the stream all along and count again once the
  // hold is gone, dan's request included.
  EXPECT_EQ(*gate(st, "approvals"), (review::GateView{"approvals", "2 approvals", "pass", "2 of 2: bob, cat"}));
  EXPECT_EQ(*gate(st, "changes"), (review::GateView{"changes", "No changes requested", "fail", "Requested by dan."}));
}

// Counted and uncounted requests side by side, each named once.
TEST_F(ReviewTest, TheChangesGateNamesWhoseRequestsCountAndWhoseDoNot) {
  at_head(s, "h1", "fp1", kTwoApprovals);
  review_by(s, "dan", "request_changes", "fp1", 3000);
  review_by(s, "eve", "request_changes", "fp1", 3100);
  review_by(s, "fay", "request_changes", "fp1", 3200);
  // eve is left out between two who are invited, so the names have to be sorted into both groups
  // and not merely cut off at some point.
  shared_with(s, {"dan", "fay"});
  EXPECT_EQ(*gate(shown(9000), "changes"),
            (review::GateView{"changes", "No changes requested", "fail",
                              "Requested by dan, fay. Not counted: eve (not invited to the stream)."}));
}

TEST_F(ReviewTest, AReviewGivenHereCountsOnceTheServerHoldsIt) {
  // It has to be a colleague's stream, as an author's review of their own stream does not count.
  const std::string theirs = colleague_stream();
  at_head(theirs, "h1", "fp1");
  shared_with(theirs, {"me"});
  engine->account = "acct-me";  // signed in: a verdict counts only under an account
  // The review is sealed on this computer and the returned status already lists it, with the
  // blanks around the note trimmed. It does not count yet: the server has not confirmed it, so the
  // approvals gate still waits.
  auto st = ok(review::review_stream(*engine, theirs, "approve", std::string(" fine "), 3000));
  ASSERT_EQ(st.reviews.size(), 1u);
  EXPECT_EQ(st.reviews[0].by, "me");
  EXPECT_FALSE(st.reviews[0].on_server);
  EXPECT_EQ(st.reviews[0].note, "fine");
  EXPECT_EQ(gate(st, "approvals")->state, "waiting");
  // The review is the last event of the stream, so its device_seq is the mark the server has to
  // reach. Once the mark is raised to it, the same review counts and the default of one approval
  // is met.
  const auto seq = engine->stream(theirs).value()->last()->header().device_seq;
  done(review::set_acked(engine->store, theirs, seq));
  st = shown(3100, theirs);
  EXPECT_TRUE(st.reviews[0].on_server);
  EXPECT_EQ(gate(st, "approvals")->state, "pass");
  EXPECT_EQ(st.author, "ann");
}

// A review given on stream a counts for b, because b continues a in the same project and on the
// same branch.
TEST_F(ReviewTest, AnEarlierStepsReviewCountsForTheStepThatHoldsTheBranch) {
  auto meta = [&](const std::string& id, std::optional<std::string> continues, std::uint64_t at) {
    // The head is recorded on b alone, while the reviews below are given on a.
    model::StreamMeta m{.title = "s", .branch = "feature", .project = "p", .continues = continues};
    ok(engine->set_meta(id, m, new_txn(), at));
  };
  const std::string a = new_stream("a", 1100);
  meta(a, std::nullopt, 1100);
  const std::string b = new_stream("b", 1200);
  meta(b, a, 1200);
  at_head(b, "h1", "fp1");
  shared_with(b, {"bob", "carl"});
  review_by(a, "bob", "approve", "fp1", 3000);
  review_by(a, "carl", "approve", "fp0", 3000);
  const auto st = at(4000, b).status;
  // Both reviews are taken over from a, but carl's is on an old fingerprint, so only bob's makes
  // up the one approval needed.
  ASSERT_EQ(st.reviews.size(), 2u);
  EXPECT_EQ(gate(st, "approvals")->detail, "1 of 1: bob");
  EXPECT_TRUE(st.ready);
}

// A policy that does not validate leaves a single gate, which fails with the reason. No approvals
// are asked for, as their number cannot be read from it.
TEST_F(ReviewTest, PolicyGateTexts) {
  at_head(s, "h1", "fp1", std::string("[land]"));
  auto st = at(5000).status;
  EXPECT_EQ(st.policy_error, "[land] needs a skill or instructions");
  ASSERT_EQ(st.gates.size(), 1u);
  EXPECT_EQ(st.gates[0], (review::GateView{"policy", "Policy", "fail",
                                           ".corvane/policy.toml on origin/main: [land] needs a skill or instructions"}));
  EXPECT_EQ(st.approvals_needed, 0u);
  // The later time makes this head replace the first. The last argument marks the policy as the
  // author's personal one, so the message names that as its source instead of the file on
  // origin/main.
  at_head(s, "h1", "fp1", std::string("[review]\napprovals = -1"), 2100, true);
  st = at(5000).status;
  EXPECT_EQ(st.gates[0].detail,
            "the author's own policy, on their computer: invalid value: integer `-1`, expected u32");
}

// Six checks with a different condition each: lint starts with the review, build after lint
// passes, appr once the review gates pass, man by hand, q on the queue's candidate, and opt like
// lint but without being required. No approvals are needed, so an open comment is enough to close
// the review gates.
const std::string kChecks = R"(
[review]
approvals = 0
resolved_comments = true
[[check]]
name = "lint"
skill = "lint"
[[check]]
name = "build"
instructions = "make"
after = "lint"
[[check]]
name = "appr"
instructions = "look"
run = "approved"
[[check]]
name = "man"
instructions = "by hand"
run = "manual"
[[check]]
name = "q"
instructions = "queue build"
run = "queue"
[[check]]
name = "opt"
instructions = "optional"
required = false
)";

// Keeps the order of the jobs, which is that of the checks in the policy. Comparing the whole list
// also shows checks that are due but should not be.
std::vector<std::string> due_names(const std::vector<CheckJob>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.rule.name);
  return out;
}

// One stream is followed through its stages. What is due changes with the review, with the
// verdicts of other checks, with a new head and with an open comment.
TEST_F(ReviewTest, ChecksMoveFromWaitingToDueToTheirVerdicts) {
  at_head(s, "h1", "fp1", kChecks);
  auto both = at(5000);
  auto& st = both.status;
  EXPECT_FALSE(st.in_review);
  // appr is due before anyone put the stream up for review, since no approvals are needed and no
  // comment is open.
  EXPECT_EQ(due_names(both.jobs), std::vector<std::string>{"appr"})
      << "only the review gates hold an \"approved\" check back; the others wait for the review";
  EXPECT_EQ(gate(st, "check:lint")->detail,
            "Runs when you start it with Run now: with nobody to invite, no review starts it.")
      << "signed out, nothing puts the stream up for review";
  engine->account = "me";
  EXPECT_EQ(gate(at(5000).status, "check:lint")->detail, "Runs once the stream is up for review.")
      << "signed in, inviting a reviewer starts it";
  EXPECT_EQ(gate(st, "check:build")->detail, "Runs once the check \u201clint\u201d passes.");
  EXPECT_EQ(gate(st, "check:man")->detail, "Runs when you start it.");
  EXPECT_EQ(check(st, "q")->state, "waiting");
  EXPECT_FALSE(gate(st, "check:q")) << "queue checks add no gate";
  EXPECT_FALSE(gate(st, "check:opt"));
  EXPECT_TRUE(st.uses_queue);

  // Putting the stream up starts lint and opt. build still waits for lint, and man for the author.
  done(review::put_up_for_review(*engine, s, 5100));
  both = at(5200);
  EXPECT_TRUE(both.status.in_review);
  EXPECT_EQ(gate(both.status, "check:lint")->detail, "Starts when the author's app has the checkout on the branch.");
  // The review gates pass (no approvals needed, no comments): "approved" runs too.
  EXPECT_EQ(due_names(both.jobs), (std::vector<std::string>{"lint", "appr", "opt"}));
  EXPECT_EQ(both.jobs[0].head, "h1");
  EXPECT_EQ(both.jobs[0].target, "origin/main");
  EXPECT_FALSE(both.jobs[0].pending_before);
  EXPECT_FALSE(both.jobs[0].due_ms);

  // The pass on lint makes build due, and the failed opt is not started again. appr has not
  // reported yet, so it stays in the list.
  verdict(s, "lint", "h1", "pass", 5300);
  verdict(s, "opt", "h1", "fail", 5300, std::nullopt, false, "broken");
  both = at(5400);
  EXPECT_EQ(due_names(both.jobs), (std::vector<std::string>{"build", "appr"}));
  EXPECT_EQ(*gate(both.status, "check:lint"), (review::GateView{"check:lint", "Check: lint", "pass", "said so"}));
  EXPECT_EQ(check(both.status, "opt")->state, "fail");
  // opt's failure is not the cause, since a check that is not required has no gate. The gates of
  // build, appr and man have not passed yet.
  EXPECT_FALSE(both.status.ready);

  // A verdict at another head does not count; a new head starts over.
  at_head(s, "h2", "fp2", kChecks, 5500);
  both = at(5600);
  // The pass was given at "h1". At "h2" it no longer says anything about the code, so the check
  // starts from the beginning.
  EXPECT_EQ(check(both.status, "lint")->state, "not_run");

  // An open comment holds the "approved" check back.
  model::Comment c{"c1", "add", "why?", model::CommentAnchor{"a", "new", 1, "x", std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt, false, std::nullopt};
  foreign_record(s, c, 5700, kBob, "bob");
  both = at(5800);
  EXPECT_EQ(check(both.status, "appr")->state, "waiting");
  EXPECT_EQ(gate(both.status, "check:appr")->detail, "Runs once the review gates pass.");
  EXPECT_EQ(gate(both.status, "comments")->detail, "1 open comment.");
}

// Two pending reports are compared: lint names a time for the next look, man names none.
TEST_F(ReviewTest, PendingChecksComeBackWhenTheirTimeComes) {
  at_head(s, "h1", "fp1", kChecks);
  done(review::put_up_for_review(*engine, s, 3000));
  verdict(s, "lint", "h1", "pending", 4000, 100000, false, "building");
  // Without a recheck time the check is due again right away, with the time of the report, 4000,
  // as its due time. This holds for man too, although it is started by hand: the author has
  // already started it.
  verdict(s, "man", "h1", "pending", 4000, std::nullopt, false, "");
  auto both = at(50000);
  const auto* lint = check(both.status, "lint");
  EXPECT_EQ(lint->state, "pending");
  EXPECT_EQ(lint->recheck_ms, 100000u);
  EXPECT_EQ(gate(both.status, "check:lint")->detail, "building");
  // At 50000 lint is missing because its recheck time is 100000, and build because lint has not
  // passed.
  ASSERT_EQ(due_names(both.jobs), (std::vector<std::string>{"appr", "man", "opt"}));
  EXPECT_TRUE(both.jobs[1].pending_before);
  EXPECT_FALSE(both.jobs[1].pending_summary) << "an empty summary is none";
  EXPECT_EQ(both.jobs[1].due_ms, 4000u) << "without a recheck, the report's time";

  // Exactly at the recheck time the check is due. It comes first again because the jobs follow the
  // order of the policy, and it carries its last summary for the prompt.
  both = at(100000);
  ASSERT_EQ(both.jobs[0].rule.name, "lint");
  EXPECT_TRUE(both.jobs[0].pending_before);
  EXPECT_EQ(both.jobs[0].pending_summary, "building");
  EXPECT_EQ(both.jobs[0].due_ms, 100000u);
}

// A report can wait for the author instead of the clock. The recheck time of 900000 is far beyond
// both looks, so only the author's prompt can bring lint back.
TEST_F(ReviewTest, AReportThatWaitsForTheAuthorComesBackWhenTheAuthorActs) {
  at_head(s, "h1", "fp1", kChecks);
  verdict(s, "lint", "h1", "pending", 4000, 900000, true, "needs your token");
  auto both = at(5000);
  EXPECT_TRUE(check(both.status, "lint")->needs_author);
  // Without a report, the earlier test had only appr due before the review. Here lint has reported
  // on this head, and opt is due as well although nothing put the stream up.
  EXPECT_EQ(due_names(both.jobs), (std::vector<std::string>{"appr", "opt"}));
  // An ordinary prompt by the author, not one that belongs to a check. Its time, 6000, becomes the
  // due time of the check.
  prompt(s, "t-own", 6000);
  both = at(7000);
  ASSERT_EQ(due_names(both.jobs), (std::vector<std::string>{"lint", "appr", "opt"}));
  EXPECT_EQ(both.jobs[0].due_ms, 6000u);
  EXPECT_EQ(both.jobs[0].pending_summary, "needs your token");
}

// A failed landing is not tried again by itself; something the author does has to come after the
// failure.
TEST_F(ReviewTest, AFailedLandingIsRetriedAfterTheAuthorComments) {
  at_head(s, "h1", "fp1", std::string("[review]\napprovals = 0\n[land]\nskill = \"ship\"\n"));
  auto both = at(3000);
  EXPECT_FALSE(both.status.landing) << "a landing never run is not shown";
  EXPECT_TRUE(both.status.lands_by_agent);
  EXPECT_EQ(both.status.land_skill, "ship");
  // The landing reports like any check, under the name "landing".
  verdict(s, "landing", "h1", "fail", 4000, std::nullopt, false, "CI red");
  both = at(5000);
  ASSERT_TRUE(both.status.landing);
  EXPECT_EQ(both.status.landing->state, "fail");
  EXPECT_TRUE(both.jobs.empty());
  // Sealed on this computer and so by the author, in contrast to the comments other tests send
  // from kBob. It needs no anchor in the code to count as an answer.
  model::Comment c{"c1", "add", "fixed CI", std::nullopt, std::nullopt, false, std::nullopt};
  ok(engine->seal(s, c, new_txn(), 6000));
  both = at(7000);
  ASSERT_EQ(due_names(both.jobs), std::vector<std::string>{"landing"});
  // The earlier report was a failure, but the job carries it in the same fields as a pending one.
  // That way the next landing prompt can quote "CI red".
  EXPECT_TRUE(both.jobs[0].pending_before);
  EXPECT_EQ(both.jobs[0].pending_summary, "CI red");
  EXPECT_EQ(both.jobs[0].due_ms, 6000u);
}

TEST_F(ReviewTest, ACheckRunsForThirtyMinutesAtMost) {
  at_head(s, "h1", "fp1", kChecks);
  // The prompt names the check, which marks it as running from 10000 on, with this turn shown
  // beside it.
  prompt(s, "t-check", 10000, std::string("lint"));
  auto st = at(10000 + review::kCheckRunningMs - 1).status;
  EXPECT_EQ(check(st, "lint")->state, "running");
  EXPECT_EQ(check(st, "lint")->turn, "t-check");
  EXPECT_EQ(gate(st, "check:lint")->detail, "Running.");
  EXPECT_TRUE(st.in_review) << "a running check puts the stream up for review";
  // The limit itself no longer counts as running: one millisecond earlier the check still ran. It
  // falls back to not_run, so a turn that never reports does not block the check forever.
  st = at(10000 + review::kCheckRunningMs).status;
  EXPECT_EQ(check(st, "lint")->state, "not_run");
}

// The job of a queue check is aimed at the queue's commit "c9" and the queue's branch, not at the
// stream's head. The stream's own branch is kept in own_branch for the prompt.
TEST_F(ReviewTest, QueueChecksRunOnTheCandidate) {
  at_head(s, "h1", "fp1", kChecks);
  done(review::put_up_for_review(*engine, s, 3000));
  model::Queue q{.action = "candidate", .target = "origin/main", .head = "h1", .candidate = "c9", .branch = "corvane/queue/feature"};
  queue_event(s, q, 4000);
  auto both = at(5000);
  // Found by name because the jobs of the review are in the same list.
  auto it = std::find_if(both.jobs.begin(), both.jobs.end(), [](const CheckJob& j) { return j.rule.name == "q"; });
  ASSERT_NE(it, both.jobs.end());
  EXPECT_EQ(it->head, "c9");
  EXPECT_EQ(it->branch, "corvane/queue/feature");
  EXPECT_EQ(it->own_branch, "feature");
  done(review::put_up_for_review(*engine, s, 3000));
  // The queue's jobs can be asked for on their own, while author_due_jobs gives the same list as
  // the status does.
  auto only_queue = ok(review::queue_due_jobs(*engine, s, 5000));
  EXPECT_EQ(due_names(only_queue), std::vector<std::string>{"q"});
  EXPECT_EQ(due_names(ok(review::author_due_jobs(*engine, s, 5000))), due_names(both.jobs));
}

TEST_F(ReviewTest, QueueAndLandIntentSequences) {
  struct QStep {
    const char* action;
    std::optional<std::string> reason;
  };
  struct Case {
    std::vector<QStep> steps;
    std::optional<std::string> state;
    std::optional<std::string> left;
  };
  // Each row is a run of queue events and the view expected after the last one. Leaving without a
  // reason gives a standard sentence, an unknown action changes nothing, and "green" counts
  // without the steps before it.
  const std::vector<Case> cases = {
      {{{"enqueued", {}}}, "waiting", {}},
      {{{"enqueued", {}}, {"candidate", {}}}, "building", {}},
      {{{"enqueued", {}}, {"candidate", {}}, {"green", {}}}, "green", {}},
      {{{"enqueued", {}}, {"left", {}}}, {}, "It left the queue."},
      {{{"enqueued", {}}, {"left", "the build failed"}}, {}, "the build failed"},
      {{{"green", {}}, {"other", {}}}, "green", {}},
  };
  std::uint64_t ms = 2000;
  for (const auto& c : cases) {
    const std::string stream = new_stream("q", ms);
    for (const auto& step : c.steps) {
      model::Queue q{.action = step.action, .target = "origin/main", .head = "h1", .reason = step.reason};
      queue_event(stream, q, ++ms);
    }
    auto [view, left] = review::queue_view(*engine->stream(stream).value());
    EXPECT_EQ(view ? std::optional(view->state) : std::nullopt, c.state) << c.steps.back().action;
    EXPECT_EQ(left, c.left);
    if (view) {
      // The events here carry no candidate commit, so the view has none either, even after a
      // "candidate" step.
      EXPECT_FALSE(view->candidate);
    }
    // A landing ends the queue's story: it clears the place in the queue as well as the reason for
    // having left.
    landed_event(stream, ++ms);
    auto cleared = review::queue_view(*engine->stream(stream).value());
    EXPECT_FALSE(cleared.first);
    EXPECT_FALSE(cleared.second);
  }

  struct IntentCase {
    std::vector<std::pair<const char*, std::optional<std::string>>> steps;
    std::optional<std::string> state;
    std::optional<std::string> reason;
  };
  // "stuck" only means something after "on"; alone it gives no intent. "resumed" leads back to
  // "on" and drops the reason, and "off" removes the intent.
  const std::vector<IntentCase> intents = {
      {{{"on", {}}}, "on", {}},
      {{{"on", {}}, {"stuck", "conflict"}}, "stuck", "conflict"},
      {{{"on", {}}, {"stuck", "conflict"}, {"resumed", {}}}, "on", {}},
      {{{"stuck", "x"}}, {}, {}},
      {{{"on", {}}, {"off", {}}}, {}, {}},
  };
  for (const auto& c : intents) {
    const std::string stream = new_stream("l", ms);
    // The records come from kBob's device but are written by "ann", and the view names the author.
    for (const auto& [state, reason] : c.steps)
      foreign_record(stream, model::LandIntent{state, "origin/main", true, false, reason, std::nullopt}, ++ms, kBob, "ann");
    auto view = review::land_intent(*engine->stream(stream).value());
    EXPECT_EQ(view ? std::optional(view->state) : std::nullopt, c.state);
    if (view) {
      EXPECT_EQ(view->reason, c.reason);
      EXPECT_EQ(view->by, "ann");
      EXPECT_TRUE(view->queue);
    }
  }
}

TEST_F(ReviewTest, ReviewStatusAddsTheConflictWaitAndTheLandNote) {
  at_head(s, "h1", "fp1");
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> want;
  };
  // What decides is whether target_was is present. Without it the text speaks of the agent being
  // free, even if "with" is set; with it the text waits for the stream ahead, named when "with" is
  // there too. Text that is not JSON counts as nothing stored.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {R"({"files":[],"with":"Other"})", "Its agent resolves the conflict when it is free."},
      {R"({"files":[],"target_was":"abc"})", "Its agent resolves the conflict once the stream ahead of it lands."},
      {R"({"files":[],"target_was":"","with":"Fix the parser"})",
       "Its agent resolves the conflict once \u201cFix the parser\u201d lands."},
  };
  for (const auto& c : cases) {
    // The view points into the row's own string, which outlives the call. The row without a value
    // passes none, and no wait is shown.
    std::optional<std::string_view> v;
    if (c.stored) v = *c.stored;
    ASSERT_TRUE(engine->store.meta_set("resolve:" + s, v).ok());
    EXPECT_EQ(shown(3000).resolution_waiting, c.want) << c.stored.value_or("none");
  }
  foreign_record(s, model::LandIntent{"on", "origin/main", false, false, std::nullopt, std::nullopt}, 3100, kBob, "ann");
  // The note and the conflict are kept in this computer's store under keys ending in the stream's
  // id; neither is an event of the stream.
  ASSERT_TRUE(engine->store.meta_set("land.note:" + s, std::string_view("after the release")).ok());
  auto st = shown(3200);
  ASSERT_TRUE(st.land_intent);
  EXPECT_EQ(st.land_intent->note, "after the release");
  EXPECT_FALSE(at(3200).status.land_intent->note) << "status itself leaves the note out";
}

// A thread whose first comment is deleted is gone for every reader: the list,
// the gate's count, the search; before and after the program starts again.
TEST_F(ReviewTest, DeletingAThreadsFirstCommentTakesItsRepliesOffTheGate) {
  at_head(s, "h1", "fp1", "[review]\napprovals = 0\nresolved_comments = true\n");
  const model::CommentAnchor line{"src/calc.py", "new", 15, "raise ValueError()", std::nullopt, std::nullopt,
                                  std::nullopt};
  const auto root = ok(comments::add_comment(*engine, s, line, "Should this be shorter?", 3000)).id;
  const auto reply = ok(comments::reply_comment(*engine, s, root, "Yes, I keep it short.", 3100)).id;
  // The two comments get different marks, the reply resolved and the root not, so that the thread
  // is open at the moment its root is deleted.
  ok(comments::resolve_comment(*engine, s, reply, true, 3200));
  ok(comments::resolve_comment(*engine, s, root, false, 3300));
  EXPECT_EQ(gate(at(3400).status, "comments")->detail, "1 open comment.");

  done(comments::delete_comment(*engine, s, root, 3500));
  // Run twice, before and after the restart. It uses whatever engine is current when called, so
  // the second run shows that the deletion is read back from the store. Replying to the reply
  // fails too: its id is no longer known, although it was never deleted itself.
  auto gone = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(ok(comments::list_comments(*engine, s)).empty());
    EXPECT_EQ(*gate(at(3600).status, "comments"), (review::GateView{"comments", "Comments resolved", "pass", {}}));
    EXPECT_EQ(comments::reply_comment(*engine, s, reply, "again", 3700).error().text(), "no comment " + reply);
  };
  gone("at once");
  reopen();
  gone("after a restart");
}

// The counter of computations is the measure here, since a stale result and a fresh one may look
// alike.
TEST_F(ReviewTest, TheCacheComputesOnceAndRecomputesOnEveryChange) {
  at_head(s, "h1", "fp1", kChecks);
  done(review::put_up_for_review(*engine, s, 3000));
  const auto computed = [&] { return review::status_computations(*engine); };
  auto first = at(5000);
  const auto n = computed();
  EXPECT_EQ(at(5000), first);
  EXPECT_EQ(computed(), n) << "an equal call is a cache hit";

  std::uint64_t ms = 6000;
  // Takes the counter before the change and expects exactly one more computation after it, then
  // none for an equal call. The change itself therefore must not work out the status.
  auto expect_recompute = [&](const char* what, auto change, std::uint64_t now = 7000) {
    const auto before = computed();
    change();
    at(now);
    EXPECT_EQ(computed(), before + 1) << what;
    at(now);
    EXPECT_EQ(computed(), before + 1) << what << ", then cached";
  };
  expect_recompute("a review", [&] { review_by(s, "bob", "approve", "fp1", ++ms); });
  expect_recompute("a gate result", [&] { verdict(s, "lint", "h1", "pending", ++ms, 20000); });
  // As the third event after 6000 this prompt has the time 6003, which the calculation of stale
  // below relies on. An event added before it would shift that time.
  expect_recompute("a prompt", [&] { prompt(s, "t1", ++ms, std::string("build")); });
  expect_recompute("a turn end", [&] {
    model::TurnEnd e;
    e.turn_id = "t1";
    foreign_record(s, e, ++ms, kBob, "me");
  });
  expect_recompute("a meta", [&] { ok(engine->set_meta(s, model::StreamMeta{.title = "x"}, new_txn(), ++ms)); });
  expect_recompute("a branch head", [&] { at_head(s, "h2", "fp2", kChecks, ++ms); });
  expect_recompute("a queue event", [&] {
    queue_event(s, model::Queue{.action = "enqueued", .target = "origin/main", .head = "h2"}, ++ms);
  });
  expect_recompute("a land intent", [&] {
    foreign_record(s, model::LandIntent{"on", "origin/main", false, false, std::nullopt, std::nullopt}, ++ms, kBob, "q");
  });
  model::Comment c{"c1", "add", "hm", std::nullopt, std::nullopt, false, std::nullopt};
  expect_recompute("a comment", [&] { foreign_record(s, c, ++ms, kBob, "bob"); });
  expect_recompute("a resolved thread", [&] {
    model::Comment r{"c1", "resolve", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
    foreign_record(s, r, ++ms, kBob, "bob");
  });
  // Neither the mark nor the listing below is an event of the stream, yet both decide which
  // reviews count. A cache that watched the stream alone would miss them.
  expect_recompute("a raised mark", [&] { done(review::set_acked(engine->store, s, 99)); });
  expect_recompute("a listing read", [&] { shared_with(s, {"bob"}); });
  // The clock: a check prompt's thirty minutes, and a recheck time.
  const std::uint64_t stale = 6000 + 3 + review::kCheckRunningMs;  // the "build" prompt's
  // From here nothing is changed; only the time asked for moves. 20000 is the recheck time in the
  // lint report above, so a result worked out at 7000 cannot be used any more.
  expect_recompute("recheck time", [] {}, 20000);
  expect_recompute("a check prompt going stale", [] {}, stale);
  // A result worked out for a later time must not answer for an earlier one, so going back also
  // computes again.
  expect_recompute("the clock going back", [] {}, 7000);
}

// The word in the list depends on who is looking. An approval on an old fingerprint or a revoked
// one puts the stream back to "needs_you", just as if that viewer had never reviewed it.
TEST_F(ReviewTest, TheStreamListsReviewWord) {
  EXPECT_FALSE(review::summary_state(review::summary(*engine->stream(s).value(), {}), "bob")) << "no head";
  at_head(s, "h1", "fp1");
  auto word = [&](const std::string& viewer) {
    return review::summary_state(review::summary(*engine->stream(s).value(), {}), viewer);
  };
  EXPECT_FALSE(word("me")) << "the viewer's own stream";
  EXPECT_EQ(word("bob"), "needs_you");
  review_by(s, "bob", "approve", "fp1", 3000);
  review_by(s, "carl", "request_changes", "fp1", 3000);
  review_by(s, "dan", "approve", "fp0", 3000);
  review_by(s, "erin", "revoke", "fp1", 3000);
  EXPECT_EQ(word("bob"), "approved");
  EXPECT_EQ(word("carl"), "changes_requested");
  EXPECT_EQ(word("dan"), "needs_you");
  EXPECT_EQ(word("erin"), "needs_you");
  const auto listed = engine->list_streams();
  EXPECT_FALSE(listed.empty());
}

// Rules here means checks or a landing in a policy that validates. A policy that only sets
// approvals has none, and a broken one counts as having none. The heads get rising times so that
// each replaces the one before.
TEST_F(ReviewTest, PolicyRulesForTheChecksThread) {
  auto rules = [&] { return review::has_policy_rules(*engine->stream(s).value()); };
  EXPECT_FALSE(rules());
  at_head(s, "h1", "fp1");
  EXPECT_FALSE(rules()) << "the default policy has neither";
  at_head(s, "h1", "fp1", std::string("[review]\napprovals = 2"), 2100);
  EXPECT_FALSE(rules());
  EXPECT_TRUE(ok(review::author_due_jobs(*engine, s, 3000)).empty());
  at_head(s, "h1", "fp1", std::string("[land]"), 2200);
  EXPECT_FALSE(rules()) << "a policy that does not validate";
  at_head(s, "h1", "fp1", kChecks, 2300);
  EXPECT_TRUE(rules());
  const std::string theirs = colleague_stream();
  // With this policy appr would be due at once on a stream of one's own, as the test of the
  // checks' stages shows, so the empty list below comes from the author being someone else.
  at_head(theirs, "h1", "fp1", kChecks);
  done(review::put_up_for_review(*engine, s, 3000));
  EXPECT_TRUE(ok(review::author_due_jobs(*engine, theirs, 3000)).empty()) << "another author's stream";
  // An unknown stream is an error and not an empty list, so the caller can tell it from a stream
  // with nothing due.
  EXPECT_EQ(review::author_due_jobs(*engine, "nope", 3000).error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::core::testing
