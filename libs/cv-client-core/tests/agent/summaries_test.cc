// Turn summaries, step handoffs, compression and the other summarizer
// commands, over the real Engine with the scripted agent answering as the
// summarizer.
#include "agent_fixture.h"
#include "eventually.h"
#include "stream_record.h"
#include "cv/core/agent/nudge.h"
#include "cv/core/agent/summaries.h"
#include "../review/queue_payloads.h"
#include "cv/model/records.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;
using namespace std::chrono_literals;

// The stream's history for a fresh agent, as the turn features give it.
struct History final : ContextSource {
  // Tests set this to choose the history. Left unset, it stands for a stream with nothing to
  // summarize.
  std::optional<std::string> text;
  Result<StreamContext, std::string> stream_context(const std::string&, const std::string& session) override {
    StreamContext c;
    // The text goes out under this one session name. A request for another session gets a context
    // without text, so a turn's own session is not handed the history.
    if (session == "corvane:fresh") c.text = text;
    return c;
  }
};

// Every folder is its own project here.
struct FolderProjects final : Projects {
  Result<FolderProject, CoreError> project_of(std::string_view folder) const override {
    // The folder is echoed back as given, with no lookup on disk, so streams of the same folder
    // agree on their project.
    return FolderProject{std::string(folder), "p-1", "checkout", std::nullopt};
  }
};

// Runs the engine over a real store instead of the base fixture's memory log. The base's log still
// supplies the repository folder, but what these tests seal is in `record`, under `id`, and is
// read back with `in`.
struct SummaryFixture : EngineFixture {
  StreamRecord record;
  std::string id;
  std::shared_ptr<History> history = std::make_shared<History>();
  void SetUp() override {
    EngineFixture::SetUp();
    record.open(root, log->folder.string());
    id = record.id;
    // The record must be open by now: record.log() hands over the core pointer, which is null
    // until record.open has set it. This engine takes the place of the one the base fixture made.
    engine = AgentEngine::start_summaries(record.log(), sink, true);
    engine->set_context_source(history);
    // A next step follows its stream's branch, in a stream of the same folder.
    auto g = lock_named(*record.lock);
    record.core->services.projects = std::make_shared<FolderProjects>();
    ASSERT_TRUE(record.core->set_branch(id, "work", std::nullopt, 1000));
  }
  // Drops the transactions from what record.all returns. record.all takes the record's lock
  // itself, so the tests call this before they take that lock on their own.
  template <class R>
  std::vector<R> in(const std::string& stream, KnownKind kind) {
    std::vector<R> out;
    for (auto& [r, txn] : record.all<R>(kind, stream)) out.push_back(std::move(r));
    return out;
  }
};

TEST(SummaryLines, ReadTheNumberedLinesOfTheAnswer) {
  // The answer has room for three lines, so numbers 0 and 9 fall outside, as do letters and -1.
  // Number 3 carries blanks alone and the last "[3" is never closed, so its slot stays empty.
  // Indentation before a number is accepted, and the last usable line for number 1 stands.
  auto lines = summaries::summary_lines(
      "intro\n[0] zero\n[9] nine\n[x] letters\n[-1] minus\n[3]   \n  [2] Fixed the parser.  \r\n"
      "[+1] first\n[1] first again..\n[3",
      3);
  ASSERT_EQ(lines.size(), 3u);
  // Slot 0 holds number 1. Trailing dots and white space are cut, both dots here and the dot,
  // blanks and carriage return of number 2.
  EXPECT_EQ(lines[0], "first again");
  EXPECT_EQ(lines[1], "Fixed the parser");
  EXPECT_FALSE(lines[2]);
}

TEST(SummaryLines, ChangesTextCutsPatchesAndStopsAfterFourThousandBytes) {
  std::vector<TurnFileChange> files;
  for (int i = 0; i < 10; ++i) files.push_back({"M", "f" + std::to_string(i), std::string(900, 'x'), 3, 1});
  std::string text = summaries::changes_text(files);
  // Each 900-byte patch is cut to 800, which makes an entry 13 + 800 + 1 = 814 bytes. Four entries
  // come to 3256, still under the limit, so f4 begins; five come to 4070, so f5 does not.
  EXPECT_NE(text.find("M f0 (+3 -1)\n" + std::string(800, 'x') + "\n"), std::string::npos);
  EXPECT_NE(text.find("M f4 "), std::string::npos);
  EXPECT_EQ(text.find("M f5 "), std::string::npos);
}

TEST_F(SummaryFixture, AFinishedTurnGetsOneLinePerToolRunAndForItsChanges) {
  auto outcome = engine->run_turn(id, "shell notes.txt hello", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  std::vector<model::Annotation> notes;
  // The notes may be sealed after run_turn has returned, so the test polls until both are there.
  ASSERT_TRUE(eventually([&] {
    notes = in<model::Annotation>(id, KnownKind::Annotation);
    return notes.size() == 2;
  }));
  // A run is named by the event that opened it.
  std::string opened;
  {
    // The core is read directly here, so the lock is needed; the block lets it go before the
    // engine has more work to do.
    auto g = lock_named(*record.lock);
    opened = record.core->stream(id).value()->of_kind(KnownKind::ToolCall).begin()->id().to_hex();
  }
  EXPECT_EQ(notes[0].target, "tools:" + outcome->turn + ":@" + opened);
  // The scripted answers are numbered as the questions were: the tool run first, the changes
  // second.
  EXPECT_EQ(notes[0].text, "fake summary 1");
  EXPECT_EQ(notes[1].target, "changes:" + outcome->turn);
  EXPECT_EQ(notes[1].text, "fake summary 2");

  // A turn with neither tool calls nor changes asks nothing.
  auto quiet = engine->run_turn(id, "hello", {});
  ASSERT_TRUE(quiet);
  // An absence cannot be polled for, so the pause gives an unwanted note time to arrive. The count
  // stays at the two notes of the first turn.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(in<model::Annotation>(id, KnownKind::Annotation).size(), 2u);
}

TEST_F(SummaryFixture, NextStepHandsOnASummaryAndItsFirstTurnWaitsForIt) {
  history->text = "## Turn 1\nThe author asked for a parser.";
  auto next = engine->prepare_next_step(id, "step two", true, std::nullopt);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->title, "step two");
  // The first turn of the step waits until the handoff is sealed.
  ASSERT_TRUE(engine->run_turn(next->id, "hello", {}));
  // Read without wait_prepared: the finished turn is itself the proof that the handoff was sealed.
  auto origin = in<model::StreamOrigin>(next->id, KnownKind::StreamOrigin);
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0].from_stream, id);
  EXPECT_EQ(origin[0].from_title, "work");
  EXPECT_EQ(origin[0].summary, "fake handoff summary");
  EXPECT_EQ(engine->activity(next->id).state, "idle");
}

TEST_F(SummaryFixture, NextStepWaitsUntilTheStreamLeavesTheMergeQueue) {
  // An ASSERT inside a lambda returns from the lambda alone, so a failed seal is reported here
  // while the test goes on.
  auto queue = [&](const model::Queue& q) {
    auto g = lock_named(*record.lock);
    auto r = record.core->seal_bytes(id, model::Kind(KnownKind::Queue), cv::core::testing::queue_bytes(q),
                                     cv::id::new_txn(), 2000);
    ASSERT_TRUE(r.ok()) << r.error().text();
  };
  model::Queue queued{"enqueued", "origin/main", "abc", {}, {}, {}, std::string("work"), {}, {}, {}};
  queue(queued);
  auto refused = engine->prepare_next_step(id, std::string("step two"), false, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the stream is in the merge queue; take it out of the queue first");

  // The same entry is sealed again with another action. Both stay in the stream, and the later one
  // decides whether a next step may be made.
  queued.action = "left";
  queue(queued);
  auto next = engine->prepare_next_step(id, std::string("step two"), false, std::nullopt);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->title, "step two");
}

TEST_F(SummaryFixture, NextStepWithoutWorkSaysSo) {
  auto next = engine->prepare_next_step(id, std::nullopt, true, std::string("any-agent"));
  ASSERT_TRUE(next) << next.error().text();
  // prepare_next_step can return before the origin is sealed, and no turn runs here that would
  // wait for it.
  engine->wait_prepared(next->id, 20s);
  auto origin = in<model::StreamOrigin>(next->id, KnownKind::StreamOrigin);
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0].summary, "It has no work recorded yet.");
  // The fixed sentence did not come from a summarizer, so no model is named.
  EXPECT_FALSE(origin[0].model);
  auto g = lock_named(*record.lock);
  EXPECT_EQ(*record.core->store.meta_get("agent.stream:" + next->id), std::optional<std::string>("any-agent"));
}

TEST_F(SummaryFixture, CompressReplacesTheSessionAndTheNextStepReusesTheSummary) {
  auto none = engine->compress(id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no history to summarize yet");

  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  // The turn leaves a live session slot. Compression must drop it, as the check after it shows, so
  // that the next prompt does not go on in the old session.
  ASSERT_TRUE(engine->slot(id));
  history->text = "## Turn 1\nhello";
  auto summary = engine->compress(id);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*summary, "fake handoff summary");
  EXPECT_FALSE(engine->slot(id));
  auto kept = in<model::ContextSummary>(id, KnownKind::ContextSummary);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "fake handoff summary");

  // The stored summary goes on as it is, even once the history changed.
  history->text = "something else";
  auto next = engine->prepare_next_step(id, std::string("later"), true, std::nullopt);
  ASSERT_TRUE(next);
  engine->wait_prepared(next->id, 20s);
  auto origin = in<model::StreamOrigin>(next->id, KnownKind::StreamOrigin);
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0].summary, "fake handoff summary");
}

TEST_F(SummaryFixture, ANewStreamFromAnotherContinuesItsSummaryInTheCheckout) {
  auto other = root / "checkout";
  std::filesystem::create_directories(other);
  git_out(other, {"init", "-q", "-b", "side"});
  // The identity is passed on the command line so that the commit does not depend on the machine's
  // git settings. The empty commit gives the branch a head.
  git_out(other, {"-c", "user.email=r@example.com", "-c", "user.name=R", "commit", "-q", "--allow-empty", "-m", "x"});
  auto none = engine->new_stream_from(id, other.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no history to summarize yet");

  // The summary is sealed directly, without a turn or a summarizer. Its text and its model name
  // must both reach the new stream's origin.
  record.put(model::ContextSummary{"kept summary", {}, std::string("small")}, cv::id::new_txn());
  auto made = engine->new_stream_from(id, other.string());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_NE(made->id, id);
  auto origin = in<model::StreamOrigin>(made->id, KnownKind::StreamOrigin);
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0], (model::StreamOrigin{id, "work", "kept summary", std::string("small")}));
  auto g = lock_named(*record.lock);
  // The keys hold the resolved path, which differs from `other` when the test folder is reached
  // through a symbolic link.
  auto top = std::filesystem::canonical(other).string();
  EXPECT_EQ(*record.core->store.meta_get("workspace.pending:" + top), std::optional<std::string>(made->id));
  EXPECT_EQ(*record.core->store.meta_get("workspace.pending-from:" + top), std::optional<std::string>("side"));
}

TEST_F(SummaryFixture, CompressRefusesWhileTheAgentWorks) {
  history->text = "## Turn 1";
  // The agent is prompted only in a checkout on its stream's branch.
  git_out(log->folder, {"switch", "-q", "-c", "work"});
  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  ASSERT_TRUE(eventually([&] { return engine->is_busy(id); }));
  auto busy = engine->compress(id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  EXPECT_TRUE(in<model::ContextSummary>(id, KnownKind::ContextSummary).empty());
  // The "wait" turn is ended here so that it does not outlive the test.
  ASSERT_TRUE(engine->cancel(id));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
}

TEST_F(SummaryFixture, ExplainChangeChecksItsQuestionAndKeepsTheAnswer) {
  // The first target lacks the colon, the second has another prefix, and the third is well formed
  // but its question is blank. A bare "why:" is enough, as the accepted call below shows.
  for (auto [target, question] : std::vector<std::pair<std::string, std::string>>{
           {"why", "Why?"}, {"how:x", "Why?"}, {"why:a.rs:3", " \n "}}) {
    auto refused = engine->explain_change(id, target, question);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().text(), "a question about a change is needed");
  }
  auto answer = engine->explain_change(id, "why:", "Say why this change was made: renamed a field");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_FALSE(answer->empty());
  auto notes = in<model::Annotation>(id, KnownKind::Annotation);
  // A count of one also shows that the refused questions recorded nothing.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].target, "why:");
  EXPECT_EQ(notes[0].text, *answer);
}

TEST_F(SummaryFixture, StreamAgentsListsTheRecordedSubagentRuns) {
  ASSERT_TRUE(engine->run_turn(id, "agents", {}));
  auto runs = engine->stream_agents(id);
  ASSERT_TRUE(runs) << runs.error().text();
  // The live run and its record are one run, recorded fields kept.
  ASSERT_EQ(runs->size(), 1u) << runs->dump();
  const auto& r = (*runs)[0];
  EXPECT_EQ(r["kind"], "agent");
  EXPECT_EQ(r["name"], "Explore");
  EXPECT_TRUE(r["call"].get<std::string>().starts_with("agent:"));
  // The event id comes from the sealed record, so the merged run can be traced back to it.
  EXPECT_TRUE(r["event"].is_string());
  EXPECT_EQ(r["turnPrompt"], "agents");
  auto unknown = engine->stream_agents("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nope");
}

// The nudge: a quiet turn is steered once per quiet stretch; a running
// shell call keeps it quiet.
TEST_F(EngineFixture, AQuietTurnIsNudgedOnceAndARunningCommandIsNot) {
  engine->set_idle_limit(150ms);
  struct Case {
    std::string prompt;
    std::size_t nudges;
  };
  std::size_t seen = 0;
  for (const auto& c : {Case{"idle call SendMessage", 1}, Case{"idle run sleep 2", 0}}) {
    // Waiting for zero turns returns those finished so far: none in the first round, one in the
    // second.
    std::size_t before = sink->wait_finished(0).size();
    ASSERT_TRUE(engine->prompt(stream, c.prompt, {}));
    ASSERT_TRUE(eventually([&] { return engine->is_busy(stream); }));
    // Six times the idle limit, so a second nudge in the same quiet stretch would have time to
    // show, yet shorter than the two seconds the command is given.
    std::this_thread::sleep_for(900ms);
    std::size_t nudged = 0;
    for (const auto& p : log->of<model::Prompt>(KnownKind::Prompt))
      if (p.nudged) {
        EXPECT_EQ(p.text, nudge::kNudgeText);
        EXPECT_TRUE(p.steered);
        ++nudged;
      }
    // The log keeps the prompts of both rounds, so the earlier total is taken off: 1 - 0 in the
    // first round, 1 - 1 in the second.
    EXPECT_EQ(nudged - seen, c.nudges) << c.prompt;
    seen = nudged;
    ASSERT_TRUE(engine->cancel(stream));
    ASSERT_EQ(sink->wait_finished(before + 1).size(), before + 1);
  }
}

TEST(NudgePeriod, IsAQuarterOfTheLimitWithinBounds) {
  // A quarter of 600000 is 150000, held down to 2000; a quarter of 1000 is 250 and stands; a
  // quarter of 8 is 2, raised to 10.
  EXPECT_EQ(nudge::period_ms(600000), 2000u);
  EXPECT_EQ(nudge::period_ms(1000), 250u);
  EXPECT_EQ(nudge::period_ms(8), 10u);
}

}  // namespace
}  // namespace cv::core::agent::testing
