// Whole turns against the scripted test agent: the events a turn seals, the
// snapshots and file changes, and the turn's outcome.
#include <fstream>

#include <sqlite3.h>

#include "agent_fixture.h"
#include "core_fixture.h"
#include "cv/log/id.h"
#include "cv/model/wire.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

// Spaces around the prompt are sent on purpose: the Prompt event holds "hello" without them.
TEST_F(EngineFixture, GreetingTurnIsRecordedWithItsExactEventsAndUsage) {
  auto outcome = engine->run_turn(stream, "  hello  ", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->stop_reason, "end_turn");
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_EQ(outcome->changed_files, 0u);

  // The order is part of the check: the start comes before the prompt, and the end closes the turn
  // after the last block.
  EXPECT_EQ(log->kinds(), (std::vector<std::string>{"turn_start", "prompt", "thought",
                                                    "agent_message", "turn_end"}));
  auto events = log->events();
  // The events of a turn share one transaction, and the turn id is that transaction's id as text,
  // so an event leads back to its turn without a field of its own.
  for (const auto& e : events) EXPECT_EQ(cv::id::to_text(e.txn), outcome->turn);

  auto start = log->of<model::TurnStart>(KnownKind::TurnStart).at(0);
  EXPECT_EQ(start.turn_id, outcome->turn);
  EXPECT_TRUE(start.snapshot_before.has_value());
  EXPECT_EQ(start.head, git_out(log->folder, {"rev-parse", "HEAD"}));
  EXPECT_EQ(start.branch, "main");
  // An ASSERT and not an EXPECT, because reading config[0] of an empty vector is undefined.
  ASSERT_FALSE(start.config.empty());
  EXPECT_EQ(start.config[0].id, "model");

  auto prompt = log->of<model::Prompt>(KnownKind::Prompt).at(0);
  EXPECT_EQ(prompt.text, "hello");
  EXPECT_FALSE(prompt.steered);

  auto thought = log->of<model::Thought>(KnownKind::Thought).at(0);
  EXPECT_EQ(thought.text, "Planning a greeting");
  // Blocks are numbered through the turn across both kinds: the thought is block 0 and the message
  // after it is block 1.
  EXPECT_EQ(thought.block, 0u);
  auto message = log->of<model::AgentMessage>(KnownKind::AgentMessage).at(0);
  EXPECT_EQ(message.text, "Hello!");
  EXPECT_EQ(message.block, 1u);

  auto end = log->of<model::TurnEnd>(KnownKind::TurnEnd).at(0);
  EXPECT_EQ(end.stop_reason, "end_turn");
  ASSERT_TRUE(end.usage.has_value());
  EXPECT_TRUE(end.usage->total_tokens.has_value());
  // A turn that changed no file still gets its closing snapshot.
  EXPECT_TRUE(end.snapshot_after.has_value());

  // The interface saw every chunk.
  std::string streamed;
  // Deltas of thoughts and of the message arrive in the same list, told apart by the "thought"
  // flag. Joining the others in order must give the sealed message text.
  for (const auto& d : sink->deltas)
    if (!d["thought"].get<bool>()) streamed += d["text"].get<std::string>();
  EXPECT_EQ(streamed, "Hello!");
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].turn, outcome->turn);
}

TEST_F(EngineFixture, WriteTurnRecordsItsFileChangeAndMovesTheSnapshotRef) {
  // The listing has the mode, blob id and path of each index entry, so staging notes.txt in the
  // user's own index would show up in the comparison below.
  std::string index_before = git_out(log->folder, {"ls-files", "--stage"});
  auto outcome = engine->run_turn(stream, "write notes.txt first\\nsecond", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->changed_files, 1u);

  auto changes = log->of<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "notes.txt");
  EXPECT_EQ(changes[0].op, "A");
  EXPECT_EQ(changes[0].source, "agent");
  EXPECT_EQ(changes[0].turn_id, outcome->turn);
  // The recorded blob id is git's own id for the content, so hashing the file on disk must give
  // the same value. Without -w, hash-object only computes it and stores nothing.
  EXPECT_EQ(changes[0].new_blob, git_out(log->folder, {"hash-object", "notes.txt"}));

  auto end = log->of<model::TurnEnd>(KnownKind::TurnEnd).at(0);
  // After the turn the stream's ref names the closing snapshot, and its commit subject names the
  // turn.
  EXPECT_EQ(end.snapshot_after, git_out(log->folder, {"rev-parse", "refs/corvane/streams/" + stream}));
  EXPECT_EQ(git_out(log->folder, {"log", "-1", "--format=%s", "refs/corvane/streams/" + stream}),
            "turn " + outcome->turn + " end");
  auto start = log->of<model::TurnStart>(KnownKind::TurnStart).at(0);
  // The opening snapshot is the parent of the closing one, so the ref alone leads from the state
  // after the turn to the state before it.
  EXPECT_EQ(git_out(log->folder, {"rev-parse", "refs/corvane/streams/" + stream + "^"}), start.snapshot_before);
  // The user's index is only read.
  EXPECT_EQ(git_out(log->folder, {"ls-files", "--stage"}), index_before);

  auto results = log->of<model::ToolResult>(KnownKind::ToolResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "completed");
  ASSERT_EQ(results[0].diffs.size(), 1u);
  // The tool's diff carries the new text itself, while the FileChange above carries only its blob
  // id.
  EXPECT_EQ(results[0].diffs[0].new_text, "first\nsecond");
}

TEST_F(EngineFixture, ASecondTurnChainsItsSnapshotsAndSeesAHumanEdit) {
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  // The temporary stream closes at the end of this statement, so the edit is on disk before the
  // second turn starts.
  std::ofstream(log->folder / "README.md") << "edited by hand\n";
  auto second = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(second);
  auto edits = log->of<model::HumanEdit>(KnownKind::HumanEdit);
  ASSERT_EQ(edits.size(), 1u);
  auto changes = log->of<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "README.md");
  EXPECT_EQ(changes[0].source, "human");
  // A change made between turns belongs to no turn, so it has no turn id, whereas an agent's
  // change names the turn it was made in.
  EXPECT_EQ(changes[0].turn_id, std::nullopt);
  // The same session carries on: no second set of standing instructions.
  auto starts = log->of<model::TurnStart>(KnownKind::TurnStart);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].session, starts[1].session);
}

// HEAD moved between turns: one HeadMoved in the new turn, and the human
// edit leaves out what the commits explain. A snapshot that fails still lets
// the turn record where HEAD and the branch stand.
TEST_F(EngineFixture, AMovedHeadIsRecordedAndAFailedSnapshotStillReadsHeadAndBranch) {
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  // Read before the commit below, since this id must appear as the start of the recorded move.
  const std::string was = git_out(log->folder, {"rev-parse", "HEAD"});
  std::ofstream(log->folder / "README.md") << "committed by hand\n";
  // The -a takes in README.md because it is tracked. notes.txt is written only after this commit,
  // so it is the one change that no commit explains and the only file left for the human edit.
  git_out(log->folder, {"commit", "-qam", "second"});
  std::ofstream(log->folder / "notes.txt") << "edited by hand\n";
  auto second = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(second) << second.error().text();
  const std::string now = git_out(log->folder, {"rev-parse", "HEAD"});
  auto moved = log->of<model::HeadMoved>(KnownKind::HeadMoved);
  ASSERT_EQ(moved.size(), 1u);
  // One commit lies between the two ids, so the list has one entry, in the form of short id and
  // subject.
  EXPECT_EQ(moved[0], (model::HeadMoved{was, now, "main", {git_out(log->folder, {"log", "-1", "--format=%h %s"})}}));
  // The typed lookup above gives payloads without their transaction, so the raw events are walked
  // to see which turn the move was sealed in.
  for (const auto& e : log->events())
    if (e.kind == KnownKind::HeadMoved) {
      EXPECT_EQ(cv::id::to_text(e.txn), second->turn);
    }
  auto changes = log->of<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "notes.txt");
  EXPECT_EQ(changes[0].source, "human");

  // A snapshot ref that names a blob cannot be a snapshot's parent.
  git_out(log->folder, {"update-ref", "refs/corvane/streams/" + stream,
                        git_out(log->folder, {"hash-object", "-w", "README.md"})});
  // A new branch made with -c starts at the current commit: the branch name changes to "topic" but
  // the HEAD id stays as it was. That lets the checks below tell a fresh reading of the branch
  // from an old one, and it is why no second HeadMoved is expected.
  git_out(log->folder, {"switch", "-q", "-c", "topic"});
  auto third = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(third) << third.error().text();
  auto start = log->of<model::TurnStart>(KnownKind::TurnStart).back();
  // A failed snapshot is recorded as no value, and the turn itself still succeeds.
  EXPECT_EQ(start.snapshot_before, std::nullopt);
  EXPECT_EQ(start.head, now);
  EXPECT_EQ(start.branch, "topic");
  EXPECT_EQ(third->changed_files, 0u);
  // The outcome tells the caller what was left out. Only the start of the text is compared,
  // because the rest comes from git.
  ASSERT_EQ(third->skipped.size(), 1u);
  EXPECT_TRUE(third->skipped[0].starts_with("the turn's files, as git failed: ")) << third->skipped[0];
  EXPECT_EQ(log->of<model::HeadMoved>(KnownKind::HeadMoved).size(), 1u);
}

TEST_F(EngineFixture, ChildProcessAgentRunsTheSameTurn) {
#ifndef CV_FAKE_AGENT_PROGRAM
  // GTEST_SKIP returns from the test body, so the lines below are still compiled in such a build
  // but not run.
  GTEST_SKIP() << "the scripted agent program is not built";
#endif
  // Called before the first turn, so that no session with the other agent exists yet.
  use_child_agent();
  auto outcome = engine->run_turn(stream, "write child.txt from-a-child", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->changed_files, 1u);
  auto changes = log->of<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].new_blob, git_out(log->folder, {"hash-object", "child.txt"}));
}

TEST_F(EngineFixture, AStreamWithoutRepositoryRunsWithoutSnapshots) {
  // The folder is replaced before the first turn, so the turn runs in a new directory in which no
  // repository was made.
  log->folder = root / "plain";
  std::filesystem::create_directories(log->folder);
  auto outcome = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto start = log->of<model::TurnStart>(KnownKind::TurnStart).at(0);
  // With no repository both snapshots stay unset, and the turn still counts as a success.
  EXPECT_EQ(start.snapshot_before, std::nullopt);
  EXPECT_EQ(log->of<model::TurnEnd>(KnownKind::TurnEnd).at(0).snapshot_after, std::nullopt);
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// The turn returns while the subagent is still at work, which the "running" state and the count of
// one at the end rely on.
TEST_F(EngineFixture, SubagentRunIsRecordedUnderItsOwnCall) {
  auto outcome = engine->run_turn(stream, "agents 60000", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto calls = log->of<model::ToolCall>(model::KnownKind::ToolCall);
  // Two calls are recorded for one run: the first stands for the subagent itself and has an id
  // starting with "agent:", the second is the read the subagent made. The second points to the
  // first through parent_call.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].call_id.starts_with("agent:"));
  EXPECT_EQ(calls[0].tool_name, "Agent");
  EXPECT_EQ(calls[0].title, "Explore");
  EXPECT_EQ(calls[0].tool_kind, "think");
  // The input is compared as text, so the order of the keys and the spacing count too.
  EXPECT_EQ(calls[0].input, R"({"description":"Read the gauges","prompt":"Find every gauge and what it reads"})");
  EXPECT_EQ(calls[1].title, "Read gauges.txt");
  EXPECT_EQ(calls[1].parent_call, calls[0].call_id);
  // The subagent's updates are not the main agent's message.
  auto messages = log->of<model::AgentMessage>(model::KnownKind::AgentMessage);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "the agents carry on");
  // The slot and its handler outlive the turn, so the run can still be asked about here.
  auto runs = engine->slot(stream)->handler->runs();
  ASSERT_EQ(runs.size(), 1u);
  // The count covers the calls made inside the run and leaves out the call that stands for it: two
  // ToolCall events, but one step.
  EXPECT_EQ(runs[0].tool_calls, 1u);
  EXPECT_EQ(runs[0].doing, "Read gauges.txt");
  auto views = engine->slot(stream)->handler->run_views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["kind"], "agent");
  EXPECT_EQ(views[0]["state"], "running");
  EXPECT_EQ(views[0]["steps"], 1);
  EXPECT_EQ(engine->slot(stream)->handler->working_subagents(), 1u);
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// After the agent is gone, the next session resumes the last turn's session,
// unless that session is stale.
TEST_F(EngineFixture, NewSessionResumesTheLastTurnsSessionUnlessStale) {
  // Reads the log afresh on each use. The index counts turns from 0, including the ones that
  // crash: hello 0, crash 1, hello 2, crash 3, hello 4.
  auto session_of = [&](std::size_t i) {
    return log->of<model::TurnStart>(model::KnownKind::TurnStart).at(i).session;
  };
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  // A turn in which the agent dies still returns an outcome, but the slot is gone afterwards, so
  // the next turn has to open a session again.
  ASSERT_TRUE(engine->run_turn(stream, "crash", {}));
  EXPECT_EQ(engine->slot(stream), nullptr);
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  EXPECT_EQ(session_of(2), session_of(0));
  ASSERT_TRUE(engine->run_turn(stream, "crash", {}));
  // Must be set before the next turn, which chooses between resuming and starting anew. Turn 2 had
  // the same session as turn 0, so comparing turn 4 with turn 0 shows that the stale one was
  // dropped.
  log->stale = {*session_of(2)};
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  EXPECT_NE(session_of(4), session_of(0));
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// Gives the same answer for any arguments. Its three values end up in different places: the text
// in the Prompt's context, the frontier in context_through of the TurnStart, and the flag in its
// resumed field.
struct FixedContext final : ContextSource {
  Result<StreamContext, std::string> stream_context(const std::string&, const std::string&) override {
    return StreamContext{"Since your last turn: a teammate commented.", {{"dev", 3}}, true};
  }
};

TEST_F(EngineFixture, StreamContextGoesWithThePromptAndTurnStart) {
  // The source has to be in place before the turn, since its answer is recorded in the turn's
  // first events.
  engine->set_context_source(std::make_shared<FixedContext>());
  auto outcome = engine->run_turn(stream, "recall", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto prompt = log->of<model::Prompt>(model::KnownKind::Prompt).at(0);
  EXPECT_EQ(prompt.context, "Since your last turn: a teammate commented.");
  auto start = log->of<model::TurnStart>(model::KnownKind::TurnStart).at(0);
  EXPECT_TRUE(start.resumed);
  EXPECT_EQ(start.context_through, (model::Frontier{{"dev", 3}}));
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// A link to the stream's folder is the same folder: the session carries on.
TEST_F(EngineFixture, SessionLookupComparesFoldersWithLinksResolved) {
  // Opens a session without running a turn. The later calls are measured against the id it
  // returns.
  auto first = engine->session_for(stream, log->folder.string());
  ASSERT_TRUE(first) << first.error().text();
  std::filesystem::create_directory_symlink(log->folder, root / "link");
  // The two paths differ as text, so a plain string comparison would end the session here.
  auto again = engine->session_for(stream, (root / "link").string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Another folder ends the session and starts one there.
  std::filesystem::create_directories(root / "elsewhere");
  auto other = engine->session_for(stream, (root / "elsewhere").string());
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// A stream whose branch a later step took refuses a turn and names that
// step; once it takes the branch back, its turns run again.
TEST_F(CoreFixture, ATurnIsRefusedWhileALaterStepHasTheBranch) {
  // Both streams work in the same folder. Which of them may run is decided by the metadata set
  // below.
  const std::string later = record.add_stream("Next", log->folder.string());
  // Replaces a stream's metadata under the record's lock. The guard ends with the lambda, so the
  // lock is free again before a turn is run.
  auto meta = [&](const std::string& stream, const std::string& title, std::optional<std::string> continues,
                  std::uint64_t took) {
    auto g = lock_named(*record.lock);
    model::StreamMeta m{.title = title, .branch = "feature", .project = "p", .continues = std::move(continues),
                        .took_branch_ms = took};
    ASSERT_TRUE(record.core->set_meta(stream, m, cv::id::new_txn(), now_ms()).ok());
  };
  // The later step took the branch at 2000, after this stream's 1000, so it holds the branch.
  meta(id, "work", std::nullopt, 1000);
  meta(later, "Next", id, 2000);
  auto refused = engine->run_turn(id, "hello", {});
  ASSERT_FALSE(refused);
  // The title in the message is that of the step holding the branch, so the user knows where to go
  // on.
  EXPECT_EQ(refused.error().text(),
            "a later step of this branch, \u201cNext\u201d, has it now: continue there, or make this the active step "
            "again");
  // The refusal comes before anything is sealed, so no turn is left open.
  EXPECT_TRUE(record.all<model::TurnStart>(model::KnownKind::TurnStart).empty());

  // 3000 is later than the other step's 2000, so the branch is back with this stream. The other
  // stream's metadata needs no change.
  meta(id, "work", std::nullopt, 3000);
  EXPECT_FALSE(turn("hello").empty());
}

// A turn while the checkout stands on another branch (a check's turn, run
// by itself) records neither that branch's moves nor its files as the
// stream's; back on the stream's branch, a move of its own is recorded.
TEST_F(CoreFixture, OnlyTheStreamsOwnBranchMovesAreRecorded) {
  {
    // The inner block gives the lock back before the first turn runs.
    auto g = lock_named(*record.lock);
    model::StreamMeta m{.title = "work", .repo = log->folder.string(), .branch = "main", .project = "p"};
    ASSERT_TRUE(record.core->set_meta(id, m, cv::id::new_txn(), now_ms()).ok());
  }
  ASSERT_FALSE(turn("hello").empty());
  // From here the checkout differs from the stream's branch in two ways: a commit moves HEAD, and
  // README.md is left changed but not committed. Neither may show up in the stream's record.
  git_out(log->folder, {"switch", "-q", "-c", "other"});
  std::ofstream(log->folder / "other.txt") << "other work\n";
  git_out(log->folder, {"add", "other.txt"});
  git_out(log->folder, {"commit", "-qm", "other work"});
  std::ofstream(log->folder / "README.md") << "the other branch's edit\n";
  ASSERT_FALSE(turn("hello").empty());
  EXPECT_TRUE(sealed<model::HeadMoved>(KnownKind::HeadMoved).empty());
  EXPECT_TRUE(sealed<model::FileChange>(KnownKind::FileChange).empty());

  // Drops the uncommitted edit first. Git would otherwise carry it over to main, or refuse the
  // switch, and the commit below would no longer start from a clean file.
  git_out(log->folder, {"checkout", "-q", "--", "README.md"});
  git_out(log->folder, {"switch", "-q", "main"});
  std::ofstream(log->folder / "README.md") << "committed on main\n";
  git_out(log->folder, {"commit", "-qam", "on main"});
  ASSERT_FALSE(turn("hello").empty());
  auto moved = sealed<model::HeadMoved>(KnownKind::HeadMoved);
  // One move in all: neither leaving for the other branch nor coming back counts.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first.branch, "main");
  EXPECT_EQ(moved[0].first.to, git_out(log->folder, {"rev-parse", "HEAD"}));
}

// A store that refuses a write in the middle of a turn (a full disk; here
// the store's own connection refuses it, as SQLite does when the disk is
// full): the turn ends with that failure at once, not as interrupted at the
// next start; and when even its end cannot be written, the stream's next
// turn writes it first.
TEST_F(CoreFixture, ATurnWhoseWriteFailsEndsWithThatFailure) {
  // A TEMP trigger exists only for the connection that made it, so it must be created on the one
  // the store writes through.
  sqlite3* db = record.core->store.raw_connection();
  // Holds the record's lock, as the connection is shared with the engine. An ASSERT in a lambda
  // leaves only the lambda, not the test.
  auto exec = [&](const char* sql) {
    auto g = lock_named(*record.lock);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // Both helpers read the store anew at each call, so they show what is recorded at that moment.
  auto ends = [&] { return record.all<model::TurnEnd>(KnownKind::TurnEnd); };
  auto starts = [&] { return record.all<model::TurnStart>(KnownKind::TurnStart); };

  // Only large payloads are refused. The attachment has 200000 bytes, or 266668 characters as
  // base64, and is above the limit of 100000 either way, while the small events of the turn still
  // get through.
  exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON payloads WHEN NEW.len > 100000 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const std::string big(200000, 'a');
  AttachmentInput attached{"big.txt",
                           model::base64_encode(model::ByteView(reinterpret_cast<const std::uint8_t*>(big.data()),
                                                                big.size())),
                           "text/plain"};
  auto failed = engine->run_turn(id, "hello", {attached});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("database or disk is full"), std::string::npos) << failed.error().text();
  ASSERT_EQ(starts().size(), 1u);
  ASSERT_EQ(ends().size(), 1u);
  EXPECT_EQ(ends()[0].first.turn_id, starts()[0].first.turn_id);
  // The caller and the record get the same text.
  EXPECT_EQ(ends()[0].first.error, failed.error().text());
  exec("DROP TRIGGER full_disk");

  // This time only the turn's end is refused. The header is matched as bytes, hence the cast:
  // instr compares bytes only when both arguments are blobs.
  exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON events WHEN instr(NEW.header, CAST('turn_end' AS BLOB)) > 0 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto unrecorded = engine->run_turn(id, "hello", {});
  ASSERT_FALSE(unrecorded);
  // Still the one end from the first turn: this turn has a start in the store but no end.
  EXPECT_EQ(ends().size(), 1u);
  // Dropped before the next turn, which has to write the missing end as well as its own events.
  exec("DROP TRIGGER full_disk");
  EXPECT_FALSE(turn("hello").empty());
  auto all_starts = starts();
  auto all_ends = ends();
  ASSERT_EQ(all_starts.size(), 3u);
  ASSERT_EQ(all_ends.size(), 3u);
  // The late end stands between the others: it belongs to the second start, keeps the error of its
  // own turn, and comes before the end of the third.
  EXPECT_EQ(all_ends[1].first.turn_id, all_starts[1].first.turn_id);
  EXPECT_EQ(all_ends[1].first.error, unrecorded.error().text());
  EXPECT_EQ(all_ends[2].first.turn_id, all_starts[2].first.turn_id);
  EXPECT_FALSE(all_ends[2].first.error);
  // Nothing is left open for the next start to call interrupted.
  auto g = lock_named(*record.lock);
  EXPECT_EQ(record.core->recover_interrupted(now_ms()).value(), 0u);
}

}  // namespace
}  // namespace cv::core::agent::testing
