#include "cv/git/repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/git/runner.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST_F(GitTest, OpenFindsTheTopOfTheWorkTree) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  fs::create_directories(repo / "a" / "b");
  auto top = Repo::open(repo);
  auto below = Repo::open(repo / "a" / "b");
  ASSERT_TRUE(top) << top.error().message();
  ASSERT_TRUE(below) << below.error().message();
  EXPECT_EQ(top->root, fs::canonical(repo));
  EXPECT_EQ(below->root, top->root);
}

TEST_F(GitTest, OpenTopTakesAFolderHoldingGitAsItIsAndAsksGitElsewhere) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  fs::create_directories(repo / "a");
  auto top = Repo::open_top(repo);
  auto below = Repo::open_top(repo / "a");
  auto outside = Repo::open_top(tmp.path());
  ASSERT_TRUE(top) << top.error().message();
  ASSERT_TRUE(below) << below.error().message();
  EXPECT_EQ(top->root, repo);
  EXPECT_EQ(below->root, fs::canonical(repo));
  EXPECT_FALSE(outside);
}

TEST_F(GitTest, OpenKeepsTheGivenPathOfABareRepository) {
  testing::git(tmp.path(), {"init", "-q", "--bare", "bare.git"});
  auto r = Repo::open(tmp / "bare.git");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->root, tmp / "bare.git");
}

TEST_F(GitTest, OpenOutsideARepositoryFailsWithTheTopLevelQuery) {
  auto r = Repo::open(tmp.path());
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << r.error().message();
  EXPECT_EQ(f->command, "rev-parse --show-toplevel");
  EXPECT_EQ(f->code, 128);
}

TEST(Oid, ParseAcceptsOnlyFullLowerCaseIds) {
  std::string sha1(40, 'a'), sha256(64, '0');
  for (std::string ok : {sha1, sha256, "  " + sha1 + "\n", sha256 + "\r\n"}) {
    auto r = Oid::parse(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->str(), std::string(trim(ok)));
  }
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, 'a'),
                          std::string(40, 'A'), sha1.substr(0, 20) + " " + sha1.substr(21),
                          std::string(40, 'g'), std::string("")}) {
    auto r = Oid::parse(" " + bad + " ");
    ASSERT_FALSE(r) << bad;
    ASSERT_TRUE(r.error().is<GitError::NotAnObject>());
    EXPECT_EQ(r.error().as<GitError::NotAnObject>()->text, bad);
  }
}

TEST_F(GitTest, RevisionsResolveOrAreAbsent) {
  auto path = testing::linear_repo(tmp / "r", 2);
  testing::UntouchedIndex guard(path);
  Repo repo{path};
  std::string head = testing::git(path, {"rev-parse", "HEAD"});
  auto h = repo.head_oid();
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->str(), head);
  auto tree = repo.resolve_commit("HEAD^{tree}");
  ASSERT_TRUE(tree);
  EXPECT_FALSE(*tree);  // a tree is no commit
  auto missing = repo.rev_parse_verify("nosuch");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A text beginning with "-" is a revision, never an option.
  auto dash = repo.rev_parse_verify("--output=/tmp/x");
  ASSERT_TRUE(dash) << dash.error().message();
  EXPECT_FALSE(*dash);
  EXPECT_TRUE(repo.commit_exists("HEAD~1"));
  EXPECT_FALSE(repo.commit_exists("HEAD~5"));
  EXPECT_FALSE(repo.commit_exists("-x"));
  auto t = repo.tree_of("HEAD");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->str(), testing::git(path, {"rev-parse", "HEAD^{tree}"}));
  auto bad_tree = repo.tree_of("nosuch");
  ASSERT_FALSE(bad_tree);
  EXPECT_TRUE(bad_tree.error().is<GitError::Failed>());
}

TEST_F(GitTest, UnbornHeadAndCorruptRepository) {
  auto path = testing::init_repo(tmp / "r");
  Repo repo{path};
  auto h = repo.head_oid();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_FALSE(*h);
  auto id = repo.identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, "path:" + path.string());
  EXPECT_EQ(id->name, "r");
  auto files = repo.tracked_files();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
  testing::write_file(path / ".git" / "HEAD", "garbage\n");
  auto broken = repo.rev_parse_verify("HEAD");
  ASSERT_FALSE(broken);
  auto* f = broken.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->command, "rev-parse HEAD");
  EXPECT_EQ(f->code, 128);
}

TEST_F(GitTest, UpdateRefCreatesOnlyOrMovesFromTheExpectedValue) {
  auto path = testing::linear_repo(tmp / "r", 2);
  Repo repo{path};
  auto head = *repo.head_oid().value();
  auto parent = *repo.rev_parse_verify("HEAD~1").value();
  ASSERT_TRUE(repo.update_ref("refs/corvane/test", parent, std::nullopt));
  auto again = repo.update_ref("refs/corvane/test", head, std::nullopt);
  EXPECT_FALSE(again);
  auto stale = repo.update_ref("refs/corvane/test", head, head);
  EXPECT_FALSE(stale);
  ASSERT_TRUE(repo.update_ref("refs/corvane/test", head, parent));
  EXPECT_EQ(repo.rev_parse_verify("refs/corvane/test").value(), head);
  ASSERT_TRUE(repo.delete_ref("refs/corvane/test"));
  EXPECT_FALSE(repo.rev_parse_verify("refs/corvane/test").value());
  EXPECT_TRUE(repo.delete_ref("refs/corvane/never"));
  testing::expect_fsck_clean(path);
}

TEST_F(GitTest, UpdateRefOnSha256PassesSixtyFourZeros) {
  auto path = tmp / "r";
  fs::create_directories(path);
  testing::git(path, {"init", "-q", "--object-format=sha256", "."});
  testing::commit_file(path, "a.txt", "a\n", "one");
  Repo repo{path};
  auto head = *repo.head_oid().value();
  EXPECT_EQ(head.size(), 64u);
  ASSERT_TRUE(repo.update_ref("refs/x", head, std::nullopt));
  EXPECT_FALSE(repo.update_ref("refs/x", head, std::nullopt));
  auto blob = patch::write_blob(repo, std::nullopt);
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(blob->size(), 64u);
}

TEST_F(GitTest, ResetKeepRefusesToLoseALocalChange) {
  auto path = testing::linear_repo(tmp / "r", 2);
  Repo repo{path};
  testing::write_file(path / "f.txt", "local edit\n");
  auto lost = repo.reset_keep("HEAD~1");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().is<GitError::Failed>());
  EXPECT_EQ(testing::read_file(path / "f.txt"), "local edit\n");
  auto dash = repo.reset_keep("--hard");
  ASSERT_FALSE(dash);
  EXPECT_TRUE(dash.error().is<GitError::Other>());
  testing::git(path, {"checkout", "--", "f.txt"});
  ASSERT_TRUE(repo.reset_keep("HEAD~1"));
  EXPECT_EQ(testing::git(path, {"rev-list", "--count", "HEAD"}), "1");
}

TEST_F(GitTest, IdentityTakesTheSmallestRootAndTheRemoteName) {
  auto path = testing::linear_repo(tmp / "r", 1);
  // A second, unrelated history joined in: two root commits.
  testing::git(path, {"switch", "-q", "--orphan", "other"});
  testing::commit_file(path, "o.txt", "o\n", "other root");
  testing::git(path, {"switch", "-q", "main"});
  testing::git(path, {"merge", "-q", "--allow-unrelated-histories", "--no-edit", "other"});
  auto roots = Repo::collect_lines(testing::git(path, {"rev-list", "--max-parents=0", "HEAD"}));
  ASSERT_EQ(roots.size(), 2u);
  Repo repo{path};
  testing::git(path, {"remote", "add", "origin", "https://ann:secret-token@example.org/owner/tool.git/"});
  auto id = repo.identity();
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->id, "git:" + std::min(roots[0], roots[1]));
  EXPECT_EQ(id->name, "tool");
  EXPECT_EQ(id->remote, "https://example.org/owner/tool.git/");
}

TEST(RemoteUrl, UserInformationIsRemoved) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://user:token@host/x.git", "https://host/x.git"},
      {"https://token@host:8443/x", "https://host:8443/x"},
      {"https://host/a@b", "https://host/a@b"},
      {"git@github.com:owner/tool.git", "git@github.com:owner/tool.git"},
      {"ssh://git@host/x", "ssh://host/x"},
      {"/local/path", "/local/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_user_info(c.in), c.out) << c.in;
}

TEST_F(GitTest, IdentityWithoutCommitsNamesFromTheRemote) {
  auto path = testing::init_repo(tmp / "r");
  testing::git(path, {"remote", "add", "origin", "git@host:tool.git"});
  auto id = Repo{path}.identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id.substr(0, 5), "path:");
  EXPECT_EQ(id->name, "tool");
}

TEST_F(GitTest, LinkedWorktreesNameTheProjectAfterTheirRepository) {
  auto main = testing::linear_repo(tmp / "proj", 1);
  testing::git(main, {"worktree", "add", "-q", "-b", "side", (tmp / "proj-wt").string()});
  auto bare = tmp / "tool.git";
  testing::git(main, {"clone", "-q", "--bare", main.string(), bare.string()});
  // Without a remote to name them, which a clone would have.
  testing::git(bare, {"remote", "remove", "origin"});
  testing::git(bare, {"worktree", "add", "-q", "-b", "other", (tmp / "tool-wt").string()});
  // A submodule's ".git" file points into its parent's git folder: it stays
  // named after its own folder.
  auto parent = testing::linear_repo(tmp / "parent", 1);
  testing::git(parent, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", main.string(), "lib"});
  testing::git(parent / "lib", {"remote", "remove", "origin"});
  struct Case {
    fs::path folder;
    std::string name;
  } cases[] = {
      {main, "proj"},
      {tmp / "proj-wt", "proj"},
      {tmp / "tool-wt", "tool"},
      {parent / "lib", "lib"},
  };
  auto main_id = Repo{main}.identity();
  ASSERT_TRUE(main_id) << main_id.error().message();
  for (const auto& c : cases) {
    auto repo = Repo::open(c.folder);
    ASSERT_TRUE(repo) << repo.error().message();
    auto id = repo->identity();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->name, c.name) << c.folder;
    EXPECT_EQ(id->id, main_id->id) << c.folder;
  }
}

TEST_F(GitTest, TrackedFilesKeepsANewlineInAName) {
  auto path = testing::init_repo(tmp / "r");
  testing::commit_file(path, "odd\nname.txt", "x\n", "odd");
  testing::commit_file(path, testing::kNonAsciiName, "x\n", "non-ascii");
  auto files = Repo{path}.tracked_files();
  ASSERT_TRUE(files);
  EXPECT_THAT(*files, ::testing::UnorderedElementsAre("odd\nname.txt", testing::kNonAsciiName));
}

TEST_F(GitTest, RestoreFromTreeWritesOnlyTheNamedFile) {
  auto path = testing::init_repo(tmp / "r");
  testing::write_file(path / "*.txt", "star\n");
  testing::write_file(path / "a.txt", "a\n");
  testing::git(path, {"add", "-A"});
  testing::git(path, {"commit", "-q", "-m", "two"});
  testing::write_file(path / "*.txt", "changed\n");
  testing::write_file(path / "a.txt", "changed\n");
  Repo repo{path};
  testing::UntouchedIndex guard(path);
  auto tree = repo.tree_of("HEAD");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(overlay::restore_from_tree(repo, tree->str(), {}));
  ASSERT_TRUE(overlay::restore_from_tree(repo, tree->str(), {"*.txt"}));
  EXPECT_EQ(testing::read_file(path / "*.txt"), "star\n");
  EXPECT_EQ(testing::read_file(path / "a.txt"), "changed\n");
}

TEST_F(GitTest, WriteBlobReturnsAGivenIdOrTheEmptyBlob) {
  auto path = testing::init_repo(tmp / "r");
  Repo repo{path};
  auto given = Oid::parse(std::string(40, 'a')).value();
  EXPECT_EQ(patch::write_blob(repo, given).value(), given);
  auto empty = patch::write_blob(repo, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->str(), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(testing::git(path, {"cat-file", "-t", empty->str()}), "blob");
}

}  // namespace
}  // namespace cv::git
