// Prompt dispatch: word splitting, the canned answers to the system's own
// prompts, the choice of scenario and the end of every turn.
#include "cv/agent/fake/prompt.h"
#include "rig.h"

namespace cv::agent::fake {
namespace {

using testing::chunk;
using testing::result_line;
using testing::Rig;
using testing::update_line;
using testing::usage_line;

// Only a single space separates, so a trailing or doubled space gives an empty piece, not a
// missing one: "write " yields "" as its second piece, and "write  a" yields "" and then "a".
TEST(FakePrompt, SplitsAtSingleSpacesIntoAtMostThreePieces) {
  struct Case {
    std::string_view text, first;
    std::optional<std::string> second, rest;
  };
  const Case cases[] = {
      {"write", "write", std::nullopt, std::nullopt},
      {"write ", "write", "", std::nullopt},
      {"write a", "write", "a", std::nullopt},
      {"write a ", "write", "a", ""},
      {"write a b c", "write", "a", "b c"},
      {"write  a", "write", "", "a"},
      {"hello\tthere x", "hello\tthere", "x", std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Words words = Words::split(c.text);
    // take() moves on with each call: first the second piece, then the rest with its own spaces
    // kept ("b c"), then nullopt.
    EXPECT_EQ(words.first(), c.first) << c.text;
    EXPECT_EQ(words.take(), c.second) << c.text;
    EXPECT_EQ(words.take(), c.rest) << c.text;
    EXPECT_EQ(words.take(), std::nullopt) << c.text;
  }
}

// What the first chunk of a prompt's turn says, for prompts that do not wait.
TEST(FakePrompt, CannedAnswersWinThenTheFirstWordPicksTheScenario) {
  struct Case {
    std::string_view text, said;
  };
  // Matching is exact, so "Hello", " hello" and "hello," miss. In the summary prompt only lines
  // that open with a closed bracket pair count, which drops "[2 two" and "x [3]". In the last case
  // "Hunk 7:" is reported as 1, its position; "+9" precedes the hunk, "-x", " 12" and "-" lack a
  // sign with digits right after it, and "Hunk:" opens no hunk, so the group runs from "+7" to
  // "-12".
  const Case cases[] = {
      {"hello there", "Hel"},
      {"Hello", "unknown command"},
      {" hello", "unknown command"},
      {"hello,", "unknown command"},
      {"hello\tthere", "unknown command"},
      {"", "unknown command"},
      {"Say why this change was made in turn 3", "fake reason: the turn asked for it"},
      {"The turns below, from a recorded stream of work, ...",
       "fake lesson: the first way did not work, the second did"},
      {"Write a handoff summary now", "fake handoff summary"},
      {"The Corvane stream turns below were an attempt that went wrong and is being done again from the start.",
       "- fake pitfall: try the second way first"},
      {"Write one short line per item.\n[1] one\n[2 two\nx [3] three\r\n[] empty", "[1] fake summary 1\n[] fake summary "},
      {"Write one short line for nothing", ""},
      {"You explain a code change.\nHunk 1:\n-3 a\n+4 b\nHunk 2:\ncontext",
       R"({"hunks":[{"groups":[{"first":"-3","last":"+4","why":"fake why 1"}],"hunk":1,"why":"fake purpose 1"},{"groups":[],"hunk":2,"why":"fake purpose 2"}]})"},
      {"You explain a code change.\n+9 before any hunk\nHunk 7:\n-x\n 12\n-\n+7\n-12 old text\nHunk:",
       R"({"hunks":[{"groups":[{"first":"+7","last":"-12","why":"fake why 1"}],"hunk":1,"why":"fake purpose 1"}]})"},
  };
  for (const Case& c : cases) {
    // A fresh agent for each case keeps the count of finished turns at 0, on which the message id
    // "msg-s-0" and the figures for turn 1 depend.
    Rig rig;
    EXPECT_FALSE(rig.prompt("s", c.text, 1));
    std::vector<std::string> lines = rig.lines();
    ASSERT_GE(lines.size(), 3u) << c.text;
    std::string first_chunk;
    // The hello scenario sends a thought before it speaks, so the first message chunk has to be
    // found by its kind, not by its position.
    for (const std::string& line : lines) {
      Json update = Json::parse(line)["params"]["update"];
      if (update.value("sessionUpdate", "") == "agent_message_chunk") {
        first_chunk = line;
        break;
      }
    }
    EXPECT_EQ(first_chunk, update_line("s", chunk(c.said, "s", 0))) << c.text;
    EXPECT_EQ(lines[lines.size() - 2], usage_line("s", 1)) << c.text;
    EXPECT_EQ(lines.back(), result_line("1", "end_turn", 1)) << c.text;
  }
}

TEST(FakePrompt, TheTextIsTheLastTextBlock) {
  Rig rig;
  Json with_image = {{"id", 1}, {"method", "session/prompt"},
                     {"params", {{"sessionId", "s"},
                                 {"prompt", Json::array({{{"type", "text"}, {"text", "hello"}},
                                                         {{"type", "image"}, {"data", "AA"}}})}}}};
  rig.handle(with_image);
  // Index 0 holds the thought, so the first spoken chunk is at 1. The image after the text does
  // not hide "hello".
  EXPECT_EQ(rig.lines().at(1), update_line("s", chunk("Hel", "s", 0)));
  Json two_texts = with_image;
  two_texts["params"]["prompt"][1] = {{"type", "text"}, {"text", "context"}};
  rig.handle(two_texts);
  EXPECT_EQ(rig.lines().at(0), update_line("s", chunk("unknown command", "s", 1)));
}

// The count belongs to the agent, not the session: the first turn on "other" is reported as turn
// 2. Its string id must come back quoted.
TEST(FakePrompt, TurnCountsGrowPerAgentAcrossSessions) {
  Rig rig;
  rig.prompt("s", "hello", 1);
  EXPECT_EQ(rig.lines().back(), result_line("1", "end_turn", 1));
  rig.prompt("other", "hello", "two");
  std::vector<std::string> lines = rig.lines();
  EXPECT_EQ(lines[3], usage_line("other", 2));
  EXPECT_EQ(lines[4], result_line(R"("two")", "end_turn", 2));
  EXPECT_EQ(usage_line("s", 1),
            update_line("s", R"({"_meta":{"_claude/rateLimit":{"rateLimitType":"five_hour","resetsAt":1900000000,"status":"allowed","utilization":0.25}},"cost":{"amount":0.01,"currency":"USD"},"sessionUpdate":"usage_update","size":200000,"used":1000})"));
}

// The turn counts as finished and reports its usage, yet its request is answered by an error in
// place of a result.
TEST(FakePrompt, DroppedReportsUsageThenFails) {
  Rig rig;
  EXPECT_FALSE(rig.prompt("s", "dropped", 4));
  EXPECT_EQ(rig.lines(),
            (std::vector<std::string>{
                update_line("s", R"({"kind":"other","sessionUpdate":"tool_call","status":"pending","title":"Workflow","toolCallId":"call-dropped"})"),
                update_line("s", chunk("Started the work in the background.", "s", 0)),
                usage_line("s", 1),
                R"({"error":{"code":-32603,"message":"Internal error: Claude ended the turn without returning results for tool calls: call-dropped"},"id":4,"jsonrpc":"2.0"})"}));
  EXPECT_EQ(rig.agent().turns, 1u);
}

// A true return tells the caller to stop the agent. The turn leaves no usage line, no answer and
// no count behind.
TEST(FakePrompt, CrashSendsNothingAndStopsTheAgent) {
  Rig rig;
  EXPECT_TRUE(rig.prompt("s", "crash"));
  EXPECT_TRUE(rig.lines().empty());
  EXPECT_EQ(rig.agent().turns, 0u);
}

// Without blocks the stored prompt must become an empty array instead of keeping "hello". Missing
// params also leave the session name empty, so the last message id is "msg--2".
TEST(FakePrompt, APromptWithoutBlocksStillReplacesTheLatestPrompt) {
  Rig rig;
  rig.prompt("s", "hello");
  rig.lines();
  rig.handle(R"({"id":2,"method":"session/prompt","params":{"sessionId":"s"}})");
  EXPECT_EQ(rig.agent().prompt, Json::array());
  EXPECT_EQ(rig.lines().at(0), update_line("s", chunk("unknown command", "s", 1)));
  rig.handle(R"({"id":3,"method":"session/prompt"})");
  EXPECT_EQ(rig.lines().at(0), update_line("", chunk("unknown command", "", 2)));
}

// The result is text, not a number, so the zeros in "0071" survive.
TEST(FakePrompt, DigitsReadsTheLeadingRun) {
  EXPECT_EQ(digits("12a3"), "12");
  EXPECT_EQ(digits("a12"), "");
  EXPECT_EQ(digits(""), "");
  EXPECT_EQ(digits("0071"), "0071");
}

}  // namespace
}  // namespace cv::agent::fake
