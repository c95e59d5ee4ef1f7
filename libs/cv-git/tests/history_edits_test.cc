/*
 * Checks how Repo rewrites a branch, copies commits between branches, predicts conflicts and reads
 * the state of a bisect. An edit rebuilds the commits from the named one up to the tip and returns
 * the old tip, the new tip and the replacement commit if there is one; move_branch_back uses the
 * two tips to undo it. Refusals are compared by their text, since a caller sees only that. Where a
 * call must leave the checkout alone, an UntouchedIndex guard created after the setup compares the
 * index bytes and runs fsck when its scope ends.
 */
#include "cv/git/history_edits.h"

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Lists the subjects newest first, one per line. The git helper strips the final newline, so
// expected strings end without one.
std::string subjects(const fs::path& dir) {
  return testing::git(dir, {"log", "--format=%s"});
}

TEST_F(GitTest, EditsRefuseWhatTheyCannotRewrite) {
  // HEAD names a branch with no commit yet, which has to give its own message and not a failed
  // lookup.
  auto empty = testing::open_repo(testing::init_repo(tmp / "empty"));
  EXPECT_EQ(testing::error_text(empty.drop_commit("HEAD")), "there are no commits yet");

  auto dir = testing::merge_conflict_repo(tmp / "r");
  testing::git(dir, {"branch", "elsewhere", "other"});
  testing::git(dir, {"merge", "-q", "-X", "ours", "--no-edit", "other"});
  testing::git(dir, {"switch", "-q", "elsewhere"});
  // The branch needs a commit of its own. Without it, its tip would be the tip of other, which the
  // merge above made part of main.
  testing::commit_file(dir, "else.txt", "e\n", "elsewhere");
  testing::git(dir, {"switch", "-q", "main"});
  // From the tip down, main is now: after merge (HEAD), the merge (HEAD~1), main side (HEAD~2),
  // base (HEAD~3). HEAD~1 is refused as a merge itself, HEAD~2 because rebuilding from it would
  // pass through that merge.
  testing::commit_file(dir, "after.txt", "a\n", "after merge");
  auto repo = testing::open_repo(dir);
  testing::UntouchedIndex guard(dir);
  struct Case {
    std::string commit;
    std::string text;
  } cases[] = {
      {"no-such", "no commit no-such"},
      {"elsewhere", "the commit is not on this branch"},
      {"HEAD~1", "the branch has merge commits from there on"},
      {"HEAD~2", "the branch has merge commits from there on"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_text(repo.drop_commit(c.commit)), c.text) << c.commit;
    EXPECT_EQ(testing::error_text(repo.squash_into_parent(c.commit)), c.text) << c.commit;
  }
  // A message of nothing but spaces and newlines counts as empty.
  EXPECT_EQ(testing::error_text(repo.reword_commit("HEAD", " \n ")), "a commit needs a message");
  // HEAD is an ordinary commit and could be rewritten alone, but folding it would have to rewrite
  // its parent, which is the merge.
  EXPECT_EQ(testing::error_text(repo.squash_into_parent("HEAD")), "the commit before it is a merge");
}

TEST_F(GitTest, EditsRefuseWhileAnOperationIsInProgress) {
  auto dir = testing::stopped_merge_repo(tmp / "r");
  auto repo = testing::open_repo(dir);
  // The index holds the unmerged entries of conflict.txt at this point. The guard proves that a
  // refused edit keeps them, so the merge can still be finished.
  testing::UntouchedIndex guard(dir);
  EXPECT_EQ(testing::error_text(repo.reword_commit("HEAD", "x")),
            "finish or abort what is in progress first");
  EXPECT_EQ(testing::error_text(repo.squash_branch("HEAD~1", "x")),
            "finish or abort what is in progress first");
}

// A bisect stands on the commit it tests, on no branch: an edit or a squash
// there would move HEAD under it.
TEST_F(GitTest, EditsAndSquashRefuseWhileABisectIsUnderWay) {
  auto dir = testing::linear_repo(tmp / "r", 4);
  // Commit 4 is marked bad and commit 1 good, so git detaches HEAD on commit 2 or 3. Both have a
  // parent, so the missing parent of a first commit cannot be the cause of the refusals below.
  testing::git(dir, {"bisect", "start", "HEAD", "HEAD~3"});
  auto repo = testing::open_repo(dir);
  const std::string tested = testing::rev(dir, "HEAD");
  ASSERT_EQ(repo.bisecting().value(), true);
  const std::string text = "a git bisect is under way: end it with git bisect reset first";
  EXPECT_EQ(testing::error_text(repo.drop_commit("HEAD")), text);
  EXPECT_EQ(testing::error_text(repo.reword_commit("HEAD", "x")), text);
  EXPECT_EQ(testing::error_text(repo.squash_into_parent("HEAD")), text);
  EXPECT_EQ(testing::error_text(repo.squash_branch("HEAD~1", "x")), text);
  EXPECT_EQ(testing::rev(dir, "HEAD"), tested);
  testing::git(dir, {"bisect", "reset"});
  EXPECT_EQ(repo.bisecting().value(), false);
  EXPECT_TRUE(repo.squash_into_parent("HEAD")) << "the edit goes through once the bisect ended";
}

// Started bare, a bisect has given no commit to test until a bad and a good
// one are marked; and a checkout moved off the one it gave tests nothing.
TEST_F(GitTest, ABisectTestsACommitOnlyWhileHeadStandsOnTheOneItGave) {
  auto dir = testing::linear_repo(tmp / "r", 4);
  auto repo = testing::open_repo(dir);
  EXPECT_EQ(repo.bisect_testing().value(), false);
  testing::git(dir, {"bisect", "start"});
  EXPECT_EQ(repo.bisecting().value(), true);
  EXPECT_EQ(repo.bisect_testing().value(), false) << "HEAD is still the branch's tip";
  // With no argument this marks HEAD, commit 4. One mark is not enough for git to choose a commit,
  // so nothing is being tested yet.
  testing::git(dir, {"bisect", "bad"});
  EXPECT_EQ(repo.bisect_testing().value(), false);
  // Commit 1 is the second mark needed; git now checks out a commit between the two.
  testing::git(dir, {"bisect", "good", "HEAD~3"});
  EXPECT_EQ(repo.bisect_testing().value(), true);
  // The bisect is still open, but HEAD is now the parent of the commit git gave, so a verdict on
  // it would not answer git's question.
  testing::git(dir, {"checkout", "-q", "HEAD~1"});
  EXPECT_EQ(repo.bisect_testing().value(), false);
  testing::git(dir, {"bisect", "reset"});
  EXPECT_EQ(repo.bisecting().value(), false);
  EXPECT_EQ(repo.bisect_testing().value(), false);
}

// Started with --no-checkout, a bisect gives its commits as BISECT_HEAD and
// the checkout stays on its branch; a found first bad commit is told until
// another mark goes on with the bisect.
TEST_F(GitTest, ABisectTellsItsCheckoutlessWayAndTheFirstBadCommitItFound) {
  auto dir = testing::linear_repo(tmp / "r", 6);
  auto repo = testing::open_repo(dir);
  const std::string tip = testing::git(dir, {"rev-parse", "HEAD"});
  testing::git(dir, {"bisect", "start", "--no-checkout", "HEAD", "HEAD~5"});
  EXPECT_EQ(repo.bisect_no_checkout().value(), true);
  EXPECT_EQ(testing::git(dir, {"rev-parse", "HEAD"}), tip) << "the checkout stays where it is";
  // Commits 2 to 5 are still undecided, so there is no first bad commit to report.
  EXPECT_EQ(repo.bisect_found().value(), std::nullopt);
  testing::git(dir, {"bisect", "reset"});
  EXPECT_EQ(repo.bisect_no_checkout().value(), false);

  // A bisect run marks every step itself; git bisect skip gives another commit.
  const std::string bad = testing::git(dir, {"rev-parse", "HEAD~2"});
  // The variable bad holds commit 4 and this one commit 1, out of six.
  const std::string first = testing::git(dir, {"rev-parse", "HEAD~5"});
  testing::git(dir, {"bisect", "start", "HEAD", first});
  EXPECT_EQ(repo.bisect_no_checkout().value(), false);
  testing::git(dir, {"bisect", "skip"});
  EXPECT_EQ(repo.bisect_testing().value(), true) << "a skip puts the checkout on another commit";
  EXPECT_EQ(repo.bisect_found().value(), std::nullopt);
  testing::git(dir, {"bisect", "reset"});
  testing::git(dir, {"bisect", "start", "HEAD", first});
  // The script exits 0, meaning good, when commit 4 is not in HEAD's history, and 1, meaning bad,
  // when it is. Commits 2 and 3 therefore count as good and 4 and 5 as bad, so the run must end at
  // commit 4.
  testing::git(dir, {"bisect", "run", "sh", "-c", "! git merge-base --is-ancestor " + bad + " HEAD"});
  EXPECT_EQ(repo.bisect_found().value(), std::optional<std::string>(bad));
  // Commit 1 was good already, so this mark adds no knowledge and the find must survive it.
  testing::git(dir, {"bisect", "good", first});
  EXPECT_EQ(repo.bisect_found().value(), std::optional<std::string>(bad)) << "git tells the find again";
  testing::git_raw(dir, {"bisect", "skip"});  // git says so with a failing status
  EXPECT_EQ(repo.bisect_found().value(), std::nullopt) << "only skipped commits left: no one commit found";
  testing::git(dir, {"bisect", "reset"});
  EXPECT_EQ(repo.bisect_found().value(), std::nullopt);
}

TEST_F(GitTest, DropRewordAndFoldRebuildTheBranch) {
  auto dir = testing::linear_repo(tmp / "r", 4);
  auto repo = testing::open_repo(dir);
  std::string root = testing::rev(dir, "HEAD~3");
  // The root has no parent, so dropping it would leave commit 2 nothing to stand on and folding it
  // has no target.
  EXPECT_EQ(testing::error_text(repo.drop_commit(root)), "the first commit cannot be dropped");
  EXPECT_EQ(testing::error_text(repo.squash_into_parent(root)), "there is no commit before it");

  std::string before = testing::rev(dir, "HEAD");
  // Rewording commit 2 gives commits 2, 3 and 4 new ids, because each id covers its parent's. The
  // files do not change, so the tip's tree must equal the old one.
  auto reworded = repo.reword_commit("HEAD~2", "second, reworded");
  ASSERT_TRUE(reworded) << reworded.error().message();
  EXPECT_EQ(reworded->was.str(), before);
  EXPECT_EQ(reworded->head.str(), testing::rev(dir, "HEAD"));
  EXPECT_EQ(reworded->replacement->str(), testing::rev(dir, "HEAD~2"));
  EXPECT_EQ(subjects(dir), "commit 4\ncommit 3\nsecond, reworded\ncommit 1");
  EXPECT_EQ(testing::rev(dir, "HEAD^{tree}"), testing::git(dir, {"rev-parse", before + "^{tree}"}));
  auto message_bytes = [&](const std::string& commit) {
    // A raw commit is its headers, a blank line, then the message. git_raw is used because the git
    // helper would strip the final newline that is being checked.
    std::string raw = testing::git_raw(dir, {"cat-file", "commit", commit}).out;
    return raw.substr(raw.find("\n\n") + 2);
  };
  EXPECT_EQ(message_bytes("HEAD"), "commit 4\n") << "replayed messages keep their bytes";
  EXPECT_EQ(message_bytes("HEAD~2"), "second, reworded\n");
  // The author's name, address and time come from the old commit 2, reached through the old tip; a
  // reword must not make the commit look newly written.
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%an <%ae> %at", "HEAD~2"}),
            testing::git(dir, {"log", "-1", "--format=%an <%ae> %at", before + "~2"}));

  // HEAD~1 is the rebuilt commit 3. Its changes move into the commit before it, whose subject
  // stays, so the branch is one commit shorter while the tip's tree is the same.
  auto folded = repo.squash_into_parent("HEAD~1");
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(subjects(dir), "commit 4\nsecond, reworded\ncommit 1");
  EXPECT_EQ(testing::rev(dir, "HEAD^{tree}"), testing::git(dir, {"rev-parse", before + "^{tree}"}));

  // Nothing follows the tip, so no commit takes its place and replacement is empty. The work tree
  // and index must follow the branch: file4.txt goes and status shows no changes.
  auto dropped = repo.drop_commit("HEAD");
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_FALSE(dropped->replacement);
  EXPECT_EQ(subjects(dir), "second, reworded\ncommit 1");
  EXPECT_FALSE(fs::exists(dir / "file4.txt"));
  EXPECT_EQ(testing::git(dir, {"status", "--porcelain"}), "");

  // The first argument is the tip the branch is expected to have. Passing the old tip there does
  // not match the present one, so the move is refused and later work could not be lost by it.
  EXPECT_EQ(testing::error_text(repo.move_branch_back(dropped->was.str().substr(0, 10),
                                                      dropped->was.str())),
            "the branch has moved on since");
  ASSERT_TRUE(repo.move_branch_back(dropped->head.str(), dropped->was.str()));
  EXPECT_EQ(subjects(dir), "commit 4\nsecond, reworded\ncommit 1");
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, DropStopsWhenLaterCommitsBuildOnIt) {
  auto dir = testing::linear_repo(tmp / "r", 3);  // every commit appends to f.txt
  auto repo = testing::open_repo(dir);
  std::string head = testing::rev(dir, "HEAD");
  {
    // The inner scope makes the guard compare the index right after the refused drop, before the
    // test edits a file.
    testing::UntouchedIndex guard(dir);
    EXPECT_EQ(testing::error_text(repo.drop_commit("HEAD~1")),
              "\u201c" "commit 3\u201d builds on it: they conflict in f.txt");
    EXPECT_EQ(testing::rev(dir, "HEAD"), head);
  }
  // Dropping commit 3 would delete file3.txt and this edit with it. No later commit builds on it,
  // so the local change is the only obstacle.
  testing::write_file(dir / "file3.txt", "local edit\n");
  EXPECT_EQ(testing::error_text(repo.drop_commit("HEAD")),
            "uncommitted changes are in the way: commit or set them aside first");
  EXPECT_EQ(testing::rev(dir, "HEAD"), head);
}

TEST_F(GitTest, ReplayTreeMergesByTheStructuralBase) {
  auto dir = testing::init_repo(tmp / "r");
  testing::commit_file(dir, "a.txt", "1\n2\n3\n4\n5\n", "base");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  Oid base = *Oid::parse(testing::rev(dir, "HEAD^{tree}"));
  // Trees made from objects alone, without an index.
  auto make = [&](const std::string& content) {
    std::string blob = testing::git(dir, {"hash-object", "-w", "--stdin"}, content);
    // The blob is stored first because mktree refuses an entry whose object does not exist.
    return *Oid::parse(testing::git(dir, {"mktree"}, "100644 blob " + blob + "\ta.txt\n"));
  };
  Oid head = make("1 changed\n2\n3\n4\n5\n");
  Oid onto = make("1\n2\n3\n4\n5 also\n");
  Oid clash = make("1 clash\n2\n3\n4\n5\n");

  // The target equals the base, so there is nothing to combine and the result is exactly the head
  // tree.
  auto same = repo.replay_tree(base, head, base);
  EXPECT_EQ(*same, std::optional<Oid>(head));
  auto merged = repo.replay_tree(base, head, onto);
  ASSERT_TRUE(merged && *merged) << testing::error_text(merged);
  std::string blob = testing::git(dir, {"rev-parse", (*merged)->str() + ":a.txt"});
  EXPECT_EQ(testing::git(dir, {"cat-file", "blob", blob}), "1 changed\n2\n3\n4\n5 also");
  auto conflict = repo.replay_tree(base, head, clash);
  ASSERT_TRUE(conflict) << conflict.error().message();
  EXPECT_EQ(*conflict, std::nullopt);
}

TEST_F(GitTest, ConflictQuestionsMoveNothing) {
  auto dir = testing::merge_conflict_repo(tmp / "r");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  std::string head = testing::rev(dir, "HEAD");
  EXPECT_THAT(*repo.merge_conflicts("other", "HEAD"), ElementsAre("conflict.txt"));
  // HEAD~1 is already part of HEAD, so there is nothing to merge and nothing to conflict.
  EXPECT_THAT(*repo.merge_conflicts("HEAD~1", "HEAD"), IsEmpty());
  EXPECT_THAT(*repo.replay_conflicts("other", "main"), ElementsAre("conflict.txt"));
  // other~1 is the base commit that main was built on, so main's one commit replays onto its own
  // parent.
  EXPECT_THAT(*repo.replay_conflicts("main", "other~1"), IsEmpty());
  auto failed = repo.replay_conflicts("other", "no-such-onto");
  EXPECT_FALSE(failed) << "a failed replay is no answer of \"no conflicts\"";
  // Matches keep the order they were asked in, and main counts as its own ancestor. The diverged
  // branch and the unknown name are left out without an error.
  EXPECT_THAT(repo.ancestors_only("main", {"main~1", "other", "main", "nope"}),
              ElementsAre("main~1", "main"));
  EXPECT_EQ(testing::rev(dir, "HEAD"), head);
}

TEST_F(GitTest, CopyCommitToBranch) {
  auto dir = testing::merge_conflict_repo(tmp / "r");
  testing::commit_file(dir, "extra.txt", "x\n", "extra");
  testing::git(dir, {"branch", "target", "main"});
  testing::git(dir, {"switch", "-q", "-c", "merged", "other"});
  // Taking other's side in the clash lets the merge complete, which leaves a merge commit at the
  // tip for the refusal below.
  testing::git(dir, {"merge", "-q", "-X", "ours", "--no-edit", "main"});
  testing::git(dir, {"switch", "-q", "main"});
  auto repo = testing::open_repo(dir);
  testing::UntouchedIndex guard(dir);
  std::string root = testing::rev(dir, "main~2"), extra = testing::rev(dir, "main");
  struct Case {
    std::string commit, branch;
    // A start point asks for a new branch, so an existing name is then refused; without one the
    // branch has to exist.
    std::optional<std::string> start;
    std::string text;
  } cases[] = {
      {root, "other", std::nullopt, "a first commit cannot be copied"},
      {extra, "bad..name", std::nullopt, "bad..name is no branch name"},
      {extra, "absent", std::nullopt, "there is no branch absent"},
      {extra, "other", std::string("main"), "a branch other exists already"},
      {extra, "new", std::string("nowhere"), "nowhere does not exist"},
      {extra, "main", std::nullopt, "main is checked out; switch to it and take the commit from there"},
      {"main~1", "other", std::nullopt, "it conflicts with other in conflict.txt"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> start;
    if (c.start) start = *c.start;
    EXPECT_EQ(testing::error_text(repo.copy_commit_to_branch(c.commit, c.branch, start)), c.text)
        << c.branch;
  }
  auto merge = repo.copy_commit_to_branch("merged", "target");
  EXPECT_THAT(testing::error_text(merge), HasSubstr("has merge commits"));
  // The refused copy must leave target where it was created, on main's tip.
  EXPECT_EQ(testing::rev(dir, "target"), extra);
  std::string other = testing::rev(dir, "other");
  // This commit only adds extra.txt, so it applies to other without a conflict. The copy becomes
  // other's new tip with the old tip as its parent, while main stays checked out and its index is
  // untouched.
  auto copied = repo.copy_commit_to_branch(extra, "other");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(testing::rev(dir, "other"), copied->str());
  EXPECT_EQ(testing::rev(dir, "other~1"), other);
  EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%s", "other"}), "extra");
  // With a start point the branch is created there, so the copy's parent is the base commit.
  auto fresh = repo.copy_commit_to_branch(extra, "fresh", std::string_view("main~2"));
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(testing::rev(dir, "fresh~1"), root);
  testing::expect_fsck_clean(dir);
}

}  // namespace
}  // namespace cv::git
