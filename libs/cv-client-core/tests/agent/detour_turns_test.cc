// Folding turns into detours with the summarizer's lesson, doing a detour
// again, and the turn lines of the detour prompts.
#include <fstream>

#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

struct DetourTest : CoreFixture {};

TEST_F(DetourTest, FoldWithoutLessonAsksTheSummarizer) {
  std::string first = turn("hello");
  turn("hello again");
  auto folded = engine->fold_summary(id, {first}, std::string("   "));
  ASSERT_TRUE(folded) << folded.error().text();
  EXPECT_EQ(folded->lesson, "fake lesson: the first way did not work, the second did");
  EXPECT_EQ(folded->turns, std::vector<std::string>{first});
  auto detours = record.all<model::Detour>(KnownKind::Detour);
  ASSERT_EQ(detours.size(), 1u);
  EXPECT_EQ(detours[0].first, (model::Detour{folded->detour_id, "fold", {first}, folded->lesson, "Robin"}));

  // A turn in a detour already is no longer a candidate.
  auto again = engine->fold_summary(id, {first}, std::string("x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            "turn " + first + " cannot be folded: it is under way, undone, a check's, or in a detour already");
}

TEST_F(DetourTest, AGivenLessonBecomesOneLine) {
  std::string first = turn("hello");
  auto folded = engine->fold_summary(id, {first}, std::string("  wrong\tbranch \n  fixed  by rebase "));
  ASSERT_TRUE(folded) << folded.error().text();
  EXPECT_EQ(folded->lesson, "wrong branch fixed by rebase");
}

TEST_F(DetourTest, RedoUndoesTheDetourAndSendsItsPromptAgainWithTheNote) {
  std::string first = turn("write a.txt one");
  auto folded = engine->fold_summary(id, {first}, std::string("it was the wrong file"));
  ASSERT_TRUE(folded) << folded.error().text();
  std::string later = turn("hello");

  auto refused = engine->redo_detour(id, folded->detour_id, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "only a detour that ends the stream is done again: undoing its turns would take later work too");
  ASSERT_TRUE(engine->undo_turn(id));

  sink->finished.clear();
  auto redone = engine->redo_detour(id, folded->detour_id, false);
  ASSERT_TRUE(redone) << redone.error().text();
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);

  auto reverted = record.all<model::TurnReverted>(KnownKind::TurnReverted);
  ASSERT_EQ(reverted.size(), 2u);
  EXPECT_EQ(reverted[1].first.turn_id, first);
  auto prompts = record.all<model::Prompt>(KnownKind::Prompt);
  const model::Prompt& again = prompts.back().first;
  EXPECT_EQ(again.text, "write a.txt one");
  EXPECT_EQ(again.redo_of, folded->detour_id);
  EXPECT_EQ(again.context,
            "An earlier attempt at the request below was rolled back, and its turns undone. What it showed: it "
            "was the wrong file");
  EXPECT_TRUE(std::filesystem::exists(log->folder / "a.txt"));

  auto twice = engine->redo_detour(id, folded->detour_id, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "the detour was done again already");
  auto unknown = engine->redo_detour(id, "no-such", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no such detour");
}

TEST(TurnLine, EachKindGivesItsLine) {
  auto view = [](std::string kind, std::optional<std::string> text, nlohmann::json data,
                 std::optional<std::string> detail = std::nullopt) {
    EventView v;
    v.kind = std::move(kind);
    v.text = std::move(text);
    v.data = std::move(data);
    v.detail = std::move(detail);
    return v;
  };
  const std::string long_prompt(2001, 'p');
  struct Case {
    EventView event;
    std::optional<std::string> line;
  } cases[] = {
      {view("prompt", "fix it", nullptr), "Asked: fix it"},
      {view("prompt", "go on", {{"steered", true}, {"nudged", true}}), std::nullopt},
      {view("prompt", long_prompt, nullptr), "Asked: " + std::string(2000, 'p') + "\u2026"},
      {view("turn_end", "boom", {{"error", "boom"}}), "Stopped: boom"},
      {view("turn_end", "end_turn", {{"skipped", nlohmann::json::array()}}), std::nullopt},
      {view("tool_call", "Preparing file\u2026", nullptr), std::nullopt},
      {view("tool_call", "Write a.txt", nullptr), "Ran: Write a.txt"},
      {view("tool_result", "Write a.txt", {{"status", "failed"}}, "no space"), "Failed: no space"},
      {view("tool_result", "Write a.txt", {{"status", "failed"}}), "Failed: Write a.txt"},
      {view("tool_result", "Write a.txt", {{"status", "completed"}}), std::nullopt},
      {view("agent_message", "\u00e9t\u00e9", nullptr), "Agent: \u00e9t\u00e9"},
      {view("thought", "hmm", nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_line(c.event), c.line) << c.event.kind;
}

}  // namespace
}  // namespace cv::core::agent::testing
