// A stream's steps over a real checkout: a write turn is one step with its
// prompt and file, a file changed again is "later" while the branch head
// decides the rest, changes made between turns are an edit step, an undone
// turn keeps its place with nothing in it, a branch updated onto its target
// between turns adds no step of the target's changes, and commit steps skip
// a root commit.
#include "cv/core/diffs/steps.h"

#include <gtest/gtest.h>

#include "cv/core/diffs/file_list.h"
#include "cv/model/landing_records.h"
#include "cv/model/prompt_records.h"
#include "diff_fixture.h"

namespace cv::core::steps {
namespace {

using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

// Tests on this fixture write to the checkout in `work`, seal records into the one stream, then
// read the steps back with listed(). Write order matters as much as the sealed times: a snapshot
// takes in whatever is on disk when it is taken.
class Steps : public testing::DiffTest {
 protected:
  void SetUp() override {
    DiffTest::SetUp();
    // The recent diffs are not held by the fixture, so they would otherwise carry over from one
    // test to the next.
    diff::forget_recent_diffs();
  }
  // A turn with its prompt that writes the files given.
  void write_turn(const std::string& id, const std::string& prompt,
                  const std::vector<std::pair<std::string, std::string>>& files, std::uint64_t now_ms) {
    model::TurnStart start;
    start.turn_id = id;
    start.agent = "fake";
    // Taken before the files are written, so work already lying in the checkout is in both
    // snapshots and stays out of the turn's diff.
    start.snapshot_before = snapshot();
    start.head = repo().head_oid().value()->str();
    // Start, prompt and end take now_ms, now_ms + 1 and now_ms + 2, so turns need starts at least
    // 3 ms apart to stay in order. The step's time is the start's: 3000 for a turn written at
    // 3000.
    seal(start, now_ms);
    model::Prompt p;
    p.turn_id = id;
    p.text = prompt;
    seal(p, now_ms + 1);
    for (const auto& [name, text] : files) write_file(work / name, text);
    model::TurnEnd end;
    end.turn_id = id;
    end.snapshot_after = snapshot();
    seal(end, now_ms + 2);
  }
  std::vector<StepView> listed() {
    auto view = stream_steps_view(*engine, stream);
    EXPECT_TRUE(view) << view.error().text();
    auto views = stream_steps(std::move(view->steps), view->head_tree);
    EXPECT_TRUE(views) << views.error().message();
    // EXPECT does not stop the test, so failed diffs come back as an empty list; callers assert
    // the size before they index.
    return views ? std::move(*views) : std::vector<StepView>{};
  }
  static std::vector<std::string> paths(const StepView& v) {
    std::vector<std::string> out;
    for (const auto& f : v.diff.files) out.push_back(f.path);
    return out;
  }
  // Takes the base first, while BranchHead wants the head first. Both must name commits the
  // repository already has, as their trees are looked up here.
  model::BranchHead head_of(const std::string& base, const std::string& head) {
    return model::BranchHead{"feat", "main", head, base, repo().tree_of(head).value().str(),
                             repo().tree_of(base).value().str(), std::string(64, 'a'), std::nullopt, false};
  }
};

TEST_F(Steps, AWriteTurnIsOneStepWithItsPromptAndFile) {
  EXPECT_TRUE(listed().empty());
  write_turn("t1", "add notes", {{"notes.txt", "one\n"}}, 3000);
  auto views = listed();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].step.kind, "turn");
  EXPECT_EQ(views[0].step.key, "t1");
  EXPECT_EQ(views[0].step.turn, "t1");
  EXPECT_EQ(views[0].step.prompt, "add notes");
  EXPECT_EQ(views[0].step.by, engine->author);
  EXPECT_EQ(views[0].step.at_ms, 3000u);
  EXPECT_EQ(paths(views[0]), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(views[0].fates.empty());  // no branch head to judge by
  auto commits = stream_commits_view(*engine, stream);
  ASSERT_TRUE(commits);
  // Having no branch head is a success with an empty value, not an error.
  EXPECT_EQ(*commits, std::nullopt);
}

TEST_F(Steps, FilesChangedAgainAreLaterAndTheBranchHeadDecidesTheRest) {
  const std::string base = repo().head_oid().value()->str();
  git(work, {"switch", "-q", "-c", "feat"});
  write_turn("t1", "one", {{"a.txt", "a1\n"}, {"b.txt", "b1\n"}, {"c.txt", "c1\n"}}, 3000);
  // A change of the user's between the turns.
  write_file(work / "d.txt", "mine\n");
  model::FileChange outside;
  outside.path = "d.txt";
  outside.op = "A";
  outside.source = "human";
  // Sealed directly on the engine to keep the record's id, which the edit step's key is built
  // from. 3500 falls between the end of t1 (3002) and the start of t2 (4000).
  auto sealed = engine->seal(stream, outside, testing::new_txn(), 3500);
  ASSERT_TRUE(sealed);
  // d.txt is already on disk when t2's first snapshot is taken, so it counts as the edit between
  // the turns and not as t2's work.
  write_turn("t2", "two", {{"a.txt", "a2\n"}}, 4000);
  write_turn("t3", "three", {{"c.txt", "c3\n"}}, 5000);
  model::TurnReverted undo;
  undo.turn_id = "t3";
  // This only seals a record; c.txt still holds "c3" on disk until the test overwrites it.
  seal(undo, 5500);
  // The branch holds a.txt and b.txt as the turns left them, c.txt otherwise.
  write_file(work / "c.txt", "other\n");
  git(work, {"add", "-A"});
  git(work, {"commit", "-qm", "work"});
  seal_as(model::KnownKind::BranchHead, head_of(base, git(work, {"rev-parse", "HEAD"})), 6000);

  auto views = listed();
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[0].step.key, "t1");
  EXPECT_EQ(views[1].step.key, "edit:" + sealed->id);
  EXPECT_EQ(views[1].step.kind, "edit");
  EXPECT_EQ(views[1].step.event, sealed->id);
  EXPECT_EQ(views[1].step.at_ms, 3500u);
  EXPECT_EQ(paths(views[1]), std::vector<std::string>{"d.txt"});
  EXPECT_EQ(views[2].step.key, "t2");
  EXPECT_EQ(views[3].step.key, "t3");
  EXPECT_TRUE(views[3].step.undone);
  EXPECT_TRUE(views[3].diff.files.empty());
  EXPECT_TRUE(views[3].fates.empty());

  // a.txt went from "a1" to "a2" in t2, so t1's version is "later". b.txt is still "b1" in the
  // head's tree, so it lands. c.txt is "other" there and no standing turn changed it again, so it
  // is "elsewhere".
  std::vector<FileFate> first{{"a.txt", "later", "t2"}, {"b.txt", "lands", std::nullopt},
                              {"c.txt", "elsewhere", std::nullopt}};
  EXPECT_EQ(views[0].fates, first);  // the undone turn's c.txt is no later change
  EXPECT_EQ(views[2].fates, (std::vector<FileFate>{{"a.txt", "lands", std::nullopt}}));
}

TEST_F(Steps, ABranchUpdatedOntoItsTargetBetweenTurnsAddsNoStepOfTheTargets) {
  git(work, {"switch", "-q", "-c", "feat"});
  const std::string first_base = git(work, {"rev-parse", "main"});
  // Head and base are the same commit, as feat has no commits of its own yet. This records the
  // first base, which the head sealed at 3500 then moves.
  seal_as(model::KnownKind::BranchHead, head_of(first_base, first_base), 2000);
  write_turn("t1", "one", {{"mine.txt", "mine\n"}}, 3000);
  git(work, {"add", "-A"});
  git(work, {"commit", "-qm", "mine"});
  git(work, {"switch", "-q", "main"});
  commit_file(work, "theirs.txt", "theirs\n", "theirs");
  const std::string second_base = git(work, {"rev-parse", "main"});
  git(work, {"switch", "-q", "feat"});
  git(work, {"rebase", "-q", "main"});
  // Sealed between the two turns with the new base. From t1's end to t2's start the checkout gains
  // only theirs.txt, which main's own move accounts for, so no edit step appears.
  seal_as(model::KnownKind::BranchHead, head_of(second_base, git(work, {"rev-parse", "HEAD"})), 3500);
  write_turn("t2", "two", {{"mine.txt", "mine\nmore\n"}}, 4000);

  auto views = listed();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].step.key, "t1");
  EXPECT_EQ(views[1].step.key, "t2");
  EXPECT_EQ(paths(views[1]), std::vector<std::string>{"mine.txt"});

  // When the target's change overlaps the stream's, the step says so.
  git(work, {"add", "-A"});
  git(work, {"commit", "-qm", "more"});
  git(work, {"switch", "-q", "main"});
  // main now adds the very path the stream's turns wrote, with other text; this is the overlap the
  // note reports.
  commit_file(work, "mine.txt", "target's\n", "overlap");
  const std::string third_base = git(work, {"rev-parse", "main"});
  git(work, {"switch", "-q", "feat"});
  git(work, {"reset", "-q", "--hard", "main"});
  // Written after the hard reset and before t3's first snapshot, so "x" belongs to the gap between
  // turns and t3 only turns it into "y".
  write_file(work / "extra.txt", "x\n");
  seal_as(model::KnownKind::BranchHead, head_of(third_base, git(work, {"rev-parse", "HEAD"})), 4500);
  write_turn("t3", "three", {{"extra.txt", "y\n"}}, 5000);
  views = listed();
  // In order: t1, t2, the edit step for the gap, t3.
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[2].step.kind, "edit");
  EXPECT_EQ(views[2].diff.note,
            "The branch was updated onto its target between turns, and the target's changes overlap the stream's, so "
            "they are included here. What lands shows the stream's changes alone.");
}

TEST_F(Steps, CommitStepsSkipARootCommitAndStopAtTwoHundred) {
  const std::string root = repo().head_oid().value()->str();
  // The blanks around the message are there to be trimmed; the blank line and body inside it must
  // survive into the prompt.
  commit_file(work, "a.txt", "a\n", "  second\n\nwith a body  \n");
  // An orphan branch shares no history with main, so the range from it to main's head reaches back
  // to main's root commit, which has no parent to compare with.
  git(work, {"switch", "-q", "--orphan", "other"});
  commit_file(work, "o.txt", "o\n", "orphan");
  const std::string orphan = git(work, {"rev-parse", "HEAD"});
  git(work, {"switch", "-q", "main"});
  const std::string head = git(work, {"rev-parse", "HEAD"});

  auto steps = commit_steps(CommitRange{work.string(), orphan, head, repo().tree_of(head).value().str()});
  ASSERT_TRUE(steps) << steps.error().message();
  ASSERT_EQ(steps->size(), 1u);  // "first" has no parent
  EXPECT_EQ((*steps)[0].key, head);
  EXPECT_EQ((*steps)[0].kind, "commit");
  EXPECT_EQ((*steps)[0].prompt, "second\n\nwith a body");
  EXPECT_EQ((*steps)[0].query.from, root);
  auto views = stream_steps(std::move(*steps), repo().tree_of(head).value().str());
  ASSERT_TRUE(views);
  EXPECT_EQ((*views)[0].fates, (std::vector<FileFate>{{"a.txt", "lands", std::nullopt}}));

  // The commits change nothing, which git refuses without --allow-empty. With the a.txt commit,
  // the range from root holds 206.
  for (int i = 0; i < 205; ++i) git(work, {"commit", "-q", "--allow-empty", "-m", "n" + std::to_string(i)});
  const std::string tip = git(work, {"rev-parse", "HEAD"});
  steps = commit_steps(CommitRange{work.string(), root, tip, repo().tree_of(tip).value().str()});
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), kMaxCommits);
  EXPECT_EQ(steps->back().key, tip);
  // The newest 200 are kept, oldest first: n5 to n204. The a.txt commit and n0 to n4 drop off the
  // old end.
  EXPECT_EQ(steps->front().prompt, "n5");
}

}  // namespace
}  // namespace cv::core::steps
