// A checkout's history a page at a time: page sizes and cursors over 30
// commits, a search that reads 20,000 commits and finds none with a stream,
// a word of a stream's prompt listing the commits that stream made, and the
// team server's answers through a stub (offline when it cannot be reached
// or signed this computer out); and the origin of a line.
#include "cv/core/tracking/history.h"

#include <gtest/gtest.h>

#include "cv/core/diffs/line_origin.h"
#include "cv/core/timeline/render.h"
#include "cv/model/agent_records.h"
#include "cv/model/prompt_records.h"
#include "diff_fixture.h"

namespace cv::core::history {
namespace {

using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

// `n` commits on main without files, made in one fast-import.
void many_commits(const std::filesystem::path& repo, int n) {
  std::string in;
  // Marks count from 1 so that each later commit can name its parent by the mark before it. The
  // times rise by a second per commit, which keeps the newest first in a log.
  for (int i = 1; i <= n; ++i) {
    // The data command needs the exact byte count, line break included: "commit 1" and its break
    // are announced as 9. A wrong count would make fast-import read the following commands as
    // message text.
    std::string msg = "commit " + std::to_string(i) + "\n";
    in += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter t <t@x> " +
          std::to_string(1700000000 + i) + " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg;
    // The first commit has no parent and becomes the root; the others form one straight line of
    // history.
    if (i > 1) in += "from :" + std::to_string(i - 1) + "\n";
    in += "\n";
  }
  git(repo, {"fast-import", "--quiet"}, in);
}

// A team server without a network: with a failure set, both questions answer with that kind of
// error; otherwise a search gives the prepared hits and no commit has a linked stream.
struct StubTeam : TeamLinks {
  std::optional<TeamError::Kind> fails;
  std::vector<TeamHit> hits;
  // Counts questions of both kinds, so a test can prove that the server was asked. It is mutable
  // because the interface's methods are const.
  mutable int asked = 0;
  Result<std::vector<TeamHit>, TeamError> search(std::string_view, std::string_view, std::uint32_t) const override {
    ++asked;
    if (fails) return err(TeamError{*fails, "down"});
    return hits;
  }
  Result<std::vector<CommitLink>, TeamError> commit_streams(const std::vector<std::string>&) const override {
    ++asked;
    if (fails) return err(TeamError{*fails, "down"});
    return std::vector<CommitLink>{};
  }
};

class History : public testing::DiffTest {
 protected:
  // A failed read is recorded as a test failure and gives an empty page, so the caller can go on
  // without checking the result itself. Another repository than the fixture's can be passed by
  // pointer.
  HistoryPage page(HistoryQuery q, const TeamLinks* team = nullptr, const std::filesystem::path* at = nullptr) {
    auto r = commit_history(lock, *engine, (at ? *at : work).string(), q, team);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::move(*r) : HistoryPage{};
  }
};

TEST_F(History, PagesOfThirtyCommitsAndTheirCursors) {
  // These 29 commits and the fixture's "first" make 30. The page reaches the root commit, so there
  // is no next cursor.
  for (int i = 1; i < 30; ++i) commit_file(work, "n.txt", std::to_string(i), "change " + std::to_string(i));
  auto all = page({});
  EXPECT_EQ(all.commits.size(), 30u);
  EXPECT_EQ(all.read, 30u);
  EXPECT_EQ(all.next, std::nullopt);
  EXPECT_EQ(all.commits[0].subject, "change 29");
  HistoryQuery one;
  // A limit of 0 is raised to 1; a page of no commits would leave the cursor where it was.
  one.limit = 0;
  auto p = page(one);
  EXPECT_EQ(p.commits.size(), 1u);
  EXPECT_EQ(p.next, 1u);
  HistoryQuery mid;
  // The cursor is the number of commits to skip, newest first. Skipping 10 passes "change 29" to
  // "change 20", so the page starts at "change 19" and the next one at 10 + 5 = 15.
  mid.cursor = 10;
  mid.limit = 5;
  p = page(mid);
  ASSERT_EQ(p.commits.size(), 5u);
  EXPECT_EQ(p.commits[0].subject, "change 19");
  EXPECT_EQ(p.next, 15u);
  // A repository without a commit has an empty history, which is a page and not an error.
  std::filesystem::path unborn = cv::git::testing::init_repo(tmp / "unborn");
  auto none = page({}, nullptr, &unborn);
  EXPECT_TRUE(none.commits.empty());
  EXPECT_EQ(none.read, 0u);
  EXPECT_EQ(none.next, std::nullopt);
  HistoryQuery bad;
  // A revision that has the form of a git option is an error, and the absent file shows that git
  // did not act on it as one.
  bad.rev = "--output=x";
  EXPECT_FALSE(commit_history(lock, *engine, work.string(), bad, nullptr));
  EXPECT_FALSE(std::filesystem::exists(work / "x"));
}

TEST_F(History, ASearchReadsTwentyThousandCommitsAtMostAndPagesOfFiveHundred) {
  std::filesystem::path big = cv::git::testing::init_repo(tmp / "big");
  // One commit more than a search reads, so that stopping at the limit can be told from running
  // out of history.
  many_commits(big, 20001);
  HistoryQuery wide;
  // The limit is lowered to 500, and the cursor follows the commits given, not the number asked
  // for.
  wide.limit = 1000;
  auto p = page(wide, nullptr, &big);
  EXPECT_EQ(p.commits.size(), 500u);
  EXPECT_EQ(p.next, 500u);
  HistoryQuery only;
  // No commit here has a stream, so the search reads up to its limit and returns nothing. The
  // cursor still moves to 20000, from where a caller can go on searching.
  only.only_streams = true;
  p = page(only, nullptr, &big);
  EXPECT_TRUE(p.commits.empty());
  EXPECT_EQ(p.read, 20000u);
  EXPECT_EQ(p.next, 20000u);
}

TEST_F(History, AWordOfAStreamsPromptListsItsCommits) {
  commit_file(work, "a.txt", "a\n", "plain work");
  // Taken before the second commit, so the expected commit is not simply HEAD.
  const std::string sha = git(work, {"rev-parse", "HEAD"});
  commit_file(work, "b.txt", "b\n", "other work");
  model::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = "Please add the zebra crossing";
  seal(prompt, 2000);
  // This record is what ties the commit to the stream. Neither subject contains the searched word,
  // so the commit can only be found through the stream's prompt.
  model::CommitObserved seen;
  seen.sha = sha;
  seen.subject = "plain work";
  seen.relation = "created";
  seal(seen, 2100);
  HistoryQuery q;
  // The capital letter shows that case does not matter: the prompt says "zebra".
  q.text = "Zebra";
  auto p = page(q);
  ASSERT_EQ(p.streams.size(), 1u);
  EXPECT_EQ(p.streams[0].id, stream);
  EXPECT_EQ(p.streams[0].kind, "prompt");
  EXPECT_TRUE(p.streams[0].here);
  ASSERT_EQ(p.commits.size(), 1u);
  EXPECT_EQ(p.commits[0].sha, sha);
  ASSERT_EQ(p.commits[0].streams.size(), 1u);
  EXPECT_EQ(p.commits[0].streams[0].title, "S");
  // Matching streams are listed on the first page only; a page from a later cursor would otherwise
  // repeat them.
  q.cursor = 1;
  EXPECT_TRUE(page(q).streams.empty());
}

// Both the history page and a line's origin tell a server that signed this
// computer out apart from one that cannot be reached, as the page's notices do.
TEST_F(History, TheTeamServerIsOfflineOnlyWhenUnreachableOrSignedOut) {
  commit_file(work, "f.txt", "one\n", "first line");
  HistoryQuery q;
  q.text = "first";
  struct Case {
    TeamError::Kind kind;
    // The first flag is offline, the second signed out. Signed out implies offline, while an error
    // of another kind sets neither.
    std::pair<bool, bool> offline_signed_out;
  };
  for (const auto& c : {Case{TeamError::Kind::Unreachable, {true, false}}, Case{TeamError::Kind::SignedOut, {true, true}},
                        Case{TeamError::Kind::Other, {false, false}}}) {
    StubTeam team;
    team.fails = c.kind;
    const auto p = page(q, &team);
    EXPECT_EQ(std::pair(p.offline, p.signed_out), c.offline_signed_out) << static_cast<int>(c.kind);
    EXPECT_GT(team.asked, 0);
    // The stub is shared by both calls, so the count is kept here to show that the line's origin
    // asks the server again and does not reuse the page's answer.
    const int asked = team.asked;
    auto origin = why::why(lock, *engine, stream, "f.txt", 1, "one", std::nullopt, &team);
    ASSERT_TRUE(origin) << origin.error().text();
    EXPECT_GT(team.asked, asked);
    EXPECT_EQ(std::pair(origin->offline, origin->signed_out), c.offline_signed_out) << static_cast<int>(c.kind);
  }
  StubTeam team;
  // The text matches commits here but nothing in the local stream, so the one stream listed is the
  // server's, marked as not being on this computer and carrying its owner.
  team.hits = {TeamHit{"prompt", "…first…", 5000, {}, "remote-id", "Theirs", "ann", false}};
  auto p = page(q, &team);
  EXPECT_FALSE(p.offline);
  ASSERT_EQ(p.streams.size(), 1u);
  EXPECT_FALSE(p.streams[0].here);
  EXPECT_EQ(p.streams[0].owner, "ann");
  EXPECT_FALSE(page(q).offline);  // no server: signed out, nothing asked
}

TEST_F(History, ALineIsTracedToTheNearestEqualLineOfTheBase) {
  EXPECT_EQ(why::nearest_line("a\nx\nb\nx\n", "x", 3), 2u);
  EXPECT_EQ(why::nearest_line("a\nx\nb\nx\n", "x", 4), 4u);
  // The number asked for may lie past the end of the text; it only serves to measure the distance.
  EXPECT_EQ(why::nearest_line("x\r\nb\r\n", "x\r", 9), 1u);
  EXPECT_EQ(why::nearest_line("a\n", "zz", 1), std::nullopt);
  EXPECT_EQ(why::nearest_line("a\n\nb\n", "", 9), 2u);
  EXPECT_EQ(why::nearest_line("a\n\nb", "", 9), 2u);
  // An empty text has no lines at all, so not even a blank line is found in it.
  EXPECT_EQ(why::nearest_line("", "", 1), std::nullopt);
  EXPECT_EQ(provenance::clamp_range(0, 0), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(provenance::clamp_range(10, 500), (std::pair<std::uint64_t, std::uint64_t>{10, 209}));
  EXPECT_EQ(provenance::clamp_range(10, 3), (std::pair<std::uint64_t, std::uint64_t>{10, 10}));
  // Spaces are trimmed before the length is measured, so 600 letters between spaces stay whole; a
  // 601st letter is replaced by the ellipsis.
  EXPECT_EQ(provenance::clip("  " + std::string(600, 'x') + " ", 600), std::string(600, 'x'));
  EXPECT_EQ(provenance::clip(std::string(601, 'x'), 600), std::string(600, 'x') + "\u2026");

  commit_file(work, "f.txt", "one\ntwo\r\nthree\n", "lines");
  const std::string sha = git(work, {"rev-parse", "HEAD"});
  // The file's second line ends in CR LF, yet it is found by its text without the CR.
  auto origin = why::why(lock, *engine, stream, "f.txt", 2, "two", std::nullopt, nullptr);
  ASSERT_TRUE(origin) << origin.error().text();
  ASSERT_TRUE(origin->commit);
  EXPECT_EQ(origin->commit->sha, sha);
  EXPECT_EQ(origin->base, "HEAD");
  EXPECT_FALSE(origin->offline);
  // A file that HEAD does not have gives an origin without a commit, whereas an unknown submodule,
  // asked for below, is an error.
  auto absent = why::why(lock, *engine, stream, "none.txt", 1, "x", std::nullopt, nullptr);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->commit);
  EXPECT_EQ(why::why(lock, *engine, stream, "f.txt", 1, "one", std::string("lib"), nullptr).error().text(),
            "git: lib is not a submodule in HEAD");

  // What follows the last line break is no line: a blank line asked for near
  // the end is the file's last blank line, and a file with none has no such line.
  commit_file(work, "g.txt", "a\n\nb\n", "blank");
  auto blank = why::why(lock, *engine, stream, "g.txt", 4, "", std::nullopt, nullptr);
  ASSERT_TRUE(blank) << blank.error().text();
  ASSERT_TRUE(blank->commit);
  EXPECT_EQ(blank->commit->sha, git(work, {"rev-parse", "HEAD"}));
  auto none = why::why(lock, *engine, stream, "f.txt", 4, "", std::nullopt, nullptr);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->commit);
}

// A line of a commit the stream made and then rebased (a new sha, as when
// it landed on a moved main) or amended after that still tells the turn
// that was asked for it, in the line card and the why tool alike; a commit
// the stream only saw land tells none.
TEST_F(History, ALineOfARewrittenCommitTellsTheTurnThatMadeIt) {
  engine->services.renderer = std::make_shared<render::TimelineRenderer>();
  model::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = "write the gauge";
  seal(prompt, 2000);
  model::AgentMessage said;
  said.turn_id = "t1";
  said.text = "The gauge is written.";
  seal_as(model::KnownKind::AgentMessage, said, 2001);
  commit_file(work, "f.txt", "gauge\n", "Gauge");
  const std::string made = git(work, {"rev-parse", "HEAD"});
  seal(model::CommitObserved{made, "Gauge", "main", "created", std::nullopt, std::nullopt}, 2002);
  // Asks for the line's origin in both ways, requires the same prompt from each, and returns it,
  // or nothing when no turn is told. The tool must list one commit with one stream even then, so a
  // stream that only saw a commit land is still named.
  auto asked = [&](const std::string& line) {
    auto origin = why::why(lock, *engine, stream, "f.txt", 1, line, std::nullopt, nullptr);
    EXPECT_TRUE(origin && origin->commit) << (origin ? "no commit" : origin.error().text());
    auto tool = provenance::why_line(lock, *engine, stream, "f.txt", 1, 1, nullptr);
    EXPECT_TRUE(tool && tool->commits.size() == 1 && tool->commits[0].streams.size() == 1);
    std::optional<std::string> from_tool = tool ? tool->commits.at(0).streams.at(0).prompt : std::nullopt;
    std::optional<std::string> from_card = origin && origin->asked ? std::optional(origin->asked->prompt) : std::nullopt;
    EXPECT_EQ(from_card, from_tool) << line;
    if (origin && origin->asked) {
      EXPECT_EQ(origin->asked->answer, "The gauge is written.");
    }
    return from_card;
  };
  EXPECT_EQ(asked("gauge"), "write the gauge");

  // The new author date guarantees a new sha. An amend that keeps tree, message and author could
  // otherwise yield the same sha when it runs within the same second.
  git(work, {"commit", "-q", "--amend", "--no-edit", "--date=2001-01-01T00:00:00"});
  const std::string rebased = git(work, {"rev-parse", "HEAD"});
  // No record says that the stream created the new sha; only this one leads from it back to the
  // commit that was made.
  seal(model::Rewrite{{made}, rebased, "Gauge", "rebase", std::nullopt}, 2003);
  EXPECT_EQ(asked("gauge"), "write the gauge");
  git(work, {"commit", "-q", "--amend", "-m", "Gauge, reworded"});
  // The second rewrite starts from the first one's result, so the turn is found only by following
  // both steps back: reworded, rebased, made.
  seal(model::Rewrite{{rebased}, git(work, {"rev-parse", "HEAD"}), "Gauge, reworded", "amend", std::nullopt}, 2004);
  EXPECT_EQ(asked("gauge"), "write the gauge");

  // Landed only: seen on the target, never made here.
  commit_file(work, "f.txt", "other\n", "Other");
  seal(model::CommitObserved{git(work, {"rev-parse", "HEAD"}), "", "main", "merged", std::nullopt, std::nullopt}, 2005);
  EXPECT_EQ(asked("other"), std::nullopt);
}

// What a stream is about is read from the summaries' detail, where their
// words are: a context summary's text is only "Context compressed" and a
// stream origin's the earlier stream's title.
TEST(StreamAbout, TheNewestSummaryElseTheOriginElseTheFirstRealPrompt) {
  // Builds an event with just the fields that matter here. The flag marks a prompt as a nudge,
  // which does not count as something the user asked for.
  auto view = [](std::string kind, std::string text, std::optional<std::string> detail = std::nullopt,
                 bool nudged = false) {
    EventView v;
    v.kind = std::move(kind);
    v.text = std::move(text);
    v.detail = std::move(detail);
    if (nudged) v.data = nlohmann::json{{"nudged", true}};
    return v;
  };
  const EventView nudge = view("prompt", "keep going", std::nullopt, true);
  const EventView asked = view("prompt", "  add the parser  ");
  const EventView origin = view("stream_origin", "Old work", "what the old work did");
  const EventView older = view("context_summary", "Context compressed", "the first summary");
  const EventView newer = view("context_summary", "Context compressed", "the second summary");
  // A summary without detail tells nothing, so the search passes over it to the origin.
  const EventView bare = view("context_summary", "Context compressed");
  struct Case {
    std::vector<EventView> events;
    std::optional<std::string> about;
  };
  // Events run from oldest to newest. The kinds are ranked before their age counts: the newest
  // summary wins, then the origin, even over an earlier prompt. A prompt is trimmed and cut after
  // 1500 characters.
  const Case cases[] = {
      {{nudge, asked, origin, older, newer}, "the second summary"},
      {{nudge, asked, origin}, "what the old work did"},
      {{nudge, asked, origin, bare}, "what the old work did"},
      {{nudge, asked}, "add the parser"},
      {{nudge}, std::nullopt},
      {{view("prompt", std::string(1501, 'p'))}, std::string(1500, 'p') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(provenance::stream_about(c.events), c.about) << c.events.size();
}

TEST_F(History, TheWhyToolListsTheFiveCommitsWithTheMostLines) {
  std::string text;
  // Commit c adds c % 3 + 1 lines below the earlier ones, so the counts are 1, 2, 3, 1, 2, 3, 1:
  // 13 lines, each still belonging to the commit that added it.
  for (int c = 0; c < 7; ++c) {
    for (int k = 0; k <= c % 3; ++k) text += "c" + std::to_string(c) + "-" + std::to_string(k) + "\n";
    commit_file(work, "f.txt", text, "commit " + std::to_string(c));
  }
  write_file(work / "f.txt", text + "uncommitted\n");
  auto why = provenance::why_line(lock, *engine, stream, "f.txt", 1, 100, nullptr);
  ASSERT_TRUE(why) << why.error().text();
  EXPECT_EQ(why->lines, "1-100");
  EXPECT_EQ(why->uncommitted, std::vector<std::uint64_t>{14});
  ASSERT_EQ(why->commits.size(), 5u);
  // Commits 2 and 5 both have three lines, and the one whose lines come first in the file leads.
  // Of the seven commits, two with a single line are left out.
  EXPECT_EQ(why->commits[0].subject, "commit 2");
  EXPECT_EQ(why->commits[0].lines.size(), 3u);
  EXPECT_EQ(why->commits[1].subject, "commit 5");
}

}  // namespace
}  // namespace cv::core::history
