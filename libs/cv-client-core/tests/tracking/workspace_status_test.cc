// The checkout status over real repositories: a clean checkout, each kind of
// file change, a detached and an unborn HEAD, an upstream that diverged by a
// remote change or by a local rewrite, a merge stopped on a conflict,
// submodules with their drift, their own files and the filters of the
// enclosing ignore rules and of what the user's streams made, and a folder
// that is no checkout.
#include "cv/core/tracking/workspace_status.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"

namespace cv::core::git {
namespace {

using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::git_raw;
using cv::git::testing::write_file;
namespace fs = std::filesystem;

class StatusView : public cv::git::testing::GitTest {
 protected:
  WorkspaceStatus view(const fs::path& folder, const made::PathSet* made = nullptr) {
    auto s = status_view(folder.string(), made);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(s).value() : WorkspaceStatus{};
  }
  const FileEntry* find(const std::vector<FileEntry>& files, std::string_view path) {
    for (const auto& f : files)
      if (f.path == path) return &f;
    return nullptr;
  }
  std::vector<std::string> paths(const std::vector<FileEntry>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  }
};

TEST_F(StatusView, CleanCheckoutListsNothingAndKeepsItsStash) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 2);
  write_file(repo / "f.txt", "changed\n");
  git(repo, {"stash", "push", "-q", "-m", "set aside"});
  fs::create_directories(repo / "deep" / "er");

  WorkspaceStatus s = view(repo / "deep" / "er");
  EXPECT_EQ(s.workspace, fs::canonical(repo).string());
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.head, git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(s.upstream, std::nullopt);
  EXPECT_EQ(s.ahead + s.behind, 0u);
  EXPECT_TRUE(s.files.empty());
  EXPECT_TRUE(s.conflicts.empty());
  EXPECT_FALSE(s.operation_info);
  EXPECT_FALSE(s.remote);
  EXPECT_EQ(s.fetched_ms, std::nullopt);
  // Without a remote its local main is where work lands.
  EXPECT_EQ(s.target, "main");
  EXPECT_EQ(s.target_ahead + s.target_behind, 0u);
  ASSERT_EQ(s.branches.size(), 1u);
  EXPECT_EQ(s.branches[0], (cv::git::BranchRef{"main", true, false, std::nullopt}));
  ASSERT_EQ(s.stashes.size(), 1u);
  EXPECT_EQ(s.stashes[0].message, "set aside");
  EXPECT_EQ(s.stashes[0].branch, "main");
  EXPECT_FALSE(s.rewritten_here);
}

TEST_F(StatusView, EachKindOfChangeHasItsLetters) {
  fs::path repo = cv::git::testing::init_repo(tmp / "r");
  write_file(repo / ".gitignore", "*.log\n");
  for (const char* name : {"a.txt", "gone.txt", "kept.txt"}) write_file(repo / name, "one\ntwo\n");
  write_file(repo / "moved.txt", "a text long enough\nto be seen as renamed\nby git\n");
  write_file(repo / "trace.log", "log\n");
  git(repo, {"add", "-A"});
  git(repo, {"add", "-f", "trace.log"});
  git(repo, {"commit", "-q", "-m", "files"});

  write_file(repo / "a.txt", "one\ntwo\nthree\n");      // changed in the work tree
  write_file(repo / "new.txt", "new\n");
  git(repo, {"add", "new.txt"});                        // added to the index
  git(repo, {"mv", "moved.txt", "renamed.txt"});        // renamed
  fs::remove(repo / "gone.txt");                        // deleted
  write_file(repo / "loose.txt", "x\n");                // untracked
  write_file(repo / "fresh" / "x.txt", "x\n");          // an untracked folder
  git(repo, {"rm", "-q", "--cached", "kept.txt"});      // untracked, still on disk
  git(repo, {"rm", "-q", "--cached", "trace.log"});     // the same, and ignored

  WorkspaceStatus s = view(repo);
  // path: origPath, staged, unstaged, untracking
  using Row = std::tuple<std::optional<std::string>, char, char, bool>;
  std::map<std::string, Row> want = {
      {"a.txt", {std::nullopt, '.', 'M', false}},
      {"new.txt", {std::nullopt, 'A', '.', false}},
      {"renamed.txt", {"moved.txt", 'R', '.', false}},
      {"gone.txt", {std::nullopt, '.', 'D', false}},
      {"loose.txt", {std::nullopt, '.', '?', false}},
      {"fresh/", {std::nullopt, '.', '?', false}},
      {"kept.txt", {std::nullopt, 'D', '?', false}},
      {"trace.log", {std::nullopt, 'D', '.', true}},
  };
  std::map<std::string, Row> got;
  for (const auto& f : s.files) {
    EXPECT_TRUE(got.emplace(f.path, Row{f.orig_path, f.staged, f.unstaged, f.untracking}).second)
        << f.path << " is listed twice";
    EXPECT_FALSE(f.submodule);
    EXPECT_TRUE(f.children.empty());
    EXPECT_FALSE(f.sync);
  }
  EXPECT_EQ(got, want);
  const FileEntry* a = find(s.files, "a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->additions, 1u);
  EXPECT_EQ(a->deletions, 0u);
  // A file git does not track yet counts its lines, and a new folder those
  // of its files.
  EXPECT_EQ(find(s.files, "loose.txt")->additions, 1u);
  EXPECT_EQ(find(s.files, "loose.txt")->deletions, 0u);
  EXPECT_EQ(find(s.files, "fresh/")->additions, 1u);
}

TEST_F(StatusView, NewFilesCountTheirLinesAndBinaryFilesSaySo) {
  fs::path repo = cv::git::testing::init_repo(tmp / "r");
  commit_file(repo, "bin.dat", std::string("\x01\x02\0\x03", 4), "binary");
  write_file(repo / "bin.dat", std::string("\x01\0\x05", 3));        // a changed binary file
  write_file(repo / "docs" / "notes.md", "one\ntwo\nno last break"); // new, in a folder with a tracked file
  commit_file(repo, "docs/old.md", "old\n", "docs");
  write_file(repo / "docs" / "logo.png", std::string("\x89PNG\0\0", 6));
  write_file(repo / "empty.txt", "");

  WorkspaceStatus s = view(repo);
  // path: additions, deletions, binary
  using Row = std::tuple<std::optional<uint32_t>, std::optional<uint32_t>, bool>;
  std::map<std::string, Row> got;
  for (const auto& f : s.files) got.emplace(f.path, Row{f.additions, f.deletions, f.binary});
  std::map<std::string, Row> want = {
      {"bin.dat", {std::nullopt, std::nullopt, true}},
      {"docs/notes.md", {3u, 0u, false}},
      {"docs/logo.png", {std::nullopt, std::nullopt, true}},
      {"empty.txt", {0u, 0u, false}},
  };
  EXPECT_EQ(got, want);
}

// Status names a new folder as one entry; a commit of it adds every file
// git keeps in it, nested folders too and ignored ones not: the count says so.
TEST_F(StatusView, ANewFolderCountsTheFilesACommitOfItAdds) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 1);
  write_file(repo / ".gitignore", "*.log\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore logs"});
  for (int i = 0; i < 300; ++i) write_file(repo / "gen" / ("f" + std::to_string(i) + ".txt"), "x\n");
  for (int i = 0; i < 40; ++i) write_file(repo / "gen" / "deep" / "er" / ("g" + std::to_string(i) + ".txt"), "y\n");
  write_file(repo / "gen" / "build.log", "ignored\n");
  write_file(repo / "gen" / "deep" / "trace.log", "ignored\n");
  write_file(repo / "assets" / "one.png", "p\n");
  write_file(repo / "only-logs" / "a.log", "ignored\n");  // git lists nothing of it
  write_file(repo / "loose.txt", "x\n");
  write_file(repo / "f.txt", "changed\n");

  WorkspaceStatus s = view(repo);
  std::map<std::string, std::optional<uint32_t>> got;
  for (const auto& f : s.files) got.emplace(f.path, f.new_files);
  std::map<std::string, std::optional<uint32_t>> want = {
      {"gen/", 340u}, {"assets/", 1u}, {"loose.txt", std::nullopt}, {"f.txt", std::nullopt}};
  EXPECT_EQ(got, want);
  // What git itself would add of the folder.
  std::string added = git(repo, {"add", "--dry-run", "gen/"});
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n') + 1, 340);
}

// A new folder adds the lines of every file in it, as its commit will; one
// whose files are not all read, or that holds a repository of its own (which
// a commit adds as a link to its commit, no lines), has its lines unknown,
// never a smaller number.
TEST_F(StatusView, ANewFolderCountsTheLinesACommitOfItAdds) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 1);
  write_file(repo / ".gitignore", "*.log\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore logs"});
  write_file(repo / "src" / "a.txt", "1\n2\n");
  write_file(repo / "src" / "deep" / "b.txt", "3\nno last break");
  write_file(repo / "src" / "deep" / "logo.png", std::string("\x89PNG\0\0", 6));
  write_file(repo / "src" / "skip.log", "ignored\nlines\n");
  write_file(repo / "big" / "small.txt", "x\n");
  write_file(repo / "big" / "huge.txt", std::string(8 * 1024 * 1024 + 1, '\n'));
  cv::git::testing::linear_repo(repo / "outer" / "nested", 1);
  write_file(repo / "outer" / "note.txt", "n\n");
  cv::git::testing::linear_repo(repo / "own", 2);
  cv::git::testing::init_repo(repo / "empty");

  WorkspaceStatus s = view(repo);
  // path: files, additions, deletions, a repository of its own, one with no commit
  using Row = std::tuple<std::optional<uint32_t>, std::optional<uint32_t>, std::optional<uint32_t>, bool, bool>;
  std::map<std::string, Row> got;
  for (const auto& f : s.files)
    got.emplace(f.path, Row{f.new_files, f.additions, f.deletions, f.own_repository, f.own_repository_no_commit});
  std::map<std::string, Row> want = {
      {"src/", {3u, 4u, 0u, false, false}},
      {"big/", {2u, std::nullopt, std::nullopt, false, false}},
      {"outer/", {2u, std::nullopt, std::nullopt, false, false}},
      {"own/", {1u, std::nullopt, std::nullopt, true, false}},
      {"empty/", {1u, std::nullopt, std::nullopt, true, true}},
  };
  EXPECT_EQ(got, want);
}

// A new folder too large to count (more files, or more bytes, than a read
// may take) is passed over unread: reading part of it spent what the read
// allows on lines it then dropped, every time the status was read, and left
// the new files after it uncounted. A link, never read, spends nothing
// either, however big what it points at.
TEST_F(StatusView, ANewFolderTooLargeToCountLeavesTheOthersCounted) {
  auto many = [](int files, size_t bytes_each) {
    return [=](const fs::path& repo) {
      for (int i = 0; i < files; ++i)
        write_file(repo / "gen" / ("f" + std::to_string(i) + ".txt"), std::string(bytes_each, '\n'));
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<uint32_t> gen_files;
  };
  std::vector<Case> cases = {
      {"many files", many(5001, 2), 5001u},
      {"many bytes", many(17, 1024 * 1024), 17u},
      {"a link to a big file",
       [&](const fs::path& repo) {
         write_file(tmp / "outside.txt", std::string(16 * 1024 * 1024, '\n'));
         fs::create_symlink(tmp / "outside.txt", repo / "gen.txt");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = cv::git::testing::linear_repo(tmp / c.name, 1);
    c.make(repo);
    write_file(repo / "notes.txt", "1\n2\n");
    write_file(repo / "src" / "a.txt", "x\n");
    WorkspaceStatus s = view(repo);
    const FileEntry* gen = find(s.files, c.gen_files ? "gen/" : "gen.txt");
    ASSERT_TRUE(gen);
    EXPECT_EQ(gen->new_files, c.gen_files);
    EXPECT_EQ(gen->additions, std::nullopt);
    ASSERT_TRUE(find(s.files, "notes.txt") && find(s.files, "src/"));
    EXPECT_EQ(find(s.files, "notes.txt")->additions, 2u);
    EXPECT_EQ(find(s.files, "src/")->additions, 1u);
  }
}

// Thousands of new folders (a generated tree, say) are counted in one
// listing too: naming each to git overran its command line, and every count
// fell back to one file.
TEST_F(StatusView, ThousandsOfNewFoldersKeepTheirCounts) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 1);
  write_file(repo / ".gitignore", "*.log\n");
  write_file(repo / "kept" / "a.txt", "a\n");
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "kept"});
  const std::string stem(240, 'n');
  constexpr int kFolders = 8000;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = repo / (stem + std::to_string(i));
    write_file(folder / "a", "");
    write_file(folder / "b", "");
  }
  write_file(repo / "deep" / "x" / "y" / "z.txt", "z\n");
  write_file(repo / "deep" / "skip.log", "ignored\n");
  write_file(repo / "kept" / "loose.txt", "l\n");  // listed by status itself

  WorkspaceStatus s = view(repo);
  ASSERT_EQ(s.files.size(), kFolders + 2u);
  std::map<std::string, std::optional<uint32_t>> got;
  for (const auto& f : s.files) got.emplace(f.path, f.new_files);
  EXPECT_EQ(got.at(stem + "0/"), 2u);
  EXPECT_EQ(got.at(stem + std::to_string(kFolders - 1) + "/"), 2u);
  EXPECT_EQ(got.at("deep/"), 1u);
  EXPECT_EQ(got.at("kept/loose.txt"), std::nullopt);
  EXPECT_EQ(std::count_if(s.files.begin(), s.files.end(), [](const FileEntry& f) { return f.new_files == 2u; }), kFolders);
}

// After a bare start the bisect has marked nothing; then a bad commit, and
// once a good one is marked it puts HEAD on a commit to test, named here.
TEST_F(StatusView, ABisectTellsItsMarksAndTheCommitItTests) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 8);
  using Marks = cv::git::BisectMarks;
  EXPECT_EQ(view(repo).bisect_marks, (Marks{false, 0}));
  git(repo, {"bisect", "start"});
  WorkspaceStatus started = view(repo);
  EXPECT_TRUE(started.bisecting);
  EXPECT_EQ(started.bisect_marks, (Marks{false, 0}));
  EXPECT_EQ(started.bisect_commit, std::nullopt);
  git(repo, {"bisect", "bad"});
  WorkspaceStatus bad = view(repo);
  EXPECT_EQ(bad.bisect_marks, (Marks{true, 0}));
  EXPECT_FALSE(bad.bisect_testing);
  EXPECT_EQ(bad.bisect_commit, std::nullopt);
  git(repo, {"bisect", "good", "HEAD~7"});
  WorkspaceStatus testing = view(repo);
  EXPECT_EQ(testing.bisect_marks, (Marks{true, 1}));
  ASSERT_TRUE(testing.bisect_testing);
  ASSERT_TRUE(testing.bisect_commit);
  EXPECT_EQ(testing.bisect_commit->sha, git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(testing.bisect_commit->subject, git(repo, {"log", "-1", "--format=%s"}));
  EXPECT_EQ(testing.branch, std::nullopt);
  EXPECT_GT(testing.target_behind, 0u) << "main is ahead of the tested commit";
  git(repo, {"bisect", "reset"});

  // Started with its own words, the marks carry them (git takes no other
  // then), and its find is told in them too.
  git(repo, {"bisect", "start", "--term-old=fine", "--term-new=broken"});
  git(repo, {"bisect", "fine", "HEAD~7"});
  EXPECT_EQ(view(repo).bisect_marks, (Marks{false, 1, "broken", "fine"}));
  git(repo, {"bisect", "broken"});
  EXPECT_EQ(view(repo).bisect_marks, (Marks{true, 1, "broken", "fine"}));
  for (int step = 0; step < 4 && !view(repo).bisect_found; ++step) git(repo, {"bisect", "broken"});
  EXPECT_EQ(view(repo).bisect_found, git(repo, {"rev-parse", "refs/bisect/broken"}));
}

TEST_F(StatusView, DetachedAndUnbornHeads) {
  fs::path repo = cv::git::testing::linear_repo(tmp / "r", 2);
  git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
  WorkspaceStatus detached = view(repo);
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.head, git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(detached.target, "main");
  EXPECT_FALSE(detached.rewritten_here);

  fs::path empty = cv::git::testing::init_repo(tmp / "e");
  write_file(empty / "first.txt", "x\n");
  WorkspaceStatus unborn = view(empty);
  EXPECT_EQ(unborn.branch, "main");
  EXPECT_EQ(unborn.head, std::nullopt);
  EXPECT_EQ(unborn.target, std::nullopt);
  EXPECT_EQ(unborn.target_ahead + unborn.target_behind, 0u);
  ASSERT_EQ(paths(unborn.files), std::vector<std::string>{"first.txt"});
  EXPECT_TRUE(unborn.branches.empty());
}

class Upstream : public StatusView {
 protected:
  // A bare origin seeded with one commit, and a clone of it.
  fs::path clone(const std::string& name) {
    if (!fs::exists(origin_)) {
      cv::git::testing::linear_repo(tmp / "seed", 1);
      git(tmp.path(), {"clone", "-q", "--bare", (tmp / "seed").string(), origin_.string()});
    }
    git(tmp.path(), {"clone", "-q", origin_.string(), name});
    return tmp / name;
  }
  void commits(const fs::path& repo, const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) commit_file(repo, tag + std::to_string(i) + ".txt", "x\n", tag);
  }
  fs::path origin_ = tmp / "origin.git";
};

TEST_F(Upstream, DivergenceByARemoteChange) {
  fs::path work = clone("work");
  fs::path other = clone("other");
  commits(other, "theirs", 3);
  git(other, {"push", "-q"});
  commits(work, "mine", 2);
  git(work, {"fetch", "-q"});

  WorkspaceStatus s = view(work);
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 2u);
  EXPECT_EQ(s.behind, 3u);
  EXPECT_FALSE(s.rewritten_here);
  EXPECT_EQ(s.target, "origin/main");
  EXPECT_EQ(s.target_ahead, 2u);
  EXPECT_EQ(s.target_behind, 3u);
  ASSERT_TRUE(s.remote);
  EXPECT_EQ(s.remote->name, "origin");
  EXPECT_EQ(s.remote->url, origin_.string());
  EXPECT_TRUE(s.fetched_ms && *s.fetched_ms > 0);
  bool remote_branch = false;
  for (const auto& b : s.branches) {
    if (b.name == "main") {
      EXPECT_EQ(b.upstream, "origin/main");
    }
    if (b.name == "origin/main") remote_branch = b.remote && !b.current;
  }
  EXPECT_TRUE(remote_branch);
}

TEST_F(Upstream, DivergenceByALocalRewrite) {
  fs::path work = clone("work");
  commits(work, "pushed", 3);
  git(work, {"push", "-q"});
  git(work, {"reset", "-q", "--hard", "HEAD~3"});
  commits(work, "again", 2);
  git(work, {"fetch", "-q"});
  // Pushed, then rewritten here: the two sides diverged.
  WorkspaceStatus s = view(work);
  EXPECT_EQ(s.ahead, 2u);
  EXPECT_EQ(s.behind, 3u);
  EXPECT_TRUE(s.rewritten_here);
}

// Behind only: commits dropped here after they were pushed are rewritten
// here; commits someone else pushed are to pull.
TEST_F(Upstream, BehindByCommitsDroppedHereOrPushedElsewhere) {
  fs::path work = clone("work");
  commits(work, "pushed", 2);
  git(work, {"push", "-q"});
  git(work, {"reset", "-q", "--hard", "HEAD~1"});
  WorkspaceStatus dropped = view(work);
  EXPECT_EQ(dropped.ahead, 0u);
  EXPECT_EQ(dropped.behind, 1u);
  EXPECT_TRUE(dropped.rewritten_here);

  fs::path other = clone("other");
  git(work, {"reset", "-q", "--hard", "origin/main"});
  commits(other, "theirs", 1);
  git(other, {"push", "-q"});
  git(work, {"fetch", "-q"});
  WorkspaceStatus behind = view(work);
  EXPECT_EQ(behind.ahead, 0u);
  EXPECT_EQ(behind.behind, 1u);
  EXPECT_FALSE(behind.rewritten_here);

  // Taking back a pull, or a rebase that only fast-forwarded, leaves the
  // teammate's commit theirs: still to pull, not to force over.
  for (std::vector<std::string> took : {std::vector<std::string>{"pull", "-q", "--ff-only"},
                                        std::vector<std::string>{"rebase", "-q", "origin/main"}}) {
    git(work, took);
    git(work, {"reset", "-q", "--keep", "HEAD~1"});
    WorkspaceStatus undone = view(work);
    EXPECT_EQ(undone.behind, 1u) << took[0];
    EXPECT_FALSE(undone.rewritten_here) << took[0];
  }
}

// Pushed without an upstream (git push origin <branch>, no -u): the counts
// read against that branch, as Push sends it there; rewritten after the
// push, it reads rewritten here. A branch of that name nowhere reads not
// pushed, and names nothing to pull from.
TEST_F(Upstream, PushedWithoutAnUpstreamReadsAgainstItsOwnName) {
  fs::path work = clone("work");
  git(work, {"switch", "-q", "-c", "five"});
  commits(work, "five", 2);
  git(work, {"push", "-q", "origin", "five"});
  WorkspaceStatus s = view(work);
  EXPECT_EQ(s.upstream, "origin/five");
  EXPECT_EQ(s.ahead + s.behind, 0u);
  EXPECT_EQ(s.pulls_from, std::nullopt);

  git(work, {"commit", "-q", "--amend", "-m", "five again"});
  WorkspaceStatus amended = view(work);
  EXPECT_EQ(amended.upstream, "origin/five");
  EXPECT_EQ(amended.ahead, 1u);
  EXPECT_EQ(amended.behind, 1u);
  EXPECT_TRUE(amended.rewritten_here);

  git(work, {"switch", "-q", "-c", "six"});
  WorkspaceStatus never = view(work);
  EXPECT_EQ(never.upstream, std::nullopt);
  EXPECT_EQ(never.ahead + never.behind, 0u);

  // A teammate's branch that shares the name, fetched but never pushed to
  // from here, is not this one's: nothing there to replace.
  fs::path mate = clone("mate");
  git(mate, {"switch", "-q", "-c", "fix"});
  commits(mate, "theirs", 1);
  git(mate, {"push", "-q", "origin", "fix"});
  git(work, {"fetch", "-q", "origin"});
  git(work, {"switch", "-q", "--no-track", "-c", "fix", "origin/main"});
  commits(work, "mine", 1);
  WorkspaceStatus stranger = view(work);
  EXPECT_EQ(stranger.upstream, std::nullopt);
  EXPECT_EQ(stranger.ahead + stranger.behind, 0u);
}

// Pushed to a fork, the counts read against the fork's branch; a pull still
// takes from the branch's own upstream, which the status names with what the
// branch lacks of it. Where both are one branch, there is nothing to name.
TEST_F(Upstream, APullFromElsewhereThanThePushIsNamed) {
  fs::path work = clone("work");
  fs::path other = clone("other");
  fs::path fork = tmp / "fork.git";
  git(tmp.path(), {"init", "-q", "--bare", fork.string()});
  git(work, {"remote", "add", "fork", fork.string()});
  git(work, {"switch", "-q", "-c", "feature", "--track", "origin/main"});
  git(work, {"config", "branch.feature.pushRemote", "fork"});
  commits(work, "mine", 1);
  git(work, {"push", "-q", "fork", "feature"});
  commits(other, "theirs", 2);
  git(other, {"push", "-q"});
  git(work, {"fetch", "-q", "origin"});

  WorkspaceStatus s = view(work);
  EXPECT_EQ(s.upstream, "fork/feature");
  EXPECT_EQ(s.ahead + s.behind, 0u);
  EXPECT_EQ(s.pulls_from, "origin/main");
  EXPECT_EQ(s.pull_behind, 2u);

  git(work, {"switch", "-q", "main"});
  WorkspaceStatus plain = view(work);
  EXPECT_EQ(plain.upstream, "origin/main");
  EXPECT_EQ(plain.pulls_from, std::nullopt);
  EXPECT_EQ(plain.pull_behind, 0u);
}

TEST_F(StatusView, StoppedMergeShowsItsOperationAndConflicts) {
  fs::path repo = cv::git::testing::stopped_merge_repo(tmp / "r");
  WorkspaceStatus s = view(repo);
  ASSERT_TRUE(s.operation_info);
  EXPECT_EQ(s.operation_info->kind, "merge");
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0], (cv::git::ConflictFile{"conflict.txt", "UU", 1, false}));
  const FileEntry* f = find(s.files, "conflict.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(std::string({f->staged, f->unstaged}), "UU");
}

TEST_F(StatusView, AFolderOutsideEveryCheckoutIsTheOpenError) {
  fs::create_directories(tmp / "plain");
  auto s = status_view((tmp / "plain").string(), nullptr);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("git rev-parse ")) << s.error().message();
  EXPECT_NE(s.error().message().find("not a git repository"), std::string::npos) << s.error().message();
}

class Submodules : public StatusView {
 protected:
  void SetUp() override {
    StatusView::SetUp();
    super_ = cv::git::testing::submodule_repo(tmp.path());
    sub_ = super_ / "sub";
    recorded_ = git(sub_, {"rev-parse", "HEAD"});
  }
  FileEntry sub_entry(const WorkspaceStatus& s) {
    const FileEntry* f = find(s.files, "sub");
    EXPECT_TRUE(f) << "no entry for the submodule";
    return f ? *f : FileEntry{};
  }
  fs::path super_, sub_;
  std::string recorded_;
};

TEST_F(Submodules, ANewCommitShowsItsBranchAndDrift) {
  git(sub_, {"switch", "-q", "-c", "topic"});
  commit_file(sub_, "more.txt", "x\n", "more");
  WorkspaceStatus s = view(super_);
  FileEntry f = sub_entry(s);
  EXPECT_EQ(f.submodule, std::vector<std::string>{"commit"});
  EXPECT_TRUE(f.children.empty());
  EXPECT_EQ(f.branch, "topic");
  EXPECT_EQ(f.sync, (StatusItem{"ahead", recorded_, git(sub_, {"rev-parse", "HEAD"})}));

  // Checked out before the recorded commit: behind.
  git(super_, {"add", "sub"});
  git(super_, {"commit", "-q", "-m", "record"});
  std::string now_recorded = git(sub_, {"rev-parse", "HEAD"});
  git(sub_, {"checkout", "-q", "--detach", "HEAD~1"});
  FileEntry back = sub_entry(view(super_));
  EXPECT_EQ(back.branch, std::nullopt);
  EXPECT_EQ(back.sync, (StatusItem{"behind", now_recorded, recorded_}));
}

TEST_F(Submodules, AnEmptySubmoduleFolderIsNotTakenForTheCheckout) {
  git(super_, {"submodule", "deinit", "-q", "-f", "sub"});
  std::string elsewhere = git(super_, {"rev-parse", "HEAD"});
  git(super_, {"update-index", "--cacheinfo", "160000," + elsewhere + ",sub"});
  FileEntry f = sub_entry(view(super_));
  EXPECT_EQ(f.staged, 'M');
  EXPECT_EQ(f.submodule, std::vector<std::string>{});
  EXPECT_EQ(f.branch, std::nullopt);
  EXPECT_TRUE(f.children.empty());
  EXPECT_FALSE(f.sync);
}

TEST_F(Submodules, ItsOwnChangesAreItsChildren) {
  write_file(sub_ / "f.txt", "changed\n");
  write_file(sub_ / "u.txt", "new\n");
  WorkspaceStatus s = view(super_);
  FileEntry f = sub_entry(s);
  EXPECT_EQ(f.submodule, (std::vector<std::string>{"modified", "untracked"}));
  EXPECT_EQ(paths(f.children), (std::vector<std::string>{"f.txt", "u.txt"}));
  EXPECT_EQ(f.branch, "main");
  EXPECT_FALSE(f.sync);
}

TEST_F(Submodules, UntrackedFilesTheCheckoutIgnoresAreLeftOut) {
  commit_file(super_, ".gitignore", "*.tmp\n", "ignore");
  write_file(sub_ / "scratch.tmp", "x\n");
  EXPECT_EQ(find(view(super_).files, "sub"), nullptr);

  write_file(sub_ / "kept.txt", "x\n");
  FileEntry f = sub_entry(view(super_));
  EXPECT_EQ(paths(f.children), std::vector<std::string>{"kept.txt"});
}

TEST_F(Submodules, OnlyWhatTheStreamsMadeIsShownInside) {
  write_file(sub_ / "f.txt", "changed\n");
  write_file(sub_ / "dir" / "a.txt", "a\n");
  write_file(sub_ / "dir" / "b.txt", "b\n");

  FileEntry all = sub_entry(view(super_));
  EXPECT_EQ(paths(all.children), (std::vector<std::string>{"f.txt", "dir/"}));

  made::PathSet made{"sub/dir/a.txt", "top.txt"};
  FileEntry some = sub_entry(view(super_, &made));
  EXPECT_EQ(paths(some.children), std::vector<std::string>{"dir/a.txt"});
  EXPECT_EQ(some.submodule, (std::vector<std::string>{"modified", "untracked"}));

  made::PathSet both{"sub/dir/a.txt", "sub/dir/b.txt"};
  EXPECT_EQ(paths(sub_entry(view(super_, &both)).children), std::vector<std::string>{"dir/"});

  made::PathSet nothing;
  FileEntry none = sub_entry(view(super_, &nothing));
  EXPECT_TRUE(none.children.empty());
  EXPECT_EQ(none.submodule, std::vector<std::string>{"modified"});

  // Only untracked files, none made: the submodule is left out.
  git(sub_, {"checkout", "-q", "--", "f.txt"});
  EXPECT_EQ(find(view(super_, &nothing).files, "sub"), nullptr);
}

// super/sub/inner: the filters of a nested listing use the paths from each
// enclosing repository, and a nested submodule stays while a file made
// inside it is to be shown.
TEST_F(StatusView, NestedSubmodulesFilterByEveryEnclosingRepository) {
  fs::path inner = cv::git::testing::linear_repo(tmp / "inner", 1);
  fs::path mid = cv::git::testing::linear_repo(tmp / "mid", 1);
  git(mid, {"submodule", "add", "-q", inner.string(), "inner"});
  git(mid, {"commit", "-q", "-m", "inner"});
  fs::path super = cv::git::testing::init_repo(tmp / "super");
  commit_file(super, ".gitignore", "*.tmp\n", "ignore");
  git(super, {"submodule", "add", "-q", mid.string(), "sub"});
  git(super, {"submodule", "update", "-q", "--init", "--recursive"});
  git(super, {"commit", "-q", "-m", "sub"});
  write_file(super / "sub" / "inner" / "a.txt", "a\n");
  write_file(super / "sub" / "inner" / "skip.tmp", "ignored by the top\n");

  auto sub_of = [&](const WorkspaceStatus& s) {
    const FileEntry* f = find(s.files, "sub");
    return f ? std::optional<FileEntry>(*f) : std::nullopt;
  };
  const made::PathSet made_a{"sub/inner/a.txt"};
  for (const made::PathSet* given : std::vector<const made::PathSet*>{nullptr, &made_a}) {
    auto sub = sub_of(view(super, given));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->submodule, std::vector<std::string>{"untracked"});
    ASSERT_EQ(paths(sub->children), std::vector<std::string>{"inner"});
    const FileEntry& in = sub->children[0];
    EXPECT_EQ(in.submodule, std::vector<std::string>{"untracked"});
    EXPECT_EQ(paths(in.children), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(in.branch, std::nullopt);  // checked out detached
    EXPECT_FALSE(in.sync);               // drift is told at the top level only
  }
  made::PathSet other{"sub/inner/b.txt"};
  EXPECT_FALSE(sub_of(view(super, &other)));
}

TEST_F(Submodules, TheEngineSaysWhatTheUsersStreamsMade) {
  write_file(sub_ / "f.txt", "changed\n");
  write_file(sub_ / "mine.txt", "a\n");
  testing::TempDir dir;
  auto store = store::Store::open(store::Connection::open(dir.file("corvane.sqlite3")).value());
  ASSERT_TRUE(store) << store.error().text();
  auto engine = Engine::open(std::move(store).value(), "me");
  ASSERT_TRUE(engine) << engine.error().text();
  std::string top = fs::canonical(super_).string();
  auto stream = engine->insert_stream("work", top + "/", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(stream) << stream.error().text();
  model::FileChange change;
  change.path = "sub/mine.txt";
  change.op = "A";
  change.source = "agent";
  ASSERT_TRUE(engine->seal(stream->id, change, testing::new_txn(), 2000));

  platform::NamedMutex lock("engine lock");
  auto s = workspace_status(*engine, lock, super_.string());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->workspace, top);
  EXPECT_EQ(paths(sub_entry(*s).children), std::vector<std::string>{"mine.txt"});
}

}  // namespace
}  // namespace cv::core::git
