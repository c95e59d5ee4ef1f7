#include "cv/git/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "cv/git/refs_corvane.h"
#include "cv/platform/process.h"
#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class SnapshotTest : public GitTest {};

SnapshotOptions small_limit() {
  SnapshotOptions o = SnapshotOptions::defaults();
  o.max_file_size = 100;
  o.submodules = false;
  return o;
}

TEST_F(SnapshotTest, RecordsTheWholeWorkTreeAndLeavesTheUsersIndexAlone) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "staged.txt", "one\n", "c1");
  commit_file(dir, "unstaged.txt", "one\n", "c2");
  commit_file(dir, "gone.txt", "x\n", "c3");
  commit_file(dir, ".env.tracked", "tracked secret is recorded\n", "c4");
  write_file(dir / "staged.txt", "two staged\n");
  git(dir, {"add", "staged.txt"});
  write_file(dir / "unstaged.txt", "two unstaged\n");
  fs::remove(dir / "gone.txt");
  write_file(dir / "new.txt", "untracked\n");
  write_file(dir / ".env", "SECRET=1\n");
  write_file(dir / "big.bin", std::string(101, 'b'));
  write_file(dir / "exact.bin", std::string(100, 'e'));
  write_file(dir / "odd [x]*.txt", "brackets\n");
  // Signing is asked for and would fail: the snapshot must not sign.
  git(dir, {"config", "commit.gpgsign", "true"});
  git(dir, {"config", "gpg.program", "false"});
  // A lock the user's git holds: nothing may try to take it.
  write_file(dir / ".git" / "index.lock", "held");
  std::string head = git(dir, {"rev-parse", "HEAD"});
  struct stat before = stat_of(dir / ".git" / "index");
  std::string index_before = index_bytes(dir);

  Repo repo = open_repo(dir);
  auto parent = Oid::parse(head);
  auto snap = snapshot::take(repo, small_limit(), *parent, "turn start");
  ASSERT_TRUE(snap.ok()) << snap.error().message();

  EXPECT_EQ(index_bytes(dir), index_before);
  struct stat after = stat_of(dir / ".git" / "index");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(dir / ".git" / "index.lock"), "held");
  EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);

  auto paths = tree_paths(dir, snap->commit.str());
  EXPECT_EQ(paths, (std::set<std::string>{".env.tracked", "exact.bin", "new.txt", "odd [x]*.txt",
                                          "staged.txt", "unstaged.txt"}));
  EXPECT_EQ(show_file(dir, snap->commit.str(), "staged.txt"), "two staged\n");
  EXPECT_EQ(show_file(dir, snap->commit.str(), "unstaged.txt"), "two unstaged\n");
  EXPECT_EQ(git(dir, {"rev-parse", snap->commit.str() + "^{tree}"}), snap->tree.str());

  std::vector<SkippedPath> want{{".env", {SkipReason::Ignored{}}},
                                {"big.bin", {SkipReason::TooLarge{101}}}};
  EXPECT_EQ(snap->skipped, want);

  std::string raw = git(dir, {"cat-file", "commit", snap->commit.str()});
  EXPECT_NE(raw.find("\nparent " + head + "\n"), std::string::npos);
  EXPECT_NE(raw.find("\nauthor Corvane <"), std::string::npos);
  EXPECT_NE(raw.find("\ncommitter Corvane <"), std::string::npos);
  EXPECT_EQ(raw.find("gpgsig"), std::string::npos);
  EXPECT_NE(raw.find("\n\nturn start"), std::string::npos);

  // Nothing of the snapshot's own is left but its cache.
  for (const auto& e : fs::directory_iterator(dir / ".git")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("corvane-", 0) != 0 || name == "corvane-snapshot-index") << name;
  }
  EXPECT_TRUE(fs::exists(dir / ".git" / "corvane-snapshot-index"));
  fs::remove(dir / ".git" / "index.lock");
  expect_fsck_clean(dir);
}

TEST_F(SnapshotTest, RepositoryWithoutCommitsOrIndex) {
  fs::path dir = init_repo(tmp / "r");
  write_file(dir / "a.txt", "a\n");
  Repo repo = open_repo(dir);
  auto snap = snapshot::take(repo, small_limit(), std::nullopt, "first");
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_FALSE(fs::exists(dir / ".git" / "index"));
  EXPECT_EQ(tree_paths(dir, snap->commit.str()), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(git(dir, {"rev-list", "--count", snap->commit.str()}), "1");
}

TEST_F(SnapshotTest, LargeSnapshotStartsFromTheCacheAndFollowsNewIgnoreRules) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "kept.log", "tracked, later ignored\n", "c1");
  write_file(dir / "u1.txt", "1\n");
  write_file(dir / "later-ignored.tmp", "x\n");
  SnapshotOptions o = small_limit();
  o.cache_threshold = 0;  // always start from the cache
  Repo repo = open_repo(dir);
  auto first = snapshot::take(repo, o, std::nullopt, "a");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(tree_paths(dir, first->commit.str()).count("later-ignored.tmp"));

  // A new rule ignores an untracked file the cache holds and a tracked file
  // the cache does not hold yet (it was removed from the cache, then comes
  // back into the real index).
  write_file(dir / ".gitignore", "*.tmp\n*.log\n");
  git(dir, {"rm", "-q", "--cached", "kept.log"});
  {
    auto mid = snapshot::take(repo, o, std::nullopt, "b");
    ASSERT_TRUE(mid.ok()) << mid.error().message();
    EXPECT_FALSE(tree_paths(dir, mid->commit.str()).count("kept.log"));
  }
  git(dir, {"add", "-f", "kept.log"});
  write_file(dir / "u2.txt", "2\n");
  auto second = snapshot::take(repo, o, std::nullopt, "c");
  ASSERT_TRUE(second.ok()) << second.error().message();
  auto paths = tree_paths(dir, second->commit.str());
  EXPECT_EQ(paths, (std::set<std::string>{".gitignore", "kept.log", "u1.txt", "u2.txt"}));
}

// The tree bare git makes of the work tree: a copy of the real index, "add -A"
// less the given paths, "write-tree" (which builds every tree it needs itself).
std::string bare_tree(const fs::path& dir, const std::vector<SkippedPath>& skipped) {
  fs::path index = dir / ".git" / "bare-index";
  fs::remove(index);
  if (fs::exists(dir / ".git" / "index")) fs::copy_file(dir / ".git" / "index", index);
  std::string in(".\0", 2);
  for (const auto& s : skipped) {
    in += ":(exclude,literal)" + s.path;
    in += '\0';
  }
  ::setenv("GIT_INDEX_FILE", index.c_str(), 1);
  git(dir, {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}, in);
  std::string tree = git(dir, {"write-tree"});
  ::unsetenv("GIT_INDEX_FILE");
  fs::remove(index);
  return tree;
}

// Each change, snapshotted from the previous snapshot's cache, gives the tree
// a snapshot from scratch gives: the cheap look at stat data leaves no change
// out, including those that keep a file's size.
TEST_F(SnapshotTest, SnapshotsFromTheCacheRecordWhatASnapshotFromScratchRecords) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "tracked.txt", "t0\n", "c1");
  for (int i = 0; i < 20; ++i) write_file(dir / ("d" + std::to_string(i % 3)) / ("u" + std::to_string(i) + ".txt"), "u\n");
  write_file(dir / "run.sh", "echo\n");
  fs::create_symlink("u0.txt", dir / "link");
  write_file(dir / "deep" / "a" / "kept.txt", "k\n");
  write_file(dir / "deep" / "a" / "b" / "c" / "gone.txt", "g\n");
  write_file(dir / "deep" / "a" / "b" / "c" / "other.txt", "o\n");
  // Enough cached entries for the cache to be read beside the untracked walk.
  for (int i = 0; i < 900; ++i) write_file(dir / "bulk" / ("b" + std::to_string(i) + ".txt"), "b\n");
  SnapshotOptions o = small_limit();
  o.cache_threshold = 0;
  Repo repo = open_repo(dir);
  const fs::path cache = dir / ".git" / "corvane-snapshot-index";
  std::set<fs::path> keep_time;  // files whose modification time stays as written
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  std::vector<Step> steps = {
      {"nothing changed", [] {}},
      {"same size", [&] { write_file(dir / "d1" / "u1.txt", "v\n"); }},
      {"new and removed files", [&] {
         write_file(dir / "d2" / "new.txt", "n\n");
         fs::remove(dir / "d0" / "u3.txt");
       }},
      {"executable bit", [&] {
         fs::permissions(dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"link target", [&] {
         fs::remove(dir / "link");
         fs::create_symlink("u1.txt", dir / "link");
       }},
      {"a changed file the rules now ignore", [&] {
         write_file(dir / "d0" / "u6.txt", "c6\n");
         write_file(dir / "d0" / ".gitignore", "u6.txt\n");
       }},
      {"the rules now ignore one more cached file", [&] {
         write_file(dir / "d0" / ".gitignore", "u6.txt\nu9.txt\n");
       }},
      {"tracked file edited and a file staged", [&] {
         write_file(dir / "tracked.txt", "t1\n");
         write_file(dir / "staged.txt", "s\n");
         git(dir, {"add", "staged.txt"});
       }},
      {"grown past the size limit", [&] { write_file(dir / "d2" / "u2.txt", std::string(200, 'x')); }},
      {"file turned folder", [&] {
         fs::remove(dir / "d1" / "u4.txt");
         write_file(dir / "d1" / "u4.txt" / "inner.txt", "i\n");
       }},
      {"a file replaced by a nested repository", [&] {
         fs::remove(dir / "d1" / "u10.txt");
         fs::path nested = init_repo(dir / "d1" / "u10.txt");
         commit_file(nested, "n.txt", "n\n", "n1");
       }},
      {"a nested repository appears", [&] {
         fs::path nested = init_repo(dir / "d0" / "nested");
         commit_file(nested, "n.txt", "n\n", "n1");
       }},
      {"a file of the nested repository changes", [&] { write_file(dir / "d0" / "nested" / "n.txt", "m\n"); }},
      // The steps below find every listed path again, as no nested repository is left.
      {"the nested repositories are removed", [&] {
         fs::remove_all(dir / "d0" / "nested");
         fs::remove_all(dir / "d1" / "u10.txt");
       }},
      {"files added, removed and changed in nested folders", [&] {
         write_file(dir / "deep" / "a" / "b" / "new.txt", "n\n");
         write_file(dir / "deep" / "a" / "kept.txt", "k2\n");
         fs::remove(dir / "deep" / "a" / "b" / "c" / "gone.txt");
       }},
      {"a .gitignore rule now ignores cached files", [&] { write_file(dir / "deep" / ".gitignore", "kept.txt\nc/\n"); }},
      {"the .gitignore rule is taken back", [&] { write_file(dir / "deep" / ".gitignore", "# none\n"); }},
      {"the repository's exclude file ignores a folder", [&] {
         write_file(dir / ".git" / "info" / "exclude", "d2/\n");
       }},
      {"the exclude file is emptied", [&] { write_file(dir / ".git" / "info" / "exclude", ""); }},
      {"a folder replaced by a file", [&] {
         fs::remove_all(dir / "deep" / "a" / "b");
         write_file(dir / "deep" / "a" / "b", "now a file\n");
       }},
      {"a link replaced by a folder", [&] {
         fs::remove(dir / "link");
         write_file(dir / "link" / "inside.txt", "i\n");
       }},
      {"a file changed within the cache's second, size kept", [&] {
         keep_time.insert(dir / "d1" / "u7.txt");
         write_file(dir / "d1" / "u7.txt", "w\n");
         ASSERT_TRUE(snapshot::take(repo, o, std::nullopt, "same second").ok());
         // Rewritten at once with the same size and, as on a file system of
         // coarse times, the same modification time.
         struct stat before = stat_of(dir / "d1" / "u7.txt");
         write_file(dir / "d1" / "u7.txt", "z\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, (dir / "d1" / "u7.txt").c_str(), times, AT_SYMLINK_NOFOLLOW);
       }},
      {"the cache deleted", [&] { fs::remove(cache); }},
      {"the cache is not an index", [&] { write_file(cache, "not an index at all"); }},
      {"the cache cut short", [&] {
         std::string bytes = read_file(cache);
         write_file(cache, bytes.substr(0, bytes.size() / 2));
       }},
      {"a byte of the cache's first entry changed, and a file beside it", [&] {
         std::string bytes = read_file(cache);
         bytes[12 + 40 + 5] ^= 1;  // bulk/b0.txt's object id, after the header and its stat data
         write_file(cache, bytes);
         write_file(dir / "bulk" / "b1.txt", "c\n");
       }},
  };
  // Files get old modification times, a new one per step for the files the
  // step wrote, so that none is racy and the stat data alone tells what changed.
  int step_no = 0;
  auto age = [&] {
    const time_t base = 1577836800;
    const struct timespec old[2] = {{base + step_no, 0}, {base + step_no, 0}};
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st;
      if (keep_time.count(it->path())) continue;
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_mtim.tv_sec > base + 1000)
        ::utimensat(AT_FDCWD, it->path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
  };
  age();
  {
    auto warm = snapshot::take(repo, o, std::nullopt, "warm");
    ASSERT_TRUE(warm.ok()) << warm.error().message();
  }
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ++step_no;
    step.change();
    age();
    auto cached = snapshot::take(repo, o, std::nullopt, "from the cache");
    ASSERT_TRUE(cached.ok()) << cached.error().message();
    fs::path kept = tmp / "kept-cache";
    fs::copy_file(cache, kept, fs::copy_options::overwrite_existing);
    fs::remove(cache);
    auto fresh = snapshot::take(repo, o, std::nullopt, "from scratch");
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_EQ(cached->tree.str(), fresh->tree.str()) << git(dir, {"diff-tree", "-r", cached->tree.str(), fresh->tree.str()});
    // The trees are the ones git itself builds for that content.
    std::string bare = bare_tree(dir, fresh->skipped);
    EXPECT_EQ(fresh->tree.str(), bare) << git(dir, {"diff-tree", "-r", fresh->tree.str(), bare});
    // The next step starts from the cache the cached snapshot left.
    fs::copy_file(kept, cache, fs::copy_options::overwrite_existing);
  }
}

TEST_F(SnapshotTest, SkipWorktreeAndAssumeUnchangedEntriesKeepTheCacheOut) {
  for (const char* flag : {"--skip-worktree", "--assume-unchanged"}) {
    SCOPED_TRACE(flag);
    fs::path dir = init_repo(tmp / (std::string("r") + flag));
    commit_file(dir, "a.txt", "a\n", "c1");
    SnapshotOptions o = small_limit();
    o.cache_threshold = 0;
    Repo repo = open_repo(dir);
    ASSERT_TRUE(snapshot::take(repo, o, std::nullopt, "a").ok());
    // A stale cache that still names a file long gone from everything.
    write_file(dir / "ghost.txt", "g\n");
    ASSERT_TRUE(snapshot::take(repo, o, std::nullopt, "b").ok());
    fs::remove(dir / "ghost.txt");
    git(dir, {"update-index", flag, "a.txt"});
    write_file(dir / "a.txt", "changed but flagged\n");
    write_file(dir / "fresh.txt", "f\n");
    auto snap = snapshot::take(repo, o, std::nullopt, "c");
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_EQ(tree_paths(dir, snap->commit.str()), (std::set<std::string>{"a.txt", "fresh.txt"}));
    EXPECT_EQ(show_file(dir, snap->commit.str(), "a.txt"), "a\n");
  }
}

struct IgnoreFileCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> ignored;
};

TEST_F(SnapshotTest, IgnoreFilesOfTheSystem) {
  std::vector<IgnoreFileCase> cases = {
      {"corvaneignore wins", {{".corvaneignore", "# comment\n  secret/**  \r\n\n"},
                              {".morrowfellignore", "*.txt\n"}}, {"secret/s.bin"}},
      {"legacy name", {{".morrowfellignore", "*.txt\n"}}, {"a.txt"}},
      {"comments only", {{".corvaneignore", "# nothing\n\n"}, {".morrowfellignore", "*.txt\n"}}, {}},
      {"character class", {{".corvaneignore", "**/*.l[o]g\n"}}, {"deep/er/app.log"}},
      {"no path can match", {{".corvaneignore", "**/*.pem\nnone/**\n"}}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = init_repo(tmp / ("r" + std::to_string(n++)));
    write_file(dir / "a.txt", "a\n");
    write_file(dir / "secret" / "s.bin", "s\n");
    write_file(dir / "deep" / "er" / "app.log", "l\n");
    for (const auto& [name, text] : c.files) write_file(dir / name, text);
    SnapshotOptions o;
    o.max_file_size = 1000;
    auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), o);
    ASSERT_TRUE(scan.ok()) << c.name;
    std::vector<std::string> got;
    for (const auto& s : scan->skipped) got.push_back(s.path);
    EXPECT_EQ(got, c.ignored) << c.name;
  }
}

// The scan weighs every untracked file git lists, in folders at any depth,
// and none inside a nested repository, which git lists as one entry.
TEST_F(SnapshotTest, ScanWeighsTheUntrackedFiles) {
  fs::path dir = init_repo(tmp / "weigh");
  write_file(dir / "tracked.txt", "t\n");
  git(dir, {"add", "tracked.txt"});
  write_file(dir / "a.txt", "abc");
  write_file(dir / "deep" / "er" / "b.txt", "bcdef");
  write_file(dir / "deep" / "big.bin", std::string(1001, 'b'));
  write_file(dir / "ignored" / "c.txt", std::string(5000, 'c'));
  write_file(dir / ".gitignore", "ignored/\n");
  fs::create_symlink("deep/big.bin", dir / "link");
  fs::path inner = init_repo(dir / "inner");
  write_file(inner / "huge.bin", std::string(9000, 'h'));
  SnapshotOptions o;
  o.max_file_size = 1000;
  auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), o);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  EXPECT_EQ(scan->skipped, (std::vector<SkippedPath>{{"deep/big.bin", {SkipReason::TooLarge{1001}}}}));
  const uint64_t link_size = std::string_view("deep/big.bin").size();
  const uint64_t ignore_size = std::string_view("ignored/\n").size();
  EXPECT_EQ(scan->total, 3u + 5u + link_size + ignore_size);
}

// git's listing of a large tree comes in several pieces, each worked on as
// it arrives: every path is weighed once, and the files a pattern ignores or
// the size limit leaves out are named whichever piece holds them.
TEST_F(SnapshotTest, ScanWeighsAListingThatComesInPieces) {
  fs::path dir = init_repo(tmp / "pieces");
  write_file(dir / ".corvaneignore", "**/*.skip\n");
  std::vector<SkippedPath> skipped;
  uint64_t total = std::string_view("**/*.skip\n").size();
  for (int i = 0; i < 12000; ++i) {
    // About 60 bytes a path: some 700 KiB of listing, a dozen pieces.
    std::string name = "folder-" + std::to_string(i / 300) + "/a-file-name-long-enough-to-fill-the-listing-" +
                       std::to_string(i) + (i % 997 == 0 ? ".skip" : ".txt");
    std::string body(i % 1499 == 0 ? 101 : i % 7, 'x');
    write_file(dir / name, body);
    if (i % 997 == 0)
      skipped.push_back({name, {SkipReason::Ignored{}}});
    else if (body.size() > 100)
      skipped.push_back({name, {SkipReason::TooLarge{body.size()}}});
    else
      total += body.size();
  }
  std::sort(skipped.begin(), skipped.end(), [](const SkippedPath& a, const SkippedPath& b) { return a.path < b.path; });
  SnapshotOptions o;
  o.max_file_size = 100;
  o.excludes = {};
  auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), o);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  EXPECT_EQ(scan->skipped, skipped);
  EXPECT_EQ(scan->total, total);
}

// A listing git fails to give fails the scan with git's own words.
TEST_F(SnapshotTest, ScanTellsWhyGitCouldNotList) {
  fs::path dir = init_repo(tmp / "broken");
  write_file(dir / "a.txt", "a\n");
  write_file(dir / ".git" / "index", "not an index\n");
  auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), SnapshotOptions{});
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().message().find("index file smaller than expected"), std::string::npos)
      << scan.error().message();
}

// A git first on PATH that plays the untracked listing from a file in two
// parts, the first `cut` bytes and, after a pause, the rest, so that the
// scan's reads end where a test says; runs "between" before the rest when
// there is one (a failure midway). Every other command goes to the real git.
class SplitListingTest : public SnapshotTest {
 protected:
  void SetUp() override {
    SnapshotTest::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    real_ = cv::platform::find_program("git", saved_path_);
    ASSERT_FALSE(real_.empty());
    const std::string t = tmp.path().string();
    write_file(tmp / "bin" / "git",
               "#!/bin/sh\n"
               "case \"$*\" in *'ls-files --others --exclude-standard -z')\n"
               "  head -c \"$(cat '" + t + "/cut')\" '" + t + "/listing'\n"
               "  sleep 0.05\n"
               "  if [ -e '" + t + "/between' ]; then . '" + t + "/between'; fi\n"
               "  tail -c +\"$(( $(cat '" + t + "/cut') + 1 ))\" '" + t + "/listing'\n"
               "  exit 0;;\n"
               "esac\n"
               "exec '" + real_ + "' \"$@\"\n");
    fs::permissions(tmp / "bin" / "git", fs::perms::owner_all);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The scan with the listing played in two parts cut after `cut` bytes.
  GitResult<UntrackedScan> split_scan(const fs::path& dir, const std::string& listing, size_t cut,
                                      const SnapshotOptions& o) {
    write_file(tmp / "listing", listing);
    write_file(tmp / "cut", std::to_string(cut));
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
    auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), o);
    ::setenv("PATH", saved_path_.c_str(), 1);
    return scan;
  }

  static size_t open_fds() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }
  // The processes this one started and has not reaped.
  static std::string children() {
    std::string all;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) all += read_file(task.path() / "children");
    return all;
  }

  std::string saved_path_, real_;
};

// Wherever a read of the listing ends, in a path's first byte, its last, on
// its NUL or inside a character of two or three bytes or an invalid one, the
// scan weighs and names what it does when git's listing comes at once.
TEST_F(SplitListingTest, AReadEndingAnywhereInAPathChangesNothing) {
  fs::path dir = init_repo(tmp / "cuts");
  uint64_t fillers = 0;
  // 1022 entries of 64 bytes: 65408 bytes, then "a" and its padding before them.
  for (int i = 0; i < 1022; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%05d-", i);
    std::string body(i % 5, 'f');
    write_file(dir / "b" / (name + std::string(55, 'x')), body);
    fillers += body.size();
  }
  const std::string big = "c/1-\xc3\xa9\xe2\x82\xac.big", odd = "c/2-\xff\xfe.txt", skip = "c/3-\xc3\xa9.skip";
  write_file(dir / big, std::string(101, 'b'));
  write_file(dir / odd, "");  // its name is not UTF-8: weighed as nothing either way
  write_file(dir / skip, "s");
  write_file(dir / "d.txt", "dd");
  SnapshotOptions o;
  o.max_file_size = 100;
  o.excludes = {"**/*.skip"};
  const std::vector<SkippedPath> want{{big, {SkipReason::TooLarge{101}}}, {skip, {SkipReason::Ignored{}}}};
  const size_t fds = open_fds();
  fs::path first = dir / "a";
  write_file(first, "aaa");
  const size_t span = big.size() + odd.size() + skip.size() + 3;
  for (size_t in_first = 0; in_first <= span; ++in_first) {
    // "a" and its padding take 128 - in_first bytes: the first 65536 bytes
    // end `in_first` bytes into the c/ entries.
    fs::path now = dir / ("a" + std::string(126 - in_first, 'p'));
    fs::rename(first, now);
    first = now;
    const std::string listing = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
    ASSERT_EQ(listing.find(big), 65536 - in_first);
    auto whole = snapshot::untracked_and_ignore_files(open_repo(dir), o);
    auto split = split_scan(dir, listing, 65536, o);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    ASSERT_TRUE(split.ok()) << split.error().message();
    EXPECT_EQ(split->skipped, want) << in_first;
    EXPECT_EQ(split->total, fillers + 3 + 2) << in_first;
    EXPECT_EQ(whole->skipped, want);
    EXPECT_EQ(whole->total, split->total);
  }
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(children(), "");
}

// git failing or killed once part of its listing is out fails the scan, and
// the snapshot, rather than weigh a short listing; no git process or pipe of
// it is left behind. A pause midway is no failure.
TEST_F(SplitListingTest, GitEndingBadlyMidwayFailsTheScan) {
  fs::path dir = init_repo(tmp / "midway");
  for (int i = 0; i < 3000; ++i) write_file(dir / "f" / ("file-number-" + std::to_string(i) + ".txt"), "x");
  commit_file(dir, "kept.txt", "kept\n", "first");
  const std::string listing = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
  ASSERT_GT(listing.size(), 65536u);
  struct Case {
    const char* end;
    const char* says;  // in the error; null: the scan succeeds
  } cases[] = {
      {"echo 'fatal: the walk broke off' >&2; exit 128", "the walk broke off"},
      {"kill -9 $$", "ended by a signal"},
      {"exec >&-; sleep 0.2; exit 1", "exit status 1"},
      {"sleep 0.1", nullptr},
  };
  // A snapshot cache of many more entries than the index: the next snapshots
  // make its copy beside the scan.
  SnapshotOptions from_cache = small_limit();
  from_cache.cache_threshold = 100;
  ASSERT_TRUE(snapshot::take(open_repo(dir), from_cache, std::nullopt, "cache").ok());
  ASSERT_GT(fs::file_size(dir / ".git" / "corvane-snapshot-index"), fs::file_size(dir / ".git" / "index") + 65536);
  const size_t fds = open_fds();
  for (const auto& c : cases) {
    write_file(tmp / "between", c.end);
    auto scan = split_scan(dir, listing, 70000, small_limit());
    if (!c.says) {
      ASSERT_TRUE(scan.ok()) << c.end << ": " << scan.error().message();
      EXPECT_EQ(scan->total, 3000u) << c.end;
    } else {
      ASSERT_FALSE(scan.ok()) << c.end << " weighed " << scan->total;
      EXPECT_NE(scan.error().message().find(c.says), std::string::npos) << scan.error().message();
    }
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
    auto snap = snapshot::take(open_repo(dir), small_limit(), std::nullopt, "midway");
    auto cached = snapshot::take(open_repo(dir), from_cache, std::nullopt, "midway");
    ::setenv("PATH", saved_path_.c_str(), 1);
    EXPECT_EQ(snap.ok(), !c.says) << c.end;
    EXPECT_EQ(cached.ok(), !c.says) << c.end;
    EXPECT_EQ(open_fds(), fds) << c.end;
    EXPECT_EQ(children(), "") << c.end;
  }
  for (const auto& e : fs::directory_iterator(dir / ".git"))
    EXPECT_EQ(e.path().filename().string().rfind("corvane-index-", 0), std::string::npos) << e.path();
  EXPECT_EQ(git(dir, {"status", "--porcelain", "--", "kept.txt"}), "");
}

// Files that go or grow past the limit while git prints the rest of its
// listing: the snapshot records what is there once git is done.
TEST_F(SplitListingTest, FilesChangingWhileGitPrintsAreRecordedAsTheyEnd) {
  fs::path dir = init_repo(tmp / "changing");
  for (int i = 0; i < 3000; ++i) write_file(dir / "f" / ("file-number-" + std::to_string(i) + ".txt"), "x");
  commit_file(dir, "kept.txt", "kept\n", "first");
  const std::string listing = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
  const size_t cut = listing.find("f/file-number-998.txt");
  ASSERT_GT(cut, 0u);
  write_file(tmp / "between", "rm '" + (dir / "f" / "file-number-999.txt").string() + "'\n" +
                                  "head -c 200 /dev/zero >> '" + (dir / "f" / "file-number-998.txt").string() + "'\n");
  write_file(tmp / "listing", listing);
  write_file(tmp / "cut", std::to_string(cut));
  ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
  auto snap = snapshot::take(open_repo(dir), small_limit(), std::nullopt, "changing");
  ::setenv("PATH", saved_path_.c_str(), 1);
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_EQ(snap->skipped, (std::vector<SkippedPath>{{"f/file-number-998.txt", {SkipReason::TooLarge{201}}}}));
  const auto paths = tree_paths(dir, snap->tree.str());
  EXPECT_EQ(paths.size(), 2999u);
  EXPECT_FALSE(paths.count("f/file-number-999.txt"));
  EXPECT_FALSE(paths.count("f/file-number-998.txt"));
  EXPECT_TRUE(paths.count("kept.txt"));
}

// Thousands of files in one folder, folders forty deep, and names that sort
// around "/" (a folder's files come before and after its subfolder's in
// git's order): each file is weighed once, by its own size.
TEST_F(SnapshotTest, ScanWeighsCrowdedAndDeepFolders) {
  fs::path dir = init_repo(tmp / "crowded");
  uint64_t total = 0;
  std::vector<SkippedPath> skipped;
  auto put = [&](const std::string& name, size_t size) {
    write_file(dir / name, std::string(size, 'x'));
    if (size > 100)
      skipped.push_back({name, {SkipReason::TooLarge{size}}});
    else
      total += size;
  };
  for (int i = 0; i < 6000; ++i) put("many/f" + std::to_string(i), i % 1000 == 0 ? 150 : i % 7);
  std::string deep;
  for (int d = 0; d < 40; ++d) {
    deep += "d" + std::to_string(d) + "/";
    put(deep + "b.txt", 1 + d % 5);
    put(deep + "b0", d == 39 ? 120 : 2);
  }
  for (const char* n : {"s/b.txt", "s/b/c", "s/b/c.txt", "s/b0", "s/b-", "s/b/d/e"}) put(n, std::strlen(n));
  std::sort(skipped.begin(), skipped.end(), [](const SkippedPath& a, const SkippedPath& b) { return a.path < b.path; });
  SnapshotOptions o;
  o.max_file_size = 100;
  for (int run = 0; run < 3; ++run) {
    auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), o);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    EXPECT_EQ(scan->skipped, skipped);
    EXPECT_EQ(scan->total, total);
  }
}

// A snapshot of a listing of many pieces whose names are not all UTF-8, or
// hold characters of several bytes, or name a nested repository: the same
// tree as "git add -A" makes, with the cache or without it.
TEST_F(SplitListingTest, ASnapshotOfOddNamesInManyPiecesIsWhatAddMakes) {
  fs::path dir = init_repo(tmp / "odd");
  commit_file(dir, "kept.txt", "kept\n", "first");
  for (int i = 0; i < 4500; ++i)
    write_file(dir / ("f" + std::to_string(i % 9)) / ("a-long-enough-name-\xc3\xa9\xe2\x82\xac-" + std::to_string(i)),
               std::to_string(i));
  for (const char* n : {"f3/\xff\xfe-odd", "f3/\xc3-cut", "f5/\xe2\x82-cut", "\xf0\x9f\x98\x80.txt"}) write_file(dir / n, n);
  fs::path inner = init_repo(dir / "f4" / "inner");
  commit_file(inner, "i.txt", "i\n", "inner");
  SnapshotOptions o;
  o.max_file_size = 1 << 20;
  o.cache_threshold = 1000;
  o.submodules = false;
  const std::string listing = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
  ASSERT_GT(listing.size(), 2 * 65536u);
  for (int run = 0; run < 2; ++run) {
    if (run == 1) write_file(dir / "f1" / "added-since", "new");
    const std::string now = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
    write_file(tmp / "listing", now);
    write_file(tmp / "cut", std::to_string(65536 + 7 * run));
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
    auto snap = snapshot::take(open_repo(dir), o, std::nullopt, "odd");
    ::setenv("PATH", saved_path_.c_str(), 1);
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_TRUE(snap->skipped.empty());
    fs::copy_file(dir / ".git" / "index", tmp / "index-before", fs::copy_options::overwrite_existing);
    git(dir, {"add", "-A"});
    EXPECT_EQ(snap->tree.str(), git(dir, {"write-tree"})) << run;
    fs::copy_file(tmp / "index-before", dir / ".git" / "index", fs::copy_options::overwrite_existing);
  }
}

// A name that is not UTF-8 reads as one that is, and a file of that name is
// there too: both are recorded, as "git add -A" records them.
TEST_F(SnapshotTest, ANameThatIsNotUtf8BesideTheNameItReadsAsIsRecorded) {
  fs::path dir = init_repo(tmp / "twins");
  commit_file(dir, "kept.txt", "kept\n", "first");
  write_file(dir / "\xff.txt", "raw");
  write_file(dir / "\xef\xbf\xbd.txt", "valid");
  auto snap = snapshot::take(open_repo(dir), small_limit(), std::nullopt, "twins");
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_EQ(tree_paths(dir, snap->tree.str()),
            (std::set<std::string>{"kept.txt", "\xef\xbf\xbd.txt", "\xff.txt"}));
}

// Files that a pattern or the size limit leaves out stay out whatever the
// bytes of their names; they are named as read.
TEST_F(SnapshotTest, FilesLeftOutStayOutWhenTheirNamesAreNotUtf8) {
  fs::path dir = init_repo(tmp / "left-out");
  commit_file(dir, "kept.txt", "kept\n", "first");
  write_file(dir / "secret-\xff.pem", "KEY");
  write_file(dir / "d" / "big-\xfe.bin", std::string(200, 'b'));
  write_file(dir / "d" / "small-\xfe.txt", "s");
  auto snap = snapshot::take(open_repo(dir), small_limit(), std::nullopt, "left out");
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_EQ(tree_paths(dir, snap->tree.str()), (std::set<std::string>{"d/small-\xfe.txt", "kept.txt"}));
  EXPECT_EQ(snap->skipped, (std::vector<SkippedPath>{{"d/big-\xef\xbf\xbd.bin", {SkipReason::TooLarge{200}}},
                                                     {"secret-\xef\xbf\xbd.pem", {SkipReason::Ignored{}}}}));
  auto scan = snapshot::untracked_and_ignore_files(open_repo(dir), small_limit());
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  EXPECT_EQ(scan->skipped, snap->skipped);
  EXPECT_EQ(scan->total, 1u);
}

// A listed path longer than a piece, which no file has, and an empty listing.
TEST_F(SplitListingTest, APathLongerThanAPieceAndAnEmptyListing) {
  fs::path dir = init_repo(tmp / "long");
  write_file(dir / "a.txt", "aaaa");
  write_file(dir / "z.big", std::string(200, 'z'));
  const std::string listing = git_raw(dir, {"ls-files", "--others", "--exclude-standard", "-z"}).out;
  const std::string longer = "m/" + std::string(100000, 'm') + ".skip";
  std::string with_long = listing;
  with_long.insert(listing.find("z.big"), longer + '\0');
  SnapshotOptions o;
  o.max_file_size = 100;
  o.excludes = {"**/*.skip"};
  const size_t fds = open_fds();
  for (size_t cut : {size_t(1), size_t(70000), with_long.size()}) {
    auto scan = split_scan(dir, with_long, cut, o);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    EXPECT_EQ(scan->total, 4u) << cut;
    EXPECT_EQ(scan->skipped, (std::vector<SkippedPath>{{"z.big", {SkipReason::TooLarge{200}}}})) << cut;
  }
  auto none = split_scan(dir, "", 0, o);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none->total, 0u);
  EXPECT_TRUE(none->skipped.empty());
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(children(), "");
}

TEST_F(SnapshotTest, CopyFileKeepsTheModificationTime) {
  write_file(tmp / "a", "bytes");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 123456789}};
  ::utimensat(AT_FDCWD, (tmp / "a").c_str(), times, 0);
  EXPECT_FALSE(snapshot::copy_file(tmp / "a", tmp / "b"));
  EXPECT_EQ(read_file(tmp / "b"), "bytes");
  EXPECT_EQ(stat_of(tmp / "b").st_mtim.tv_sec, 1000000);
  EXPECT_EQ(stat_of(tmp / "b").st_mtim.tv_nsec, 123456789);
  EXPECT_TRUE(snapshot::copy_file(tmp / "missing", tmp / "c"));
}

TEST_F(SnapshotTest, NewRepositoryWithAFirstCommit) {
  fs::path dir = tmp / "deep" / "new";
  write_file(dir / "main.c", "int main;\n");
  write_file(dir / ".env", "KEY=1\n");
  write_file(dir / "huge.bin", std::string(200, 'h'));
  write_file(dir / ".git-hooks-not", "");
  // A signing demand that would fail, and a hook that would fail.
  auto made = snapshot::init_repository(dir, "first commit", "Ann  Lee", small_limit());
  ASSERT_TRUE(made.ok()) << made.error().message();
  std::vector<SkippedPath> want{{".env", {SkipReason::Ignored{}}},
                                {"huge.bin", {SkipReason::TooLarge{200}}}};
  EXPECT_EQ(made->second, want);
  EXPECT_EQ(git(dir, {"branch", "--show-current"}), "main");
  EXPECT_EQ(tree_paths(dir, "HEAD"), (std::set<std::string>{".git-hooks-not", "main.c"}));
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%an <%ae>|%s"}),
            "Test Author <author@example.org>|first commit");
  EXPECT_EQ(git(dir, {"status", "--porcelain", "--", ".env"}), "?? .env");

  // Without any e-mail configured: the placeholder identity, one "." per
  // whitespace character; signing asked for and a failing hook in place.
  fs::path hooks = tmp / "failing-hooks";
  write_file(hooks / "pre-commit", "#!/bin/sh\nexit 1\n");
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  fs::path empty_cfg = tmp / "empty-gitconfig";
  write_file(empty_cfg, "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = false\n[core]\n\thooksPath = " +
                            hooks.string() + "\n");
  std::string old = ::getenv("GIT_CONFIG_GLOBAL");
  ::setenv("GIT_CONFIG_GLOBAL", empty_cfg.c_str(), 1);
  fs::path dir2 = tmp / "other";
  write_file(dir2 / "x.txt", "x\n");
  auto made2 = snapshot::init_repository(dir2, "hello", "Ann  Lee", small_limit());
  std::string who = git(dir2, {"log", "-1", "--format=%an <%ae>|%cn <%ce>"});
  // The hook is in force: a plain commit there stops on it.
  GitRun plain = git_raw(dir2, {"-c", "commit.gpgsign=false", "-c", "user.name=P", "-c", "user.email=p@example.org",
                                "commit", "-q", "--allow-empty", "-m", "plain"});
  ::setenv("GIT_CONFIG_GLOBAL", old.c_str(), 1);
  ASSERT_TRUE(made2.ok()) << made2.error().message();
  EXPECT_EQ(who, "Ann  Lee <Ann..Lee@users.corvane.invalid>|Ann  Lee <Ann..Lee@users.corvane.invalid>");
  EXPECT_NE(plain.code, 0) << "the failing hook did not run";
}

TEST_F(SnapshotTest, EmptyFolderGetsAnEmptyFirstCommit) {
  auto made = snapshot::init_repository(tmp / "empty", "start", "Someone", small_limit());
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(tree_paths(tmp / "empty", "HEAD").empty());
}

}  // namespace
}  // namespace cv::git

namespace cv::git {
namespace {

using namespace cv::git::testing;

// Past a thousand untracked files the snapshot lets git walk the tree
// instead of naming them; both ways record the same.
TEST_F(SnapshotTest, ManyUntrackedFilesAreAllRecorded) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "kept.txt", "k\n", "c1");
  commit_file(dir, "removed.txt", "r\n", "c2");
  fs::remove(dir / "removed.txt");
  for (int i = 0; i < 1001; ++i) write_file(dir / "many" / ("f" + std::to_string(i)), "x");
  write_file(dir / "many" / ".env", "s");
  auto snap = snapshot::take(open_repo(dir), small_limit(), std::nullopt, "many");
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  auto paths = tree_paths(dir, snap->commit.str());
  EXPECT_EQ(paths.size(), 1002u);
  EXPECT_TRUE(paths.count("kept.txt"));
  EXPECT_FALSE(paths.count("removed.txt"));
  EXPECT_FALSE(paths.count("many/.env"));
}

// A linked worktree has an index of its own, in its own git folder: the
// snapshot starts from that one and keeps its cache beside it.
TEST_F(SnapshotTest, LinkedWorktreeUsesItsOwnIndex) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, ".gitignore", "*.log\n", "c1");
  fs::path linked = tmp / "linked";
  git(dir, {"worktree", "add", "-q", "-b", "side", linked.string()});
  // Tracked in the linked worktree's index only: recorded although ignored.
  write_file(linked / "kept.log", "k\n");
  git(linked, {"add", "-f", "kept.log"});
  write_file(linked / "other.log", "o\n");
  write_file(linked / "new.txt", "n\n");
  auto snap = snapshot::take(open_repo(linked), small_limit(), std::nullopt, "linked");
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_EQ(tree_paths(dir, snap->commit.str()), (std::set<std::string>{".gitignore", "kept.log", "new.txt"}));
  std::string own = git(linked, {"rev-parse", "--path-format=absolute", "--git-dir"});
  EXPECT_TRUE(fs::exists(fs::path(own) / "corvane-snapshot-index"));
  EXPECT_FALSE(fs::exists(dir / ".git" / "corvane-snapshot-index"));
}

}  // namespace
}  // namespace cv::git
