/*
 * Runs the tools that need a checkout against a real git repository, and some of the helpers
 * behind them directly. The base fixture's stream has no repository, so a test that needs one puts
 * a stream of its own on the checkout and calls with that stream's token. The last test takes the
 * longest path: policy on main, push, rebase, watch pass, approval, and then the land tool's
 * answer.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/projects/projects.h"
#include "cv/core/review/access.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/git/repo.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace gt = cv::git::testing;
using nlohmann::json;

struct DispatcherToolsTest : ToolsTest {
  void SetUp() override {
    gt::isolate_git();
    ToolsTest::SetUp();
    shared->services.projects = std::make_shared<GitProjects>();
    // Resolved once the directory exists, since canonical fails on a missing path. The tools'
    // answers are compared with this text, and a temporary directory reached through a symlink
    // could otherwise be spelled in two ways.
    work = fs::canonical(gt::init_repo(fs::path(dir.file("work"))));
    gt::commit_file(work, "f.txt", "one\ntwo\nthree\n", "lines");
  }
  fs::path work;
};

TEST_F(DispatcherToolsTest, WhyAsksAboutLinesOfTheCheckoutOnly) {
  std::string in_repo;
  {
    // The lock goes at the end of this block: the endpoint answers the calls below on its own
    // threads while this one waits.
    auto engine = endpoint->lock_engine();
    in_repo = ok(engine->insert_stream("in the repo", work.string(), std::nullopt, std::nullopt, 1200)).id;
  }
  token = token_of(endpoint->server_entry(in_repo));
  const std::string no_path = "error: give the file's path, from the checkout's top";
  struct Case {
    json args;
    std::string want;
  } refusals[] = {
      {json::object(), no_path},
      {{{"path", "../f.txt"}, {"line", 1}}, no_path},
      {{{"path", "src/../../f.txt"}, {"line", 1}}, no_path},
      {{{"path", (work / "f.txt").string()}, {"line", 1}}, no_path},
      {{{"path", "f.txt"}, {"line", "2"}}, "error: give the line number"},
      {{{"path", "f.txt"}, {"line", -2}}, "error: give the line number"},
  };
  // The path is checked before the line: with neither given, the path is asked for.
  // "src/../../f.txt" comes down to ../f.txt, since src and the first .. cancel out, and so lies
  // above the checkout's top.
  for (const auto& c : refusals) EXPECT_EQ(text("why", c.args), c.want) << c.args.dump();

  const std::string sha = gt::git(work, {"rev-parse", "HEAD"});
  auto one = data("why", {{"path", "f.txt"}, {"line", 2}, {"end_line", "20"}});
  EXPECT_EQ(one["lines"], "2-2");
  EXPECT_EQ(one["path"], "f.txt");
  ASSERT_EQ(one["commits"].size(), 1u) << one.dump();
  EXPECT_EQ(one["commits"][0]["sha"], sha);
  EXPECT_EQ(one["commits"][0]["lines"], json::array({2}));
  EXPECT_EQ(one["note"], "read_stream with a stream's id, and around an event, shows more of it.");
  EXPECT_EQ(data("why", {{"path", "f.txt"}, {"line", 1}, {"end_line", 3}})["lines"], "1-3");
}

TEST_F(DispatcherToolsTest, WorkInCheckoutGivesTheStreamItsCheckoutOnce) {
  EXPECT_EQ(text("work_in_checkout", json::object()), "error: give the checkout's full path");
  auto missing = text("work_in_checkout", {{"path", (work / "nowhere").string()}});
  EXPECT_TRUE(missing.starts_with("error: " + (work / "nowhere").string() + ": ")) << missing;

  // A roundabout spelling of the same directory: work/./../work comes back as work. The stream
  // keeps the resolved path, and the plain spelling below is recognized as the checkout it already
  // has.
  auto moved = data("work_in_checkout", {{"path", (work / "." / ".." / "work").string()}});
  EXPECT_EQ(moved["checkout"], work.string()) << moved.dump();
  EXPECT_TRUE(moved["note"].get<std::string>().starts_with("From the next turn on the stream works in the checkout"));
  for (const char* key : {"branch", "target"}) EXPECT_TRUE(moved.contains(key)) << key;
  EXPECT_EQ(text("work_in_checkout", {{"path", work.string()}}), "error: the stream already works in " + work.string());
}

TEST(QueueEntries, OnlyTheCallingStreamsEntryIsThisStream) {
  sync::QueueEntry mine, theirs;
  mine.stream = "s1";
  mine.title = "Mine";
  mine.owner_handle = "ann";
  mine.state = "building";
  mine.candidate = "c0ffee";
  theirs.stream = "s2";
  theirs.title = "";
  theirs.state = "waiting";
  // The given order stays, with the caller's entry second. An unset owner or candidate becomes
  // null, while the empty title stays an empty text.
  EXPECT_EQ(mcp::queue_entries({theirs, mine}, "s1"),
            json::parse(R"([{"by":null,"candidate":null,"state":"waiting","stream":"s2","this_stream":false,"title":""},
                            {"by":"ann","candidate":"c0ffee","state":"building","stream":"s1","this_stream":true,"title":"Mine"}])"));
}

// A scope that is missing or not text, or arguments that are no object, mean branch; a text that
// names no scope is refused, and names are case-sensitive. The turn is kept just for the turn
// scope: asked for stream with T1, the result's turn is empty.
TEST(ScopeArg, NamesOneOfTheFourScopes) {
  using K = diff::DiffScope::Kind;
  // No kind marks a refusal, and the last field is then its message; otherwise it is the turn
  // expected.
  struct Case {
    json args;
    std::optional<K> kind;
    std::string turn_or_error;
  } cases[] = {
      {json::object(), K::Branch, ""},
      {{{"scope", 7}}, K::Branch, ""},
      {json::array({"stream"}), K::Branch, ""},
      {{{"scope", "stream"}, {"turn", "T1"}}, K::Stream, ""},
      {{{"scope", "since_review"}}, K::SinceReview, ""},
      {{{"scope", "turn"}, {"turn", "T1"}}, K::Turn, "T1"},
      {{{"scope", "turn"}, {"turn", 1}}, std::nullopt, "give the turn's id, from stream_info"},
      {{{"scope", "Turn"}}, std::nullopt, "no scope Turn; there are branch, stream, turn and since_review"},
  };
  for (const auto& c : cases) {
    auto got = mcp::scope_arg(c.args);
    if (!c.kind) {
      ASSERT_FALSE(got.ok()) << c.args.dump();
      EXPECT_EQ(got.error(), c.turn_or_error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.args.dump() << ": " << got.error();
    EXPECT_EQ(got->kind, *c.kind) << c.args.dump();
    EXPECT_EQ(got->turn, c.turn_or_error) << c.args.dump();
  }
}

TEST_F(DispatcherToolsTest, ScopeDiffPassesTheEnginesRefusalsOn) {
  EXPECT_EQ(mcp::scope_diff(*endpoint, stream, json::object()).error(), "no changes to show: the stream has no repository");
  std::string in_repo;
  {
    auto engine = endpoint->lock_engine();
    in_repo = ok(engine->insert_stream("in the repo", work.string(), std::nullopt, std::nullopt, 1200)).id;
  }
  // The engine's refusal, unchanged; a bad scope fails before the engine is asked.
  auto unreviewed = mcp::scope_diff(*endpoint, in_repo, {{"scope", "since_review"}});
  ASSERT_FALSE(unreviewed.ok());
  EXPECT_TRUE(unreviewed.error().starts_with("no changes to show: ")) << unreviewed.error();
  EXPECT_EQ(mcp::scope_diff(*endpoint, "gone", {{"scope", "Turn"}}).error(),
            "no scope Turn; there are branch, stream, turn and since_review");
}

// Land is asked four times: once before the branch has a recorded head, then once under each of
// three policies, which leave the landing to the author, to the merge queue or to the calling
// agent.
TEST_F(DispatcherToolsTest, LandSaysWhatTheStreamStillWaitsFor) {
  auto repo = cv::git::Repo::open(work).value();
  const std::string id = ok(shared->insert_stream("S", work.string(), repo.identity().value().id, std::nullopt, 1000)).id;
  const std::string tok = token_of(endpoint->server_entry(id));
  auto land_text = [&] {
    auto r = call("land", json::object(), tok);
    return std::string(r.value("isError", false) ? "error: " : "") + r["content"][0]["text"].get<std::string>();
  };
  gt::write_file(work / ".corvane" / "policy.toml", "[review]\napprovals = 0\n");
  gt::git(work, {"add", "."});
  gt::git(work, {"commit", "-q", "-m", "policy"});
  gt::git(work, {"switch", "-q", "-c", "feat"});
  gt::commit_file(work, "g.txt", "g\n", "feat work");
  ASSERT_TRUE(shared->set_branch(id, "feat", std::string_view("main"), 2000));
  // feat has a commit in git by now, but no watch pass has run to record it for the stream.
  EXPECT_EQ(land_text(), "It is not ready to land yet: Commits to review: The branch has no commit of its own yet.");

  // With an origin the watch pass records the branch's heads, and the policy
  // on main says who lands it. Each policy is pushed to main, the branch
  // rebased onto it and the new head approved by a colleague.
  gt::git(work, {"clone", "-q", "--bare", work.string(), dir.file("B.git")});
  gt::git(work, {"remote", "add", "origin", dir.file("B.git")});
  gt::git(work, {"fetch", "-q", "origin"});
  ASSERT_TRUE(shared->set_branch(id, "feat", std::string_view("origin/main"), 2500));
  // One clock for passes and reviews, so that each is later than the one before: the first round
  // watches at 4000 and approves at 4001, the second at 5001 and 5002.
  std::uint64_t now = 3000;
  // Writes bob's approval as an event from another device. It names the fingerprint and head
  // recorded last, so it must run after the watch pass of its round; run earlier in a later round,
  // it would approve the head from before the rebase.
  auto approve = [&] {
    auto last = review::last_branch_head(*shared->stream(id).value());
    ASSERT_TRUE(last);
    model::Review r{cv::id::to_text(cv::id::new_v7()), "approve", last->head.fingerprint, last->head.head, std::nullopt};
    auto& log = *shared->stream_mut(id).value();
    auto built = log.next_header(other_device(0xB0), {model::event::encode_payload(r), model::Kind(model::KnownKind::Review),
                                                      "bob", new_txn(), ++now});
    ASSERT_TRUE(built.ok());
    auto [event, bytes] = std::move(built).value();
    // The same event and bytes go to the store and to the stream's log; with one of the two left
    // out they would disagree.
    ASSERT_TRUE(shared->store.append(event, model::ByteView(bytes)).ok());
    ASSERT_TRUE(log.append(event, bytes).ok());
    // As the team server's listing said: the stream is shared with bob.
    ASSERT_TRUE(review::set_stream_access(shared->store, id, {"private", {"bob"}}).ok());
  };
  // The agent asks in a turn of its own, where it then reports the landing.
  stream = id;
  start_turn("T1");
  std::string said;
  struct Case {
    std::string policy, want;
  } ready[] = {
      {"[review]\napprovals = 1\n",
       "Corvane lands this stream itself, as a fast-forward with its submodules' targets first: the author presses "
       "Land. Do not merge or push to origin/main yourself."},
      {"[review]\napprovals = 1\n\n[queue]\n",
       "Corvane lands this stream through the merge queue: join it with the merge_queue tool when the author asks. Do "
       "not merge or push to origin/main yourself."},
      {"[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n", "Land it now, in this turn. "},
  };
  for (const auto& c : ready) {
    gt::git(work, {"switch", "-q", "main"});
    gt::write_file(work / ".corvane" / "policy.toml", c.policy);
    // git refuses a commit that changes nothing, so two neighbouring rows must not carry the same
    // policy.
    gt::git(work, {"commit", "-q", "-am", "policy"});
    gt::git(work, {"push", "-q", "origin", "main"});
    gt::git(work, {"switch", "-q", "feat"});
    // No fetch is needed: the push has already moved origin/main in this repository.
    gt::git(work, {"rebase", "-q", "origin/main"});
    ASSERT_TRUE(track::watch_checkout(*shared, endpoint->engine_lock(), work.string(), now += 1000));
    approve();
    said = land_text();
    EXPECT_TRUE(said.starts_with(c.want)) << c.policy << said;
  }
  // said still holds the last round's answer, so the row with the skill has to stay last.
  EXPECT_NE(said.find("ship-it"), std::string::npos) << "the landing skill's instructions follow: " << said;
  // Told to land it now, it reports the landing's verdict in that turn.
  token = tok;
  EXPECT_EQ(data("report_check", {{"check", "landing"}, {"verdict", "pass"}, {"summary", "merged"}})["recorded"], "pass");
}

}  // namespace
}  // namespace cv::core::testing
