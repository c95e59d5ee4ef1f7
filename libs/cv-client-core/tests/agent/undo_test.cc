// Undo of a stream's last finished turn over the real Engine, store and git
// repository: files put back or kept, the snapshot ref, TurnReverted, the
// ended session and the refusals.
#include <fstream>
#include <sstream>

#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

// Reads the whole file as text. A missing file gives an empty string just as an empty one does, so
// checks for a deleted file ask exists() instead.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds what the undo checks share: the name of the snapshot ref and turns sealed by hand, for
// records the scripted agent would not produce.
struct UndoTest : CoreFixture {

  // Names the ref of the fixture's own stream, also when a test works with a second one.
  std::string ref() const { return "refs/corvane/streams/" + id; }


  // A finished turn sealed by hand: its start snapshot as given and one
  // change of `path` to the file's present content.
  std::string recorded_turn(std::optional<std::string> snapshot, const std::string& path,
                            const std::string& stream_id) {
    // One transaction for all three events, with its text as the turn id, as in a turn the engine
    // records.
    model::TxnId txn = cv::id::new_txn();
    std::string turn_id = cv::id::to_text(txn);
    model::TurnStart start;
    start.turn_id = turn_id;
    start.agent = "agent";
    start.snapshot_before = std::move(snapshot);
    model::FileChange change;
    change.turn_id = turn_id;
    change.path = path;
    change.op = "A";
    // The file must exist when this is called. Its present blob id becomes the state the turn left
    // behind, so an undo sees the file as untouched until a test changes it. The "--" keeps a path
    // from being read as an option.
    change.new_blob = git_out(log->folder, {"hash-object", "--", path});
    change.source = "agent";
    model::TurnEnd end;
    end.turn_id = turn_id;
    end.stop_reason = "end_turn";
    record.put(start, txn, stream_id);
    record.put(change, txn, stream_id);
    // The end goes last, and with it the turn counts as finished and can be undone.
    record.put(end, txn, stream_id);
    return turn_id;
  }
};

TEST_F(UndoTest, UndoPutsBackTurnsOneByOneAndEndsTheSession) {
  std::string first = turn("write made.txt new");
  std::string second = turn("write README.md changed");
  ASSERT_EQ(read_file(log->folder / "README.md"), "changed");
  ASSERT_NE(engine->slot(id), nullptr);

  // Undo takes the last finished turn that is not yet undone, so this call reverts the second turn
  // and the next one the first.
  auto undone = engine->undo_turn(id);
  ASSERT_TRUE(undone) << undone.error().text();
  // Compared as text, so the order of the keys is checked as well.
  EXPECT_EQ(undone->to_json().dump(),
            nlohmann::ordered_json({{"turn", second}, {"restored", {"README.md"}}, {"kept", nlohmann::json::array()}})
                .dump());
  EXPECT_EQ(read_file(log->folder / "README.md"), "hello\n");
  EXPECT_EQ(engine->slot(id), nullptr);
  // An undo adds a commit of its own to the stream's ref. The file in that commit has the same
  // blob as the one on disk, so the ref matches the restored folder.
  EXPECT_EQ(git_out(log->folder, {"log", "-1", "--format=%s", ref()}), "undo " + second);
  EXPECT_EQ(git_out(log->folder, {"rev-parse", ref() + ":README.md"}),
            git_out(log->folder, {"hash-object", "README.md"}));

  // The created file is deleted and counts as restored.
  auto again = engine->undo_turn(id);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->turn, first);
  EXPECT_EQ(again->restored, std::vector<std::string>{"made.txt"});
  EXPECT_FALSE(std::filesystem::exists(log->folder / "made.txt"));

  auto reverted = sealed<model::TurnReverted>(KnownKind::TurnReverted);
  ASSERT_EQ(reverted.size(), 2u);
  // The fourth list, for deleted files, is empty here, because README.md existed before the turn
  // and was put back.
  EXPECT_EQ(reverted[0].first, (model::TurnReverted{second, {"README.md"}, {}}));
  // The record tells the deleted file from one put back.
  EXPECT_EQ(reverted[1].first, (model::TurnReverted{first, {"made.txt"}, {}, {"made.txt"}}));
  EXPECT_NE(cv::id::to_text(reverted[0].second), second);  // a transaction of its own

  // Both turns are still in the record but marked as reverted, so none is left to undo.
  auto none = engine->undo_turn(id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no finished turn to undo");
}

TEST_F(UndoTest, TheNextPromptAfterAnUndoGoesOnInAForkAfterTheGoodTurn) {
  std::string good = turn("hello");
  turn("write wrong.txt oops");
  ASSERT_TRUE(engine->undo_turn(id));
  EXPECT_FALSE(std::filesystem::exists(log->folder / "wrong.txt"));
  // Index 1 is the turn that was undone. Its session is the one the fork must start from.
  std::string session = *sealed<model::TurnStart>(KnownKind::TurnStart).at(1).first.session;

  turn("hello");
  auto forks = sealed<model::SessionForked>(KnownKind::SessionForked);
  ASSERT_EQ(forks.size(), 1u);
  EXPECT_EQ(forks[0].first.from_session, session);
  // The fork point is the last turn still standing, so the agent goes on without the undone one.
  EXPECT_EQ(forks[0].first.after_turn, good);
  // The new turn runs in the forked session, not in the one the undo ended.
  EXPECT_EQ(sealed<model::TurnStart>(KnownKind::TurnStart).at(2).first.session, forks[0].first.session);
}

TEST_F(UndoTest, FilesChangedSinceTheTurnAreKept) {
  turn("write one.txt agent");
  // The content no longer matches the blob the first turn recorded, which marks the file as the
  // user's.
  std::ofstream(log->folder / "one.txt") << "mine";
  std::string second = turn("write two.txt agent");
  std::filesystem::remove(log->folder / "two.txt");
  std::ofstream(log->folder / "two.txt") << "mine too";

  auto undone = engine->undo_turn(id);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->turn, second);
  EXPECT_EQ(undone->kept, std::vector<std::string>{"two.txt"});
  EXPECT_TRUE(undone->restored.empty());
  EXPECT_EQ(read_file(log->folder / "two.txt"), "mine too");

  // The user changed one.txt between the turns: it is no longer as the
  // first turn left it, so that undo keeps it too.
  auto first = engine->undo_turn(id);
  ASSERT_TRUE(first) << first.error().text();
  // The earlier undo kept its only file, yet its turn counts as undone, so this call has moved on
  // to the turn before it.
  EXPECT_EQ(first->kept, std::vector<std::string>{"one.txt"});
  EXPECT_EQ(read_file(log->folder / "one.txt"), "mine");
}

TEST_F(UndoTest, WithoutAReadableStartSnapshotEveryFileIsKept) {
  // Three ways to have no usable start: no snapshot at all, a text that is no object id, and a
  // well-formed id of 40 digits that names nothing in the repository. Each round undoes its own
  // turn, so the next round's turn is again the last.
  for (std::optional<std::string> snapshot :
       {std::optional<std::string>(), std::optional<std::string>("not an id"),
        std::optional<std::string>(std::string(40, 'a'))}) {
    std::ofstream(log->folder / "kept.txt") << "the turn's";
    std::string turn_id = recorded_turn(snapshot, "kept.txt", id);
    auto undone = engine->undo_turn(id);
    ASSERT_TRUE(undone) << undone.error().text();
    EXPECT_EQ(undone->turn, turn_id);
    EXPECT_EQ(undone->kept, std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(undone->restored.empty());
    EXPECT_EQ(read_file(log->folder / "kept.txt"), "the turn's");
  }
}

TEST_F(UndoTest, ARecordedPathOutsideTheFolderIsNeverTouched) {
  // The file lies beside the stream's folder, and the record below gives its true blob id. It
  // therefore looks unchanged since the turn, and the path alone is the reason to keep it.
  std::ofstream(root / "outside.txt") << "keep me";
  std::string snapshot = git_out(log->folder, {"rev-parse", "HEAD"});
  model::TxnId txn = cv::id::new_txn();
  std::string turn_id = cv::id::to_text(txn);
  model::TurnStart start;
  start.turn_id = turn_id;
  start.agent = "agent";
  start.snapshot_before = snapshot;
  // The values are the turn, path, old path, operation, old blob, new blob and source. An "A"
  // would normally be undone by deleting the file.
  model::FileChange change{turn_id, "../outside.txt", std::nullopt, "A", std::nullopt,
                           git_out(root, {"hash-object", "--", (root / "outside.txt").string()}), "agent"};
  model::TurnEnd end;
  end.turn_id = turn_id;
  seal(start, txn);
  seal(change, txn);
  seal(end, txn);

  auto undone = engine->undo_turn(id);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->kept, std::vector<std::string>{"../outside.txt"});
  EXPECT_EQ(read_file(root / "outside.txt"), "keep me");
}

// The blob id is taken before the move. A pure rename leaves the content alone, so it serves as
// both the old and the new blob.
TEST_F(UndoTest, ARenamedFileGoesBackToItsOldName) {
  std::string blob = git_out(log->folder, {"hash-object", "README.md"});
  std::filesystem::rename(log->folder / "README.md", log->folder / "moved.md");
  model::TxnId txn = cv::id::new_txn();
  std::string turn_id = cv::id::to_text(txn);
  model::TurnStart start;
  start.turn_id = turn_id;
  start.agent = "agent";
  // HEAD still has the file under its old name, which makes it a fitting start snapshot for this
  // turn.
  start.snapshot_before = git_out(log->folder, {"rev-parse", "HEAD"});
  model::TurnEnd end;
  end.turn_id = turn_id;
  seal(start, txn);
  seal(model::FileChange{turn_id, "moved.md", std::string("README.md"), "R", blob, blob, "agent"}, txn);
  seal(end, txn);

  auto undone = engine->undo_turn(id);
  ASSERT_TRUE(undone) << undone.error().text();
  // The entry is listed under the name the turn gave it, although the file that comes back is
  // README.md.
  EXPECT_EQ(undone->restored, std::vector<std::string>{"moved.md"});
  EXPECT_FALSE(std::filesystem::exists(log->folder / "moved.md"));
  EXPECT_EQ(read_file(log->folder / "README.md"), "hello\n");
}

TEST_F(UndoTest, AStreamWithoutRepositoryRecordsEmptyLists) {
  // This stream has no folder. The file is written to the fixture's folder only because
  // recorded_turn hashes it there.
  std::string bare = record.add_stream("scratch", std::nullopt);
  std::ofstream(log->folder / "x.txt") << "x";
  std::string turn_id = recorded_turn(std::nullopt, "x.txt", bare);
  auto undone = engine->undo_turn(bare);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->turn, turn_id);
  // Without a repository the file is not reported as kept either: both lists stay empty, and the
  // undo still succeeds.
  EXPECT_TRUE(undone->restored.empty());
  EXPECT_TRUE(undone->kept.empty());
}

TEST_F(UndoTest, RefusedWhileASubagentStillWorks) {
  turn("agents 3000");
  // Makes sure that the subagent has outlived its turn, as the refusal depends on it.
  ASSERT_EQ(engine->working_subagents(id), 1u);
  auto refused = engine->undo_turn(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "1 of the agent's subagents still work in the background, and this would end them: wait until "
            "they are done, or stop the agent first");
  // A refused undo leaves no trace in the record.
  EXPECT_TRUE(sealed<model::TurnReverted>(KnownKind::TurnReverted).empty());
}

}  // namespace
}  // namespace cv::core::agent::testing
