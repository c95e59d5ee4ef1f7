// Review comments through the real program: a comment on a line the
// scripted agent wrote, a reply, an edit, resolving, the timeline's view of
// them after the program starts again, and a question to the agent about a
// comment answered in its thread.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::make_repo;

json ok_of(const json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.value("ok", json());
}

// A new stream in the repository; its id.
std::string new_stream(Calls& calls, const fs::path& repo) {
  return ok_of(calls.call("start_stream_in_folder", {{"path", repo.string()}, {"title", "t"}}))["stream"]["id"];
}

// A stream in a new repository whose first turn wrote a.txt: the stream's
// id and the turn's.
std::pair<std::string, std::string> written_turn(Calls& calls, const fs::path& repo) {
  const std::string id = new_stream(calls, repo);
  EXPECT_EQ(ok_of(calls.call("prompt_agent", {{"stream", id}, {"prompt", "write a.txt some notes"}})), nullptr);
  const json finished = calls.event("turn-finished", id);
  EXPECT_TRUE(finished.is_object());
  return {id, finished.value("turn", std::string())};
}

std::string written_stream(Calls& calls, const fs::path& repo) { return written_turn(calls, repo).first; }

std::vector<json> comment_events(Calls& calls, const std::string& stream) {
  std::vector<json> out;
  const json page = ok_of(calls.call("stream_page", {{"stream", stream}, {"query", json::object()}}));
  for (const auto& e : page["events"])
    if (e["kind"] == "comment") out.push_back(e);
  return out;
}

// The program on a data folder of its own, with a stream in a new
// repository whose first turn wrote a.txt: `id` and `turn` name them.
class ServeCommentsOnATurn : public ::testing::Test {
 protected:
  explicit ServeCommentsOnATurn(ProgramPage::Env env = {}) : page(tmp.path() / "data", std::move(env)) {}
  void SetUp() override {
    ASSERT_TRUE(page.ok()) << page.program.stderr_text();
    std::tie(id, turn) = written_turn(*page.calls, repo);
    ASSERT_FALSE(turn.empty());
  }
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "repo");
  ProgramPage page;
  std::string id, turn;
};

// The same with the program's summaries on, as a question to the agent needs.
class ServeCommentsOnATurnWithSummaries : public ServeCommentsOnATurn {
 protected:
  ServeCommentsOnATurnWithSummaries() : ServeCommentsOnATurn(kSummariesOn) {}
};

TEST(ServeComments, AThreadOnAWrittenLineIsKeptAndShownAfterARestart) {
  TempDir tmp;
  make_repo(tmp.path() / "repo");
  std::string id, root;
  {
    ProgramPage p(tmp.path() / "data", kSummariesOn);
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    id = written_stream(calls, tmp.path() / "repo");

    const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "some notes"},
                         {"turn", nullptr}, {"fromSnapshot", nullptr}, {"toSnapshot", nullptr}};
    EXPECT_EQ(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "  "}})["err"],
              "message is empty");
    json added = ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "why notes?"}}));
    root = added["id"];
    EXPECT_EQ(added["anchor"], anchor);
    EXPECT_TRUE(calls.event("stream-changed", id).is_object());
    json reply = ok_of(calls.call("reply_comment", {{"stream", id}, {"parent", root}, {"body", "they help"}}));
    EXPECT_EQ(reply["parent"], root);
    ok_of(calls.call("edit_comment", {{"stream", id}, {"id", root}, {"body", "why these notes?"}}));
    json resolved = ok_of(calls.call("resolve_comment", {{"stream", id}, {"id", reply["id"]}, {"resolved", true}}));
    const std::string me = ok_of(calls.call("local_user_name"));
    EXPECT_EQ(resolved["resolvedBy"], me);
    EXPECT_EQ(calls.call("delete_comment", {{"stream", id}, {"id", "nope"}})["err"], "no comment nope");
  }
  ProgramPage again(tmp.path() / "data", kSummariesOn);
  ASSERT_TRUE(again.ok()) << again.program.stderr_text();
  Calls& calls = *again.calls;
  json listed = ok_of(calls.call("list_comments", {{"stream", id}}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["body"], "why these notes?");
  EXPECT_TRUE(listed[0]["edited"].get<bool>());
  EXPECT_FALSE(listed[0]["resolvedBy"].is_null());
  auto shown = comment_events(calls, id);
  ASSERT_EQ(shown.size(), 2u) << "the edit and the resolve are not shown by themselves";
  EXPECT_EQ(shown[0]["text"], "why these notes?");
  EXPECT_EQ(shown[0]["detail"], "a.txt:1");
  EXPECT_EQ(shown[0]["data"]["commentId"], root);
  EXPECT_EQ(shown[1]["data"]["parent"], root);
}

// An anchor is taken only as a diff of the stream could hold it; every
// refusal says what is wrong and records nothing, and the anchors a diff
// does give (a nested path, the old side, the turn's id and snapshots, the
// largest sizes) are still taken.
TEST_F(ServeCommentsOnATurn, AnAnchorIsTakenOnlyAsTheStreamsDiffsCouldHoldIt) {
  Calls& calls = *page.calls;

  const json base = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "some notes"}};
  auto with = [&](const std::string& key, const json& value) {
    json a = base;
    a[key] = value;
    return a;
  };
  const std::string path_rule =
      "a comment's anchor path must be a path inside the checkout, relative to its top, without empty, \".\" or "
      "\"..\" parts or backslashes";
  const std::vector<std::pair<json, std::string>> refused = {
      {with("path", ""), "a comment's anchor needs the path of the file it is on"},
      {with("path", std::string("a\0b", 3)), "a comment's anchor path holds a NUL character"},
      {with("path", "../../../../etc/passwd"), path_rule},
      {with("path", "/etc/passwd"), path_rule},
      {with("path", "src//a.txt"), path_rule},
      {with("path", "./a.txt"), path_rule},
      {with("path", "src/"), path_rule},
      {with("path", "src\\a.txt"), path_rule},
      {with("path", std::string(4u << 20, 'p')), "a comment's anchor path is longer than 4096 bytes"},
      {with("side", ""), "a comment's anchor side must be \"old\" or \"new\""},
      {with("side", "both"), "a comment's anchor side must be \"old\" or \"new\""},
      {with("line", 0), "a comment's anchor line must be 1 or more: lines are counted from 1"},
      {with("lineText", std::string(65537, 'x')), "a comment's anchor line text is longer than 65536 bytes"},
      {with("turn", "turn one"), "a comment's anchor turn is no turn of this stream"},
      {with("turn", "0190a0b0-0000-7000-8000-000000000000"), "a comment's anchor turn is no turn of this stream"},
      {with("turn", std::string(65, 't')), "a comment's anchor turn is longer than 64 bytes"},
      {with("fromSnapshot", std::string(65, 'a')), "a comment's anchor snapshot is longer than 64 bytes"},
      {with("toSnapshot", std::string("ab\0cd", 5)), "a comment's anchor snapshot holds a NUL character"},
  };
  for (const auto& [anchor, text] : refused) {
    const json r = calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "look"}});
    EXPECT_EQ(r.value("err", json()), text) << anchor.dump().substr(0, 200);
  }
  EXPECT_TRUE(ok_of(calls.call("list_comments", {{"stream", id}})).empty()) << "a refused anchor records nothing";

  // Past the size rules, the diff speaks: a snapshot that is no id or not
  // one of the stream's, and a path its side does not hold, are refused.
  const json diff = ok_of(calls.call("stream_diff", {{"stream", id}, {"turn", turn}}));
  const std::string absent = "a comment's anchor names {}, which the {} side of its diff does not hold";
  const std::vector<std::pair<json, std::string>> unheld = {
      {with("path", "src/deep/é file.txt"), fmt::format(fmt::runtime(absent), "src/deep/é file.txt", "new")},
      {with("path", std::string(4096, 'p')), fmt::format(fmt::runtime(absent), std::string(4096, 'p'), "new")},
      {with("side", "old"), fmt::format(fmt::runtime(absent), "a.txt", "old")},
      {with("toSnapshot", "HEAD~1"), "a comment's anchor snapshot HEAD~1 is not a snapshot id"},
      {with("toSnapshot", std::string(40, '0')),
       "this checkout does not hold the version of the diff the comment is on (000000000000); show the changes "
       "again and comment on the line there"},
  };
  for (const auto& [anchor, text] : unheld) {
    const json r = calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "look"}});
    EXPECT_EQ(r.value("err", json()), text) << anchor.dump().substr(0, 200);
  }

  json of_turn = with("turn", turn);
  of_turn["fromSnapshot"] = diff["from"];
  of_turn["toSnapshot"] = diff["to"];
  json old_side = with("side", "old");
  old_side["path"] = "README";
  const std::vector<json> taken = {old_side, of_turn, with("lineText", std::string(65536, 'x'))};
  for (const auto& anchor : taken) {
    const json r = calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "look"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump().substr(0, 300);
    EXPECT_EQ(r["ok"]["anchor"]["path"], anchor["path"]);
  }
  EXPECT_EQ(ok_of(calls.call("list_comments", {{"stream", id}})).size(), taken.size());
}

// A line is taken only when the file on its side, as the diff the comment
// was made on has it, holds that line: the turn's diff gives a.txt one line
// on the new side and README one line on the old. Without snapshots the
// diff is the one the anchor names as it is now: its turn's, or without a
// turn the whole stream's.
TEST_F(ServeCommentsOnATurn, ALineIsTakenOnlyWithinItsFileOnItsSide) {
  Calls& calls = *page.calls;
  const json diff = ok_of(calls.call("stream_diff", {{"stream", id}, {"turn", turn}}));
  ASSERT_TRUE(diff["from"].is_string() && diff["to"].is_string()) << diff.dump();

  auto anchor = [&](const std::string& path, const std::string& side, int line, bool snapshots) {
    json a = {{"path", path}, {"side", side}, {"line", line}, {"lineText", "x"}, {"turn", turn}};
    if (snapshots) {
      a["fromSnapshot"] = diff["from"];
      a["toSnapshot"] = diff["to"];
    }
    return a;
  };
  auto without_turn = [](json a) {
    a.erase("turn");
    return a;
  };
  struct Case {
    json anchor;
    std::string err;  // empty: taken
  };
  const std::vector<Case> cases = {
      {anchor("a.txt", "new", 1, true), ""},
      {anchor("a.txt", "new", 2, true), "a comment's anchor line 2 is past the end of a.txt, which has 1 line on the new side"},
      {anchor("README", "old", 1, true), ""},
      {anchor("README", "old", 3, true), "a comment's anchor line 3 is past the end of README, which has 1 line on the old side"},
      {anchor("a.txt", "new", 1, false), ""},
      {anchor("a.txt", "new", 2, false), "a comment's anchor line 2 is past the end of a.txt, which has 1 line on the new side"},
      {without_turn(anchor("a.txt", "new", 1, false)), ""},
      {without_turn(anchor("a.txt", "new", 3, false)),
       "a comment's anchor line 3 is past the end of a.txt, which has 1 line on the new side"},
  };
  std::size_t taken = 0;
  for (const auto& c : cases) {
    const json r = calls.call("add_comment", {{"stream", id}, {"anchor", c.anchor}, {"body", "look"}});
    if (c.err.empty()) {
      EXPECT_TRUE(r.contains("ok")) << c.anchor.dump() << " " << r.dump();
      ++taken;
    } else {
      EXPECT_EQ(r.value("err", json()), c.err) << c.anchor.dump();
    }
  }
  EXPECT_EQ(ok_of(calls.call("list_comments", {{"stream", id}})).size(), taken) << "a refused line records nothing";
}

// A comment's words are bounded: the longest are taken, one byte more is
// refused, by an add, a reply and an edit alike, and nothing is recorded.
TEST(ServeComments, ACommentsWordsAreBounded) {
  TempDir tmp;
  make_repo(tmp.path() / "repo");
  ProgramPage p(tmp.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  const std::string id = new_stream(calls, tmp.path() / "repo");
  const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "x"}};
  const std::string longest(1u << 20, 'w');
  const std::string too_long = longest + "w";
  const std::string refusal = "a comment is longer than 1048576 bytes";
  EXPECT_EQ(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", too_long}})["err"], refusal);
  const json added = ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", " " + longest + "\n"}}));
  EXPECT_EQ(added["body"], longest) << "the bound counts the trimmed words";
  EXPECT_EQ(calls.call("reply_comment", {{"stream", id}, {"parent", added["id"]}, {"body", too_long}})["err"], refusal);
  EXPECT_EQ(calls.call("edit_comment", {{"stream", id}, {"id", added["id"]}, {"body", too_long}})["err"], refusal);
  const json listed = ok_of(calls.call("list_comments", {{"stream", id}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0]["edited"].get<bool>());
}

// The History tab's search finds a comment by the words its thread shows:
// a deleted comment is not found, an edited one only by its new words, and
// the same after the program starts again.
TEST(ServeComments, TheHistorySearchFindsCommentsByTheWordsTheirThreadsShow) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "repo");
  auto search = [&](Calls& calls, const std::string& words) {
    const json page = ok_of(
        calls.call("history_page", {{"workspace", repo.string()}, {"query", {{"text", words}, {"cursor", 0}}}}));
    std::vector<std::string> snippets;
    for (const auto& s : page["streams"]) snippets.push_back(s["kind"].get<std::string>() + ": " + s["snippet"].get<std::string>());
    return snippets;
  };
  auto expect_threads_words = [&](Calls& calls) {
    EXPECT_TRUE(search(calls, "zebra").empty());
    EXPECT_TRUE(search(calls, "giraffe").empty());
    EXPECT_EQ(search(calls, "okapi"), (std::vector<std::string>{"comment: an okapi there"}));
  };
  {
    ProgramPage p(tmp.path() / "data");
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    const std::string id = written_stream(calls, repo);
    const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "some notes"}};
    const json gone = ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "a zebra here"}}));
    const json kept = ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "a giraffe there"}}));
    EXPECT_EQ(search(calls, "zebra"), (std::vector<std::string>{"comment: a zebra here"}));
    EXPECT_EQ(ok_of(calls.call("delete_comment", {{"stream", id}, {"id", gone["id"]}})), nullptr);
    ok_of(calls.call("edit_comment", {{"stream", id}, {"id", kept["id"]}, {"body", "an okapi there"}}));
    expect_threads_words(calls);
  }
  ProgramPage again(tmp.path() / "data");
  ASSERT_TRUE(again.ok()) << again.program.stderr_text();
  expect_threads_words(*again.calls);
}

// The program's resident memory, in KiB, from /proc.
std::uint64_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// How much the program grows by `count` comments at `anchor` with `words`,
// each followed by the reload the page makes after a comment (the stream's
// page, its comments, its review status), in KiB.
std::uint64_t growth_by_reloads_kib(int count, const json& anchor, const std::string& words) {
  TempDir tmp;
  make_repo(tmp.path() / "repo");
  ProgramPage p(tmp.path() / "data");
  EXPECT_TRUE(p.ok()) << p.program.stderr_text();
  if (!p.ok()) return 0;
  Calls& calls = *p.calls;
  const std::string id = new_stream(calls, tmp.path() / "repo");
  const std::uint64_t before = resident_kib(p.program.child().pid());
  EXPECT_GT(before, 0u);
  for (int i = 0; i < count; ++i) {
    ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", std::to_string(i) + words}}));
    ok_of(calls.call("stream_page", {{"stream", id}, {"query", {{"count", 200}}}}));
    ok_of(calls.call("list_comments", {{"stream", id}}));
    ok_of(calls.call("review_status", {{"stream", id}}));
  }
  const std::uint64_t after = resident_kib(p.program.child().pid());
  return after > before ? after - before : 0;
}

// The copies each reload makes of the stream's comments go back to the
// system instead of staying with the program for as long as it runs: those
// of comments with the longest words (32 MiB of them, held in the stream
// and its folds a few times over)...
TEST(ServeComments, LongCommentsAreNotHeldAfterThePageReloads) {
  const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "x"}};
  EXPECT_LT(growth_by_reloads_kib(32, anchor, std::string((1u << 20) - 2, 'w')), 300u * 1024);
}

// ... and those of 60 comments with the largest anchors, about 8 MB in all,
// whose freed copies the program kept at 320 MB more.
TEST(ServeComments, CommentsWithLargeAnchorsAreNotHeldAfterThePageReloads) {
  const json anchor = {{"path", std::string(4096, 'p')}, {"side", "new"}, {"line", 1},
                       {"lineText", std::string(65536, 'x')}};
  EXPECT_LT(growth_by_reloads_kib(60, anchor, std::string(60000, 'w')), 100u * 1024);
}

TEST_F(ServeCommentsOnATurnWithSummaries, TheAgentAnswersAQuestionAboutACommentInItsThread) {
  Calls& calls = *page.calls;
  const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "some notes"}};
  json added = ok_of(calls.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "what is this for?"}}));
  // Comment and ask: no text of its own, the comment is the question.
  EXPECT_EQ(ok_of(calls.call("ask_about_comment", {{"stream", id}, {"comment", added["id"]}, {"text", ""}})), nullptr);
  EXPECT_EQ(calls.call("ask_about_comment", {{"stream", id}, {"comment", "nope"}, {"text", ""}})["err"],
            "no comment nope");
  const std::string me = ok_of(calls.call("local_user_name"));
  json answer;
  for (int i = 0; i < 200 && answer.is_null(); ++i) {
    const json listed = ok_of(calls.call("list_comments", {{"stream", id}}));
    for (const auto& c : listed)
      if (c["agent"] == true) answer = c;
    if (answer.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(answer.is_object()) << "the agent's answer arrives in the thread";
  EXPECT_EQ(answer["parent"], added["id"]);
  EXPECT_EQ(answer["askedBy"], me);
  EXPECT_FALSE(answer["body"].get<std::string>().empty());
  // The request reads as answered on the timeline.
  std::string state;
  const json shown = ok_of(calls.call("stream_page", {{"stream", id}, {"query", json::object()}}));
  for (const auto& e : shown["events"])
    if (e["kind"] == "agent_request") state = e["data"]["state"];
  EXPECT_EQ(state, "answered");
}

}  // namespace
#endif
