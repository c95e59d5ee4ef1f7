// Folding turns into detours with the summarizer's lesson, doing a detour
// again, and the turn lines of the detour prompts.
#include <chrono>
#include <fstream>
#include <thread>

#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

// Adds nothing to CoreFixture and only gives these tests a suite name. Each test makes real turns
// with turn() and then reads what was sealed back through `record`, so both the engine's answers
// and the stored events are checked.
struct DetourTest : CoreFixture {};

TEST_F(DetourTest, FoldWithoutLessonAsksTheSummarizer) {
  std::string first = turn("hello");
  turn("hello again");
  // A lesson of nothing but spaces counts as none given, so the engine gets one from the
  // summarizer. The later call passes "x" and is refused for its turn, not for its lesson.
  auto folded = engine->fold_summary(id, {first}, std::string("   "));
  ASSERT_TRUE(folded) << folded.error().text();
  EXPECT_EQ(folded->lesson, "fake lesson: the first way did not work, the second did");
  EXPECT_EQ(folded->turns, std::vector<std::string>{first});
  auto detours = record.all<model::Detour>(KnownKind::Detour);
  ASSERT_EQ(detours.size(), 1u);
  // The whole sealed record is compared with the answer, so the caller's detour id and lesson must
  // be the stored ones.
  EXPECT_EQ(detours[0].first, (model::Detour{folded->detour_id, "fold", {first}, folded->lesson, "Robin"}));

  // A turn in a detour already is no longer a candidate.
  auto again = engine->fold_summary(id, {first}, std::string("x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "the turn is in a detour already: unfold that detour first");
}

// Earlier turns fold while the agent works on a new one: only the turn under
// way is refused, and by the fold itself.
TEST_F(DetourTest, TurnsFoldWhileTheAgentIsBusy) {
  const std::string first = turn("hello");
  ASSERT_TRUE(engine->prompt(id, "busy 3000", {}));
  // prompt() returns while the turn is still starting, so this polls up to 500 times 10 ms, about
  // five seconds. The assertion after it turns a timeout into a failure.
  for (int i = 0; i < 500 && !engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine->is_busy(id));
  auto folded = engine->fold_summary(id, {first}, std::string("greeting twice was one too many"));
  ASSERT_TRUE(folded) << folded.error().text();
  EXPECT_EQ(folded->turns, std::vector<std::string>{first});
  // Still busy after the fold: it neither waited for the running turn nor ended it.
  EXPECT_TRUE(engine->is_busy(id));
  ASSERT_TRUE(engine->cancel(id));
  // The sink counts the finished turns of the whole test: the greeting is the first and the
  // cancelled one the second.
  sink->wait_finished(2);
}

// The refusals in the order the operations check them, a check's earlier
// looks folded under its verdict, a relabel and an unfold.
TEST_F(DetourTest, FoldRelabelAndUnfoldRefuseInOrderAndChecksFoldTheirLooks) {
  const std::string a = turn("hello");
  const std::string b = turn("hello");
  const std::string c = turn("hello");
  // The check's turn is sealed by hand as a start, a prompt and an end under one transaction id,
  // so no agent has to run a check.
  model::TxnId check_txn = cv::id::new_txn();
  model::TurnStart check_start;
  check_start.turn_id = "chk";
  check_start.agent = "fake";
  seal(check_start, check_txn);
  model::Prompt check_prompt;
  check_prompt.turn_id = "chk";
  check_prompt.text = "run the tests";
  check_prompt.check = "tests";
  seal(check_prompt, check_txn);
  seal(model::TurnEnd{"chk", std::nullopt, "end_turn", std::nullopt, {}, std::nullopt, std::nullopt}, check_txn);
  // Runs after the check's turn so that "chk" stands between c and d, which the fold of {c, d}
  // further down depends on.
  const std::string d = turn("hello");
  const std::string head = "3f2a9c1b7e0d4c5b6a7980112233445566778899";
  // The looks share one gate and one head, which together make up the detour id
  // "check:tests:<head>". Only the verdict and the turn id differ.
  auto look = [&](const char* verdict, const char* turn_id) {
    model::GateResult g;
    g.gate = "tests";
    g.head = head;
    g.verdict = verdict;
    g.turn_id = turn_id;
    seal(g, cv::id::new_txn());
  };
  look("fail", "look1");
  look("pending", "look2");
  look("pass", "look3");
  // A start sealed without an end is what makes "open" the turn under way.
  model::TurnStart open;
  open.turn_id = "open";
  open.agent = "fake";
  seal(open, cv::id::new_txn());

  auto features = engine->detour_features();
  ASSERT_TRUE(features);
  // Flattens the result to one string, so a fold that should have been refused shows up as
  // "folded" in the failure message.
  auto fold = [&](std::vector<std::string> turns, std::string lesson) {
    auto r = features->fold(id, turns, lesson, "Robin", 5000);
    return r ? std::string("folded") : r.error();
  };
  auto relabel = [&](const std::string& detour, const std::string& lesson) {
    auto r = features->relabel(id, detour, lesson, 6000);
    return r ? std::string("ok") : r.error();
  };
  auto unfold = [&](const std::string& detour) {
    auto r = features->unfold(id, detour, 7000);
    return r ? std::string("ok") : r.error();
  };
  const std::string check_id = "check:tests:" + head;
  // Turn a could be folded by itself, so the blank lesson is the only ground for this refusal.
  EXPECT_EQ(fold({a}, " \n "), "say in a line what the turns showed, such as what was wrong and what fixed it");
  EXPECT_EQ(fold({}, "x"), "name the turns to fold");
  EXPECT_EQ(fold({"chk"}, "x"), "a check's turn cannot be folded");
  EXPECT_EQ(fold({"look1"}, "x"), "a check's earlier looks stay folded under its verdict");
  EXPECT_EQ(fold({"nope"}, "x"), "the stream has no such turn");
  // {a, c} skips b, and {a, a} below names one turn twice. A repeat is refused like a gap, not
  // reduced to a single turn.
  EXPECT_EQ(fold({a, c}, "x"), "a detour is turns that came one after another");
  EXPECT_EQ(fold({a, a}, "x"), "a detour is turns that came one after another");
  EXPECT_EQ(fold({d, "open"}, "x"), "the turn under way cannot be folded");
  EXPECT_EQ(relabel("nope", "x"), "no such detour");
  EXPECT_EQ(relabel(check_id, "x"), "a check's earlier looks keep Corvane's line");
  EXPECT_EQ(unfold("nope"), "no such detour");
  EXPECT_EQ(unfold(check_id), "a check's earlier looks stay folded under its verdict");
  // No refusal left a record. The check's detour is not among the sealed ones either, although its
  // id is already known: it is worked out from the gate results.
  EXPECT_TRUE(sealed<model::Detour>(KnownKind::Detour).empty());

  // The check turn between c and d is no candidate, so the two follow each other.
  auto folded = features->fold(id, {c, d}, "wrong idea", "Robin", 5000);
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(relabel(folded->detour_id, "  a better\n line "), "ok");
  auto listed = features->detours(id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].detour_id, folded->detour_id);
  EXPECT_EQ((*listed)[0].turns, (std::vector<std::string>{c, d}));
  EXPECT_EQ((*listed)[0].lesson, "a better line");
  // The looks have no turn start here, so the check's detour sorts last.
  EXPECT_EQ((*listed)[1].detour_id, check_id);
  // Only the looks before the verdict are folded; "look3", which passed, stays out.
  EXPECT_EQ((*listed)[1].turns, (std::vector<std::string>{"look1", "look2"}));
  // One failed and one pending look make the 2, and the 40 digits of the head are cut to the first
  // ten.
  EXPECT_EQ((*listed)[1].lesson, "tests looked 2 more times at 3f2a9c1b7e (1 pending, 1 failed) before it passed.");
  EXPECT_EQ((*listed)[1].by, "corvane");
  EXPECT_TRUE((*listed)[1].from_check);

  EXPECT_EQ(unfold(folded->detour_id), "ok");
  listed = features->detours(id);
  ASSERT_EQ(listed->size(), 1u);
  // An unfold leaves the stream open to new folds. a and b are neighbours, so nothing stands
  // against this one.
  EXPECT_EQ(fold({a, b}, "x"), "folded");
}

TEST_F(DetourTest, AGivenLessonBecomesOneLine) {
  std::string first = turn("hello");
  // Tabs, line feeds and runs of spaces each shrink to one space, and both ends are trimmed.
  auto folded = engine->fold_summary(id, {first}, std::string("  wrong\tbranch \n  fixed  by rebase "));
  ASSERT_TRUE(folded) << folded.error().text();
  EXPECT_EQ(folded->lesson, "wrong branch fixed by rebase");
}

TEST_F(DetourTest, RedoUndoesTheDetourAndSendsItsPromptAgainWithTheNote) {
  std::string first = turn("write a.txt one");
  auto folded = engine->fold_summary(id, {first}, std::string("it was the wrong file"));
  ASSERT_TRUE(folded) << folded.error().text();
  // This turn comes after the folded one, so the detour no longer ends the stream and the redo is
  // refused until undo_turn takes the turn back.
  std::string later = turn("hello");

  auto refused = engine->redo_detour(id, folded->detour_id, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "only a detour that ends the stream is done again: undoing its turns would take later work too");
  ASSERT_TRUE(engine->undo_turn(id));

  // The sink still holds the turns finished so far. Without the clear, the wait below would be met
  // by them before the redo's turn had ended.
  sink->finished.clear();
  auto redone = engine->redo_detour(id, folded->detour_id, false);
  ASSERT_TRUE(redone) << redone.error().text();
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);

  auto reverted = record.all<model::TurnReverted>(KnownKind::TurnReverted);
  // The first revert is the undo_turn of the later greeting; the second is the redo's own undo of
  // the folded turn, hence index 1.
  ASSERT_EQ(reverted.size(), 2u);
  EXPECT_EQ(reverted[1].first.turn_id, first);
  auto prompts = record.all<model::Prompt>(KnownKind::Prompt);
  const model::Prompt& again = prompts.back().first;
  EXPECT_EQ(again.text, "write a.txt one");
  // The request is repeated word for word, and the link to the detour and its lesson travel in
  // fields of their own, so the prompt's text stays what the user wrote.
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
  // One character over the 2000 that a line keeps, so the expected line is 2000 of them and an
  // ellipsis.
  const std::string long_prompt(2001, 'p');
  // A `line` of nullopt means the event adds nothing to the summary, as with a completed tool
  // result or a turn that ended without an error.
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
