#include "cv/git/overlay.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cv/git/overlay_diff.h"
#include "cv/git/patches.h"
#include "cv/git/snapshot.h"
#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class OverlayTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    super = submodule_repo(tmp.path());
    sub = super / "sub";
    repo = open_repo(super);
  }
  Snapshot take(const std::string& message) {
    auto s = snapshot::take(repo, SnapshotOptions::defaults(), std::nullopt, message);
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().message());
    return s ? *s : Snapshot{};
  }
  fs::path super, sub;
  Repo repo;
};

std::vector<std::string> change_paths(const std::vector<OverlayChange>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.change.path);
  return out;
}

TEST_F(OverlayTest, SubmoduleWorkIsFoldedInComparedAndRestored) {
  // f.txt and file1.txt are the submodule's committed files.
  std::string head = git(sub, {"rev-parse", "HEAD"});
  std::string super_index = index_bytes(super);
  std::string sub_index = read_file(super / ".git" / "modules" / "sub" / "index");
  write_file(sub / "file1.txt", "changed in the submodule\n");
  write_file(sub / "new dir" / "n.txt", "untracked in the submodule\n");
  write_file(sub / "new dir" / ".env", "secret\n");  // a snapshot exclusion
  write_file(sub / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(sub / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("file1.txt", sub / "link");
  fs::remove(sub / "f.txt");
  write_file(super / "top.txt", "top changed\n");
  // The status walk of the overlay runs too: it must not refresh the
  // user's index, whose lock another git holds.
  write_file(super / ".git" / "index.lock", "held");
  struct stat index_before = stat_of(super / ".git" / "index");
  Snapshot a = take("a");
  EXPECT_TRUE(a.skipped.empty());
  EXPECT_EQ(read_file(super / ".git" / "index.lock"), "held");
  fs::remove(super / ".git" / "index.lock");
  EXPECT_EQ(stat_of(super / ".git" / "index").st_mtim.tv_nsec, index_before.st_mtim.tv_nsec);
  EXPECT_EQ(index_bytes(super), super_index);
  EXPECT_EQ(read_file(super / ".git" / "modules" / "sub" / "index"), sub_index);

  auto paths = tree_paths(super, a.commit.str());
  EXPECT_EQ(paths, (std::set<std::string>{".gitmodules", "sub/.corvane-base/f.txt",
                                          "sub/.corvane-base/file1.txt", "sub/.corvane-submodule",
                                          "sub/file1.txt", "sub/link", "sub/new dir/n.txt",
                                          "sub/run.sh", "top.txt"}));
  EXPECT_EQ(show_file(super, a.commit.str(), "sub/.corvane-submodule"),
            "commit " + head + "\ndeleted f.txt\n");
  EXPECT_EQ(show_file(super, a.commit.str(), "sub/link"), "file1.txt");
  EXPECT_EQ(git(super, {"ls-tree", a.commit.str(), "sub/run.sh"}).substr(0, 6), "100755");

  // Later work: one more change in the submodule and at the top.
  write_file(sub / "file1.txt", "changed again\n");
  write_file(super / "top.txt", "top changed twice\n");
  Snapshot b = take("b");
  auto diff = overlay::diff_trees(repo, a.commit.str(), b.commit.str());
  ASSERT_TRUE(diff.ok()) << diff.error().message();
  EXPECT_EQ(change_paths(*diff), (std::vector<std::string>{"sub/file1.txt", "top.txt"}));
  ASSERT_TRUE((*diff)[0].context.has_value());
  EXPECT_EQ((*diff)[0].context->prefix, "sub/");
  EXPECT_EQ((*diff)[0].change.kind, ChangeKind::Modified);
  EXPECT_FALSE((*diff)[1].context.has_value());

  auto steps = overlay::changes_for_steps(repo, a.commit.str(), b.commit.str(), 1 << 20);
  ASSERT_TRUE(steps.ok()) << steps.error().message();
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].change.path, "sub/file1.txt");
  EXPECT_NE((*steps)[0].text.find("+changed again"), std::string::npos);
  EXPECT_EQ((*steps)[0].additions, 1u);

  // Against the committed state, the folder's files compare with their base.
  auto from_head = overlay::changes_between(repo, "HEAD", a.commit.str());
  ASSERT_TRUE(from_head.ok()) << from_head.error().message();
  std::vector<std::string> names;
  for (const auto& c : *from_head) names.push_back(c.path);
  EXPECT_EQ(names, (std::vector<std::string>{"sub/f.txt", "sub/file1.txt", "sub/link",
                                             "sub/new dir/n.txt", "sub/run.sh", "top.txt"}));

  // Everything is put back as snapshot a holds it.
  write_file(sub / "f.txt", "came back\n");
  fs::remove(sub / "link");
  write_file(sub / "link", "a plain file now\n");
  fs::remove(sub / "run.sh");
  fs::remove_all(sub / "new dir");
  for (const char* p : {"sub/file1.txt", "sub/f.txt", "sub/link", "sub/run.sh",
                        "sub/new dir/n.txt", "top.txt"}) {
    auto r = overlay::restore(repo, a.commit.str(), p);
    ASSERT_TRUE(r.ok()) << p << ": " << r.error().message();
  }
  EXPECT_EQ(read_file(sub / "file1.txt"), "changed in the submodule\n");
  EXPECT_FALSE(fs::exists(sub / "f.txt"));
  EXPECT_TRUE(fs::is_symlink(sub / "link"));
  EXPECT_EQ(fs::read_symlink(sub / "link"), "file1.txt");
  EXPECT_EQ(read_file(sub / "run.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_NE(fs::status(sub / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(sub / "new dir" / "n.txt"), "untracked in the submodule\n");
  EXPECT_EQ(read_file(super / "top.txt"), "top changed\n");
  Snapshot again = take("again");
  EXPECT_EQ(again.tree, a.tree);

  // A file the snapshot did not change comes from the submodule's commit.
  write_file(sub / "file1.txt", "scribbled\n");
  ASSERT_TRUE(overlay::restore(repo, "HEAD", "sub/file1.txt").ok());
  EXPECT_EQ(read_file(sub / "file1.txt"), "1\n");
  expect_fsck_clean(super);
}

TEST_F(OverlayTest, FoldedSubmoduleWithNothingChangedUnderItAddsNothing) {
  write_file(sub / "file1.txt", "pending\n");
  Snapshot a = take("a");
  write_file(super / "top.txt", "top changed\n");
  Snapshot b = take("b");
  auto diff = overlay::diff_trees(repo, a.commit.str(), b.commit.str());
  ASSERT_TRUE(diff.ok()) << diff.error().message();
  EXPECT_EQ(change_paths(*diff), (std::vector<std::string>{"top.txt"}));
}

TEST_F(OverlayTest, MovedSubmoduleCommitGivesAGitlinkChangeAhead) {
  write_file(sub / "file1.txt", "pending\n");
  Snapshot a = take("a");
  git(sub, {"commit", "-q", "-am", "sub moves"});
  std::string moved = git(sub, {"rev-parse", "HEAD"});
  write_file(sub / "f.txt", "pending after move\n");
  Snapshot b = take("b");
  auto diff = overlay::diff_trees(repo, a.commit.str(), b.commit.str());
  ASSERT_TRUE(diff.ok()) << diff.error().message();
  ASSERT_EQ(change_paths(*diff), (std::vector<std::string>{"sub", "sub/f.txt"}));
  const RawChange& g = (*diff)[0].change;
  EXPECT_EQ(g.kind, ChangeKind::Modified);
  EXPECT_EQ(g.new_oid->str(), moved);
  EXPECT_EQ(g.old_mode, 0160000u);
  auto p = patch::overlay_patch(repo, a.commit.str(), b.commit.str(), (*diff)[0], 10);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->lines, 4u);
  EXPECT_FALSE(p->truncated);
  EXPECT_NE(p->text.find("+Subproject commit " + moved + "\n"), std::string::npos);
}

TEST_F(OverlayTest, NoSubmoduleWorkLeavesTheIndexUntouched) {
  auto priv = TempIndex::create(repo);
  ASSERT_TRUE(priv.ok());
  std::string before = read_file(priv->path);
  auto skipped = overlay::build(repo, priv->path, SnapshotOptions::defaults());
  ASSERT_TRUE(skipped.ok());
  EXPECT_TRUE(skipped->empty());
  EXPECT_EQ(read_file(priv->path), before);
}

TEST_F(OverlayTest, RestoreRefusesAFolderThatLeadsOutsideTheWorkTree) {
  write_file(super / "inside" / "x.txt", "x\n");
  Snapshot a = take("a");
  fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  fs::remove_all(super / "inside");
  fs::create_symlink(outside, super / "inside");
  for (const char* p : {"inside/x.txt", "../escape.txt", "/etc/passwd"}) {
    auto r = overlay::restore(repo, a.commit.str(), p);
    EXPECT_FALSE(r.ok()) << p;
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

// The folded folders above the changes, whether they are few (one listing
// per side) or too many for a command line (one lookup each): nested ones,
// one folded on one side only, names that git's patterns would read as
// magic or wildcards; never a marker that is a folder, a folder with nothing
// changed under it, or a folder above a folded one.
TEST_F(OverlayTest, FoldedFoldersAboveChangesFewOrMany) {
  for (int extra : {0, 600}) {
    SCOPED_TRACE(extra);
    fs::path w = init_repo(tmp.path() / fmt::format("folded-{}", extra));
    const std::vector<std::string> markers{"a/b/sub", "sp ace*[x]", ":odd", "unchanged"};
    for (const auto& f : markers) {
      write_file(w / f / ".corvane-submodule", "commit 0\n");
      write_file(w / f / "f.txt", "one\n");
    }
    write_file(w / "dir-marker" / ".corvane-submodule" / "q", "q\n");
    write_file(w / "dir-marker" / "f.txt", "one\n");
    write_file(w / "only-b" / "f.txt", "one\n");
    if (extra == 0) {
      // A line break in a name cannot stand on a lookup's input line.
      write_file(w / "line\nbreak" / ".corvane-submodule", "commit 0\n");
      write_file(w / "line\nbreak" / "f.txt", "one\n");
    }
    for (int i = 0; i < extra; ++i) write_file(w / "m" / fmt::format("{:03}", i) / "f.txt", "one\n");
    git(w, {"add", "-A"});
    std::string a = git(w, {"write-tree"});
    for (const auto& f : {"a/b/sub", "sp ace*[x]", ":odd", "dir-marker", "only-b"}) write_file(w / f / "f.txt", "two\n");
    if (extra == 0) write_file(w / "line\nbreak" / "f.txt", "two\n");
    write_file(w / "only-b" / ".corvane-submodule", "commit 0\n");
    for (int i = 0; i < extra; ++i) write_file(w / "m" / fmt::format("{:03}", i) / "f.txt", "two\n");
    git(w, {"add", "-A"});
    std::string b = git(w, {"write-tree"});
    Repo r = open_repo(w);
    auto raw = changes::diff_tree_raw(r, a, b);
    ASSERT_TRUE(raw.ok());
    std::set<std::string> want{"a/b/sub", "sp ace*[x]", ":odd", "only-b"};
    if (extra == 0) want.insert("line\nbreak");
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      auto found = overlay::folded_above_changes(r, from, to, *raw);
      ASSERT_TRUE(found.ok()) << found.error().message();
      EXPECT_EQ(*found, want);
    }
  }
}

// Past the paths of one listing the rest come from further listings: every
// one of 1,001 committed files is found, with its own blob, and names that
// the tree lacks or that are folders are left out.
TEST_F(OverlayTest, TreeBlobsInBatches) {
  fs::path many = init_repo(tmp.path() / "many");
  std::vector<std::string> paths;
  for (int i = 0; i < 1001; ++i) {
    paths.push_back(fmt::format("d/f{:04}.txt", i));
    write_file(many / paths.back(), fmt::format("{}\n", i));
  }
  git(many, {"add", "-A"});
  git(many, {"commit", "-q", "-m", "many"});
  std::string listed = git(many, {"ls-tree", "-r", "HEAD"});
  std::map<std::string, std::string> want;
  for (std::string_view rest = listed; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    want[std::string(line.substr(line.find('\t') + 1))] = std::string(line.substr(12, 40));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  ASSERT_EQ(want.size(), 1001u);
  paths.insert(paths.begin() + 600, "nope");
  paths.push_back("d");
  auto map = overlay::tree_blobs(open_repo(many), "HEAD", paths);
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 1001u);
  for (const auto& [path, id] : want) {
    ASSERT_TRUE(map->contains(path)) << path;
    EXPECT_EQ(map->at(path).first, 0100644u) << path;
    EXPECT_EQ(map->at(path).second.str(), id) << path;
  }
  EXPECT_FALSE(overlay::tree_blobs(repo, "no-such-tree", {"x"}).ok());
}

}  // namespace
}  // namespace cv::git
