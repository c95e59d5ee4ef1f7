// The Git page's history changes over real repositories and a real store:
// what each refuses before git changes anything, what it records in the
// streams (a created commit, an amend and its undo, a squash over three
// streams), and commits across submodules deepest first, with detached
// submodules put on a branch and paths that are no submodule refused.
#include "cv/core/tracking/commits.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/tracking/submodules.h"
#include "cv/model/payload.h"

namespace cv::core::git {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

// The tests change history through commit, commit_repos, amend, undo_amend and squash, then
// compare two views of the outcome: what git reports for the work tree W, and which records were
// sealed in the streams' logs. W starts on feat, level with main, so whatever a test commits lies
// above main. Helpers read the logs back as typed records and make commits on behalf of a given
// stream. Plans that need no repository are tested on plain values, and a derived fixture adds
// nested submodules.
class Commits : public cv::core::testing::EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
    work = fs::canonical(cv::git::testing::init_repo(tmp / "W"));
    commit_file(work, "base.txt", "base\n", "base");
    git(work, {"switch", "-q", "-c", "feat"});
    stream = new_stream("S");
  }
  std::string head() { return git(work, {"rev-parse", "HEAD"}); }
  std::string status() { return git(work, {"status", "--porcelain"}); }

  // Reads the events of one kind from the stream's log, fetches each payload by the hash in the
  // event's header and decodes it as R. A payload that does not decode is skipped, so a size check
  // counts decoded records, in log order. R has to match the kind passed.
  template <class R>
  std::vector<R> records(const std::string& id, model::KnownKind kind) {
    std::vector<R> out;
    const auto& s = log_of(id);
    for (const auto& e : s.of_kind(kind)) {
      if (auto r = model::event::decode_payload<R>(*s.payload(e.header().payload_hash))) out.push_back(*r);
    }
    return out;
  }
  std::vector<model::Rewrite> rewrites(const std::string& id) {
    return records<model::Rewrite>(id, model::KnownKind::Rewrite);
  }
  std::vector<model::CommitObserved> observed(const std::string& id) {
    return records<model::CommitObserved>(id, model::KnownKind::CommitObserved);
  }
  // A commit made for `id` through the service.
  std::string commit_for(const std::string& id, const std::string& file, const std::string& message) {
    write_file(work / file, file + "\n");
    auto r = commit(*engine, work.string(), message, std::vector<std::string>{file}, id, ++now);
    EXPECT_TRUE(r) << r.error().text();
    // A failed commit gives an empty sha. ASSERT_TRUE cannot be used in a function that returns a
    // value, so the test goes on after the reported failure.
    return r ? *r : "";
  }

  cv::git::testing::TempDir tmp;
  fs::path work;
  std::string stream;
  // commit_for steps this before use, so its first commit is at 5001. The times written out in the
  // tests that use it are 6000 and later, which keeps them after those commits.
  std::uint64_t now = 5000;
};

TEST_F(Commits, RefusalsChangeNothing) {
  // Left untracked, so there is something to commit and the refusals below come from the
  // arguments, not from a clean tree.
  write_file(work / "a.txt", "a\n");
  // Exactly one commit above main, one short of what a squash needs.
  commit_file(work, "one.txt", "1\n", "one");
  const std::string before = head();
  const std::string dirty = status();
  fs::path empty = cv::git::testing::init_repo(tmp / "empty");
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  // Brings results of different types down to one text. A call that wrongly succeeds gives "ok",
  // which equals none of the wanted messages.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
  // The calls run while this array is built, in the order written, so the checks of HEAD, status
  // and records after the loop cover them together. The last case names main as the amended commit
  // while HEAD is already at "one", hence "moved on".
  const Case cases[] = {
      {"blank message", text(commit(*engine, work.string(), " \n\t", std::nullopt, stream, 1)), "message is empty"},
      {"no path chosen", text(commit(*engine, work.string(), "m", std::vector<std::string>{}, stream, 1)),
       "git: choose at least one file to commit"},
      {"blank message across repositories",
       text(commit_repos(*engine, work.string(), "  ", std::nullopt, {{"", {"a.txt"}}}, stream, 1)),
       "message is empty"},
      {"nothing selected", text(commit_repos(*engine, work.string(), "m", std::nullopt, {{"", {}}}, stream, 1)),
       "git: choose at least one file to commit"},
      {"a submodule that climbs",
       text(commit_repos(*engine, work.string(), "m", std::nullopt, {{"../x", {"a.txt"}}}, stream, 1)),
       "git: ../x is not a submodule of this checkout"},
      {"a folder that is no submodule",
       text(commit_repos(*engine, work.string(), "m", std::nullopt, {{".git", {"config"}}}, stream, 1)),
       "git: .git is not a submodule of this checkout"},
      {"no commit to amend", text(amend(*engine, empty.string(), {}, 1)), "git: there is no commit to amend"},
      {"squash of one commit", text(squash(*engine, work.string(), "main", "m", 1)),
       "git: there is nothing to squash: the branch has fewer than two commits"},
      {"squash onto an option", text(squash(*engine, work.string(), "--exec=touch x", "m", 1)),
       "git: a target cannot begin with \"-\" (git would read \"--exec=touch x\" as an option)"},
      {"squash with a blank message", text(squash(*engine, work.string(), "main", "\n", 1)), "message is empty"},
      {"undo of an amend that moved on", text(undo_amend(*engine, work.string(), "main", before, 1)),
       "git: the branch has moved on since"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  EXPECT_EQ(head(), before);
  EXPECT_EQ(status(), dirty);
  // The file that "touch x" would have made had git run the target as its --exec option.
  EXPECT_FALSE(fs::exists(work / "x"));
  EXPECT_TRUE(observed(stream).empty());
  EXPECT_TRUE(rewrites(stream).empty());
}

TEST_F(Commits, ACommitIsRecordedOnlyInTheStreamThatAsked) {
  write_file(work / "a.txt", "a\n");
  write_file(work / "b.txt", "b\n");
  write_file(work / "c.txt", "c\n");
  // The subject is stored as "two of three", so the blanks around the message must be gone by the
  // time it is recorded.
  auto chosen = commit(*engine, work.string(), "  two of three\n\nbody  ", std::vector<std::string>{"a.txt", "b.txt"},
                       stream, 7000);
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(*chosen, head());
  // c.txt was not among the chosen paths and stays untracked.
  EXPECT_EQ(status(), "?? c.txt");
  auto seen = observed(stream);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sha, *chosen);
  EXPECT_EQ(seen[0].subject, "two of three");
  EXPECT_EQ(seen[0].branch, "feat");
  EXPECT_EQ(seen[0].relation, "created");
  // No submodule means the commit was made in the checkout itself.
  EXPECT_EQ(seen[0].submodule, std::nullopt);
  ASSERT_TRUE(seen[0].identity);
  EXPECT_EQ(seen[0].identity->author, "author@example.org");
  EXPECT_TRUE(seen[0].identity->patch);

  // Every change, new files too, and nothing sealed without a stream.
  auto all = commit(*engine, work.string(), "the rest", std::nullopt, std::nullopt, 7001);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(status(), "");
  // Still the one record from before: the second commit named no stream, so S does not learn of it
  // here.
  EXPECT_EQ(observed(stream).size(), 1u);
}

TEST_F(Commits, AnAmendAndItsUndoAreRewritesOfTheStreamsThatMadeTheCommit) {
  const std::string first = commit_for(stream, "a.txt", "a");
  std::string other = new_stream("T");
  // T recorded the same commit.
  model::CommitObserved o{first, "a", std::string("feat"), "created", std::nullopt, std::nullopt};
  // Sealed straight into T's log, without a git commit, so S and T both hold a "created" record
  // for the same sha. That is what makes the amend below concern two streams.
  ASSERT_TRUE(engine->seal(other, o, cv::core::testing::new_txn(), 6000));

  write_file(work / "b.txt", "b\n");
  // Adds b.txt to the commit and replaces its message in one step.
  auto amended = amend(*engine, work.string(), {std::vector<std::string>{"b.txt"}, std::string("a and b"), {}}, 8000);
  ASSERT_TRUE(amended) << amended.error().text();
  EXPECT_EQ(amended->was, first);
  EXPECT_EQ(amended->sha, head());
  EXPECT_EQ(git(work, {"log", "-1", "--format=%s"}), "a and b");
  // The amend names no stream. Those to tell are found through their records of the old sha, and
  // each gets one rewrite.
  for (const auto& id : {stream, other}) {
    auto r = rewrites(id);
    ASSERT_EQ(r.size(), 1u) << id;
    EXPECT_EQ(r[0].old, std::vector<std::string>{first});
    EXPECT_EQ(r[0].new_, amended->sha);
    EXPECT_EQ(r[0].cause, "amend");
    EXPECT_EQ(r[0].subject, "a and b");
  }

  // Takes the amended sha first and the one to return to second. The first must still be the
  // branch's head, or the call is refused as in the test of refusals.
  ASSERT_TRUE(undo_amend(*engine, work.string(), amended->sha, amended->was, 9000));
  EXPECT_EQ(head(), first);
  // The undo takes b.txt out of the commit but leaves the file on disk, so it is untracked again.
  EXPECT_EQ(status(), "?? b.txt");
  auto back = rewrites(stream);
  // The log keeps the amend, and the undo is a second rewrite with the two shas swapped: old is
  // the amended commit, new the first one, with that one's subject "a".
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].old, std::vector<std::string>{amended->sha});
  EXPECT_EQ(back[1].new_, first);
  EXPECT_EQ(back[1].cause, "amend");
  EXPECT_EQ(back[1].subject, "a");
}

TEST_F(Commits, ASquashOverThreeStreamsSealsOneRewriteInEach) {
  std::vector<std::string> ids = {stream, new_stream("T"), new_stream("U")};
  std::vector<std::string> shas;
  // One commit for each stream: c0 for S, c1 for T, c2 for U, each with a file of its own.
  for (std::size_t i = 0; i < ids.size(); ++i) shas.push_back(commit_for(ids[i], "f" + std::to_string(i), "c" + std::to_string(i)));
  auto made = squash(*engine, work.string(), "main", "  all three\n\n- c0", 9000);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, head());
  EXPECT_EQ(git(work, {"rev-list", "--count", "main..HEAD"}), "1");
  for (const auto& id : ids) {
    auto r = rewrites(id);
    ASSERT_EQ(r.size(), 1u) << id;
    // Each stream gets the full list, newest first, although it made just one of the three
    // commits.
    EXPECT_EQ(r[0].old, (std::vector<std::string>{shas[2], shas[1], shas[0]}));
    EXPECT_EQ(r[0].new_, *made);
    EXPECT_EQ(r[0].cause, "squash");
    EXPECT_EQ(r[0].subject, "all three");
  }
}

TEST(SelectionPlan, SubmodulesDeepestFirstEachParentTakingItsChild) {
  // The slashes around "/lib/" are dropped, so the plan knows the folder as "lib".
  auto plan = group_selections({{"/lib/", {"a.c"}}, {"", {"README"}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->order, std::vector<std::string>{"lib"});
  // The checkout's own paths gain "lib" after README. Committing that path records the submodule's
  // new commit in the parent.
  EXPECT_EQ(plan->paths, (std::map<std::string, std::vector<std::string>>{{"", {"README", "lib"}}, {"lib", {"a.c"}}}));

  // Here "lib/deps/x" lies inside "lib", and "b" has nothing selected.
  plan = group_selections({{"lib", {"x"}}, {"lib/deps/x", {"y"}}, {"b", {}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->order, (std::vector<std::string>{"lib/deps/x", "lib"}));
  // The child is added to its nearest selected parent, relative to it: "lib/deps/x" becomes
  // "deps/x" in "lib".
  EXPECT_EQ(plan->paths.at("lib"), (std::vector<std::string>{"x", "deps/x"}));
  // The checkout gets "lib" though nothing was selected for it, and "b", with no files, appears
  // neither here nor in the order.
  EXPECT_EQ(plan->paths.at(""), std::vector<std::string>{"lib"});

  std::vector<std::string> folders = {"a", "a/b/c", "d/e", "f"};
  deepest_first(folders);
  // The depths 1, 3, 2, 1 become 3, 2, 1, 1, and the two folders of depth one stay in their order.
  EXPECT_EQ(folders, (std::vector<std::string>{"a/b/c", "d/e", "a", "f"}));
  EXPECT_EQ(innermost_repo("lib/sub/x.c", {"", "lib", "lib/sub"}), "lib/sub");
  // Folders match by whole components: "libx" merely begins with "lib". A path that lies in no
  // submodule gives nullopt, not the "" from the list.
  EXPECT_EQ(innermost_repo("libx/y.c", {"", "lib"}), std::nullopt);
}

// A superproject W with the submodule a, which holds the submodule b.
class CommitRepos : public Commits {
 protected:
  // Built from the inside out, since a repository must have a commit before another can add it as
  // a submodule. Git by default refuses to clone submodules from local paths, which
  // protocol.file.allow lifts for these commands.
  void SetUp() override {
    Commits::SetUp();
    fs::path b = cv::git::testing::linear_repo(tmp / "b-origin", 1);
    fs::path a = cv::git::testing::linear_repo(tmp / "a-origin", 1);
    git(a, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", b.string(), "b"});
    git(a, {"commit", "-q", "-m", "add b"});
    git(work, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", a.string(), "a"});
    // Adding a clones a alone; the b inside it is filled in by this recursive update.
    git(work, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
    git(work, {"commit", "-q", "-m", "add a"});
    // Submodules check out detached; a gets a branch, b stays on none.
    git(work / "a", {"switch", "-q", "-c", "topic"});
    // One new file on each level, matching the paths that all() selects.
    write_file(work / "a" / "b" / "deep.txt", "deep\n");
    write_file(work / "a" / "mid.txt", "mid\n");
    write_file(work / "top.txt", "top\n");
  }
  std::vector<RepoPaths> all() { return {{"a/b", {"deep.txt"}}, {"a", {"mid.txt"}}, {"", {"top.txt"}}}; }
};

TEST_F(CommitRepos, DeepestFirstTheCheckoutLastEachRecorded) {
  auto refused = commit_repos(*engine, work.string(), "m", std::nullopt, all(), stream, 1);
  ASSERT_FALSE(refused);
  // Only a/b is named, because a is already on topic. The refusal comes before the first commit,
  // so deep.txt is still untracked.
  EXPECT_EQ(refused.error().text(), "git: name a branch for the submodules on no branch: a/b");
  EXPECT_EQ(git(work / "a" / "b", {"status", "--porcelain"}), "?? deep.txt");

  // The name is trimmed and used for a/b. a keeps its topic and the checkout its feat.
  auto made = commit_repos(*engine, work.string(), "across", std::string(" topic "), all(), stream, 2);
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(made->size(), 3u);
  EXPECT_EQ((*made)[0].submodule, "a/b");
  EXPECT_EQ((*made)[0].branch, "topic");
  EXPECT_EQ((*made)[1].submodule, "a");
  EXPECT_EQ((*made)[2].submodule, "");
  EXPECT_EQ((*made)[2].branch, "feat");
  EXPECT_EQ((*made)[2].sha, head());
  // Clean because each parent also committed its child's new sha. In the opposite order, a and the
  // checkout would still show a changed submodule.
  EXPECT_EQ(status(), "");
  auto seen = observed(stream);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].submodule, "a/b");
  // The checkout is "" in the returned list but has no submodule in its record.
  EXPECT_EQ(seen[2].submodule, std::nullopt);
  EXPECT_EQ(submodule_branches(*engine, stream).value(), (std::vector<std::string>{"a/b", "a"}));
}

TEST_F(CommitRepos, ABranchOfThatNameElsewhereIsRefused) {
  // topic stays on this commit while the detached HEAD moves on with the next one, so the name
  // exists but points elsewhere. Putting a/b on it would leave the newer commit behind.
  git(work / "a" / "b", {"branch", "topic", "HEAD"});
  git(work / "a" / "b", {"commit", "-q", "--allow-empty", "-m", "moved on"});
  git(work / "a" / "b", {"checkout", "-q", "--detach"});
  // Taken after the setup, since the extra commit in a/b already shows in the status.
  const std::string before = status();
  auto r = commit_repos(*engine, work.string(), "m", std::string("topic"), all(), stream, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "git: a/b already has a branch topic somewhere else; name another branch");
  auto bad = commit_repos(*engine, work.string(), "m", std::string("--orphan=x"), all(), stream, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "git: a branch name cannot begin with \"-\" (git would read \"--orphan=x\" as an option)");
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(observed(stream).empty());
}

}  // namespace
}  // namespace cv::core::git
