// The mirror step on a real repository, the team's mirror being bare
// repositories in a folder (the step speaks git to whatever the server's
// address names): refs pushed when they moved, nothing when they did not,
// the signature stored only after a push, the branches ref following the
// branch; fetch_snapshots refused before any git work without a server.
#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/sync/mirror.h"
#include "cv/git/refs_corvane.h"

namespace cv::core::sync_pass {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::git;

class MirrorTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
    work = fs::canonical(cv::git::testing::init_repo(fs::path(dir.file("work"))));
    cv::git::testing::commit_file(work, "README", "hello\n", "first");
    stream = engine->insert_stream("S", work.string(), std::nullopt, std::nullopt, 1000).value().id;
    root = fs::path(dir.file("team"));
    bare = root / "git" / (stream + ".git");
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare"});
  }
  Shared shared() { return {*engine, lock}; }
  // The address ends in slashes: the mirror is the same repository.
  sync::TeamClient client() { return sync::TeamClient::make({"file://" + root.string() + "//", "t0ken"}); }
  std::string ref_in(const fs::path& repo, const std::string& ref) {
    std::string out = cv::git::testing::git_raw(repo, {"rev-parse", "--verify", "--quiet", ref}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The stored signature of what went to client()'s server; one kept for
  // another server reads as such.
  std::optional<std::string> signature() {
    auto kept = engine->store.meta_get("mirror.pushed.corvane:" + stream).value();
    const std::string here = client().server.url + " ";
    if (!kept || kept->rfind(here, 0) != 0) return kept;
    return kept->substr(here.size());
  }

  platform::NamedMutex lock{"engine lock"};
  fs::path work, root, bare;
  std::string stream;
};

TEST_F(MirrorTest, RefsArePushedOnlyWhenTheyMoved) {
  // No ref yet: nothing pushed, nothing stored.
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_FALSE(signature());

  const std::string s = cv::git::review::streams_ref(stream);
  const std::string h = cv::git::review::heads_ref(stream);
  git(work, {"update-ref", s, "HEAD"});
  git(work, {"update-ref", h, "HEAD"});
  auto pushed = mirror_step(shared(), client());
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  const std::string head = git(work, {"rev-parse", "HEAD"});
  EXPECT_EQ(ref_in(bare, s), ref_in(work, s));
  EXPECT_EQ(ref_in(bare, h), ref_in(work, h));
  EXPECT_EQ(signature(), head + " " + head);

  // Nothing moved: no push (a mirror that is gone would fail it).
  fs::rename(bare, root / "gone.git");
  ASSERT_TRUE(mirror_step(shared(), client()));
  // A moved ref is pushed; the failure names the mirror and keeps the old signature.
  cv::git::testing::commit_file(work, "README", "two\n", "second");
  git(work, {"update-ref", h, "HEAD"});
  auto failed = mirror_step(shared(), client());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().rfind("the team server refused: snapshot mirror: ", 0), 0u)
      << failed.error().to_string();
  EXPECT_EQ(failed.error().to_string().find("t0ken"), std::string::npos);
  EXPECT_EQ(signature(), head + " " + head);
  fs::rename(root / "gone.git", bare);
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(bare, h), git(work, {"rev-parse", "HEAD"}));

  // A server that no longer holds what was sent: once the mark is dropped
  // the unmoved refs go to it again.
  fs::remove_all(bare);
  git(root, {"init", "-q", "--bare", bare.string()});
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(bare, h), "");
  {
    auto guard = platform::lock_named(lock);
    ASSERT_TRUE(forget_mirrored(engine->store, stream));
  }
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(bare, h), git(work, {"rev-parse", "HEAD"}));
  EXPECT_EQ(ref_in(bare, s), head);
}

// What went to one server is no mark for another: the unmoved refs are
// pushed to the second, and its mark replaces the first's.
TEST_F(MirrorTest, RefsSentToOneServerAreSentToAnother) {
  const std::string s = cv::git::review::streams_ref(stream);
  git(work, {"update-ref", s, "HEAD"});
  ASSERT_TRUE(mirror_step(shared(), client()));
  const std::string head = git(work, {"rev-parse", "HEAD"});
  EXPECT_EQ(signature(), head);

  const fs::path other = fs::path(dir.file("other"));
  const fs::path other_bare = other / "git" / (stream + ".git");
  fs::create_directories(other_bare);
  git(other_bare, {"init", "-q", "--bare"});
  auto second = sync::TeamClient::make({"file://" + other.string(), "t0ken"});
  ASSERT_TRUE(mirror_step(shared(), second));
  EXPECT_EQ(ref_in(other_bare, s), head);
  EXPECT_EQ(signature(), "file://" + other.string() + " " + head);
}

TEST_F(MirrorTest, TheBranchesRefFollowsTheBranchOnceTheHeadsRefExists) {
  git(work, {"switch", "-q", "-c", "feat"});
  ASSERT_TRUE(engine->set_branch(stream, "feat", std::nullopt, 1100));
  const std::string s = cv::git::review::streams_ref(stream);
  const std::string h = cv::git::review::heads_ref(stream);
  const std::string b = cv::git::review::branches_ref(stream);
  const std::string first = git(work, {"rev-parse", "HEAD"});
  git(work, {"update-ref", s, "HEAD"});
  // Without a heads ref the branches ref is left as it is.
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(work, b), "");
  EXPECT_EQ(signature(), first);

  git(work, {"update-ref", h, "HEAD"});
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(work, b), first);
  EXPECT_EQ(ref_in(bare, b), first);
  EXPECT_EQ(signature(), first + " " + first + " " + first);
  // The branch moved: its new tip goes to the mirror in the same pass.
  cv::git::testing::commit_file(work, "README", "two\n", "second");
  const std::string second = git(work, {"rev-parse", "HEAD"});
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(bare, b), second);
  EXPECT_EQ(signature(), first + " " + first + " " + second);
}

// The refs of streams sharing a repository are read in runs of bounded
// length: the last of 400 streams (its names past the first run) is pushed.
TEST_F(MirrorTest, ManyStreamsOfOneRepositoryAreReadInRuns) {
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(engine->insert_stream("S" + std::to_string(i), work.string(), std::nullopt, std::nullopt, 2000 + i));
  const std::string last = engine->list_streams().back().id;
  const fs::path last_bare = root / "git" / (last + ".git");
  fs::create_directories(last_bare);
  git(last_bare, {"init", "-q", "--bare"});
  const std::string s = cv::git::review::streams_ref(last);
  git(work, {"update-ref", s, "HEAD"});
  ASSERT_TRUE(mirror_step(shared(), client()));
  EXPECT_EQ(ref_in(last_bare, s), git(work, {"rev-parse", "HEAD"}));
}

TEST_F(MirrorTest, FetchWithoutAServerDoesNoGitWork) {
  auto r = fetch_snapshots(shared(), stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the team server is not set up");
}

}  // namespace
}  // namespace cv::core::sync_pass
