/*
 * Checks how git's output is turned into status data, first on handwritten bytes and then on real
 * repositories. The parser tests feed single records, among them broken ones, to the static
 * readers and expect bad input to be skipped or to yield no value. The GitTest cases then ask a
 * Repo for status, line counts, untracked files, conflicts, fetch times and the state digest while
 * git changes the repository from outside. The digest tests compare strings for equality only: it
 * has to change when the state does and hold still when nothing happens.
 */
#include "cv/git/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/git/checkout_counts.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(StatusRecords, Headers) {
  // The placeholders "(initial)" and "(detached)" become absent values, not strings. A missing
  // behind count leaves zero, unreadable counts leave both at zero, and unknown headers are
  // ignored.
  struct Case {
    std::vector<std::string> headers;
    std::optional<std::string> head, oid;
    uint32_t ahead, behind;
  } cases[] = {
      {{"branch.oid (initial)", "branch.head main"}, "main", std::nullopt, 0, 0},
      {{"branch.oid abc", "branch.head (detached)"}, std::nullopt, "abc", 0, 0},
      {{"branch.ab +3 -1"}, std::nullopt, std::nullopt, 3, 1},
      {{"branch.ab +3"}, std::nullopt, std::nullopt, 3, 0},
      {{"branch.ab x y"}, std::nullopt, std::nullopt, 0, 0},
      {{"stash 2", "branch.other v"}, std::nullopt, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    GitStatus s;
    // One header per call, all into the same status, so the values build up and a header does not
    // reset what an earlier one set.
    for (const auto& h : c.headers) ops::parse_status_headers(s, h);
    EXPECT_EQ(s.head, c.head);
    EXPECT_EQ(s.oid, c.oid);
    EXPECT_EQ(s.ahead, c.ahead);
    EXPECT_EQ(s.behind, c.behind);
  }
  GitStatus s;
  ops::parse_status_headers(s, "branch.upstream origin/main");
  EXPECT_EQ(s.upstream, "origin/main");
}

TEST(StatusRecords, EntriesOfEachKind) {
  // Records end in NUL, so the inputs carry the s suffix; as plain literals they would be cut at
  // the first NUL when turned into a string.
  auto parse = [](std::string bytes) { return ops::parse_status(bytes).entries; };
  auto untracked = parse("? dir/a b.txt\0"s);
  ASSERT_EQ(untracked.size(), 1u);
  // An untracked file has no index side: its first column is '.' and its second '?'. The blank in
  // the name belongs to the path.
  EXPECT_EQ(untracked[0], (StatusEntry{"dir/a b.txt", std::nullopt, std::nullopt, '.', '?', false}));

  // Eight fields stand before the path in a record of type 1. The path is whatever follows them,
  // so its blanks must not split it further.
  auto ordinary = parse("1 .M N... 100644 100644 100644 aaa bbb my file.txt\0"s);
  ASSERT_EQ(ordinary.size(), 1u);
  EXPECT_EQ(ordinary[0], (StatusEntry{"my file.txt", std::nullopt, std::nullopt, '.', 'M', false}));

  // The old name of a rename is a record of its own after the new one. The empty record in between
  // is skipped and old.txt still becomes the original path.
  auto renamed = parse("2 R. N... 100644 100644 100644 aaa bbb R100 new.txt\0\0old.txt\0"s);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].orig_path, "old.txt");
  EXPECT_EQ(renamed[0].path, "new.txt");
  // When the input ends before the old name, the entry is kept without one.
  auto last = parse("2 R. N... 100644 100644 100644 aaa bbb R100 new.txt\0"s);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_FALSE(last[0].orig_path);

  // Type u has more fields before the path than type 1: four modes and three ids, one for each
  // stage.
  auto unmerged = parse("u UU N... 100644 100644 100644 100644 a b c both.txt\0"s);
  ASSERT_EQ(unmerged.size(), 1u);
  EXPECT_TRUE(unmerged[0].unmerged);
  EXPECT_EQ(unmerged[0].path, "both.txt");

  // Ignored files yield no entry.
  EXPECT_TRUE(parse("! ignored.txt\0"s).empty());
  // Starts with 1 but is not a record of type 1: the type has to be a whole field.
  EXPECT_TRUE(parse("12 xx\0"s).empty());
  // Invalid bytes become U+FFFD.
  EXPECT_EQ(parse("? a\xFF.txt\0"s)[0].path, "a\xEF\xBF\xBD.txt");
}

TEST(StatusRecords, SubmoduleStates) {
  using W = std::vector<std::string>;
  // The text starts after the record type, so the second field is the submodule state. An S comes
  // first, then C, M and U in fixed places, with a dot for each that does not apply.
  EXPECT_EQ(ops::parse_submodule_state(".M SC.. 1 2")->words(), W{"commit"});
  EXPECT_EQ(ops::parse_submodule_state(".M S.MU 1 2")->words(), (W{"modified", "untracked"}));
  // A submodule with nothing to report still yields a value, with no words in it. That differs
  // from the N below, which says the entry is no submodule and yields no value.
  EXPECT_EQ(ops::parse_submodule_state(".M S... 1 2")->words(), W{});
  EXPECT_FALSE(ops::parse_submodule_state(".M N... 1 2"));
  EXPECT_FALSE(ops::parse_submodule_state(".M"));
}

TEST(Readers, ListingsOfTheOperations) {
  // The carriage return goes with the line end, an empty line in the middle is kept, and the final
  // newline adds no empty line after "b".
  EXPECT_THAT(Repo::collect_lines("a\r\n\nb\n"), ElementsAre("a", "", "b"));
  EXPECT_THAT(Repo::collect_lines(""), ElementsAre());
  // Here an empty piece between two NULs is dropped, unlike an empty line above.
  EXPECT_THAT(Repo::collect_untracked("a\0\0b c\0"s), ElementsAre("a", "b c"));
  EXPECT_THAT(Repo::collect_untracked("x\xFF\0"s), ElementsAre("x\xEF\xBF\xBD"));
  // Git prints the patch id first and the commit second; the result is turned round to lead with
  // the commit. A line without a blank is dropped.
  EXPECT_THAT(Repo::collect_patch_ids("p1 c1\nnoblank\np2 c2\n"),
              ElementsAre(std::pair{"c1"s, "p1"s}, std::pair{"c2"s, "p2"s}));
  // An octal escape takes at most three digits, so \0003 is a NUL followed by the digit 3. The
  // count "x1" is no number and the last line has no NUL, so both lines are dropped.
  EXPECT_THAT(Repo::parse_grep_counts("a b.txt\0003\nbad\0x1\nnonul\n"s),
              ElementsAre(std::pair{"a b.txt"s, uint64_t{3}}));
  // The first line is the tree id, the conflicted names follow, and an empty line ends them; the
  // messages after it must not be taken for names.
  EXPECT_THAT(Repo::parse_merge_conflicts("tree\na.txt\nb.txt\n\nmessages\n"),
              ElementsAre("a.txt", "b.txt"));
  EXPECT_THAT(Repo::parse_merge_conflicts("tree\n"), ElementsAre());
  // A name ending in a slash covers what lies under that folder, but neither a file called src nor
  // srcx.
  EXPECT_THAT(Repo::parse_stash_names("src/a.txt\nsrc/sub/b.txt\nsrc\nsrcx\n", {"src/"}),
              ElementsAre("src/a.txt", "src/sub/b.txt"));
  // Without the slash only the exact name matches, so src/a.txt is left out.
  EXPECT_THAT(Repo::parse_stash_names("src/a.txt\nsrc\n", {"src"}), ElementsAre("src"));
}

TEST(Readers, StashListLines) {
  // "On branch:" carries a message the user gave, while "WIP on" is git's own wording, whose
  // commit subject is not kept as a message. A detached HEAD gives no branch. Text that fits
  // neither form is kept whole as the message.
  struct Case {
    std::string subject;
    std::optional<std::string> branch;
    std::string message;
  } cases[] = {
      {"On main: fix tests", "main", "fix tests"},
      {"WIP on main: abc1234 subject", "main", ""},
      {"WIP on (no branch): abc1234 subject", std::nullopt, ""},
      {"On main without colon", std::nullopt, "On main without colon"},
      {"custom", std::nullopt, "custom"},
  };
  for (const auto& c : cases) {
    // The literal is split because a hex escape takes every hex digit that follows: \x1f12 would
    // be read as one character.
    auto e = Repo::parse_stash_list("sha\x1f" "12\x1f" + c.subject);
    ASSERT_TRUE(e) << c.subject;
    EXPECT_EQ(e->sha, "sha");
    // Git gives the time in seconds, so 12 becomes 12000 milliseconds.
    EXPECT_EQ(e->time_ms, 12000u);
    EXPECT_EQ(e->branch, c.branch) << c.subject;
    EXPECT_EQ(e->message, c.message) << c.subject;
  }
  // A time that is not a number, or a line that lacks its subject, yields no entry.
  EXPECT_FALSE(Repo::parse_stash_list("sha\x1fnot\x1fOn main: x"));
  EXPECT_FALSE(Repo::parse_stash_list("sha\x1f" "12"));
}

TEST_F(GitTest, StatusOfUnbornDetachedAndNonAsciiTrees) {
  auto unborn = testing::init_repo(tmp / "unborn");
  testing::write_file(unborn / "new.txt", "x\n");
  Repo u{unborn};
  auto st = u.status();
  ASSERT_TRUE(st) << st.error().message();
  // Before the first commit the branch already has a name but there is no commit id.
  EXPECT_FALSE(st->oid);
  EXPECT_EQ(st->head, "main");
  // With no HEAD to compare against the count succeeds and is empty, and the untracked file is not
  // in it.
  EXPECT_TRUE(u.numstat_vs_head().value().empty());
  EXPECT_EQ(u.state_digest().value().size(), 16u);

  auto path = testing::non_ascii_repo(tmp / "r");
  testing::UntouchedIndex guard(path);
  Repo repo{path};
  std::string head = testing::git(path, {"rev-parse", "HEAD"});
  // Detaching at the same commit changes only what HEAD names, so the id must stay while the
  // branch name goes.
  testing::git(path, {"switch", "-q", "--detach", "HEAD"});
  st = repo.status();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->head);
  EXPECT_EQ(st->oid, head);
  ASSERT_EQ(st->entries.size(), 1u);
  // The name comes back as its real bytes, not in the quoted form with octal escapes that git
  // prints by default.
  EXPECT_EQ(st->entries[0].path, testing::kNonAsciiName);
  EXPECT_EQ(st->entries[0].y, 'M');
  auto counts = repo.numstat_vs_head();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at(testing::kNonAsciiName), (std::pair<uint32_t, uint32_t>{1, 0}));
}

TEST_F(GitTest, RenamesWidenTheChosenPathsAndCountUnderTheNewName) {
  auto path = testing::init_repo(tmp / "r");
  // The NUL byte is what makes git treat the file as binary.
  testing::commit_file(path, "bin.dat", "\x01\x02\0\x03"s, "binary");
  testing::commit_file(path, "a.txt", "some text that stays the same\nover several lines\n", "a");
  testing::git(path, {"mv", "a.txt", "b.txt"});
  testing::write_file(path / "bin.dat", "\x01\0\x05"s);
  Repo repo{path};
  testing::UntouchedIndex guard(path);
  // The old name is added after the chosen one, since taking only b.txt would leave the removal of
  // a.txt behind.
  EXPECT_THAT(repo.with_rename_sources({"b.txt"}).value(), ElementsAre("b.txt", "a.txt"));
  // An old name that was chosen already is not added a second time.
  EXPECT_THAT(repo.with_rename_sources({"b.txt", "a.txt"}).value(), ElementsAre("b.txt", "a.txt"));
  // It works in one direction only: choosing the old name does not bring in the new one.
  EXPECT_THAT(repo.with_rename_sources({"a.txt"}).value(), ElementsAre("a.txt"));
  std::unordered_set<std::string> binary;
  // The set passed in is filled with the files that have no line counts, so a binary file is told
  // apart from one without changes.
  auto counts = repo.numstat_vs_head(&binary);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->count("bin.dat"), 0u);  // git prints "-" for it
  EXPECT_EQ(binary, (std::unordered_set<std::string>{"bin.dat"}));
  // The content did not change in the move, so the rename counts as 0 and 0 under its new name.
  // Counted as a removal and an addition, it would show two lines on each side.
  EXPECT_EQ(counts->at("b.txt"), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(counts->count("a.txt"), 0u);
}

// A file git does not track yet counts as git counts a new file's lines.
TEST_F(GitTest, NewFilesCountTheirLinesOrAreBinary) {
  auto path = testing::init_repo(tmp / "r");
  Repo repo{path};
  struct Case {
    const char* name;
    std::string content;
    std::optional<NewFileLines> want;
  };
  // A last line without its newline still counts, so "a\nb" gives 2. In late-nul.txt the NUL comes
  // after 9000 bytes, beyond the first 8000 that git examines, so the file counts as text with one
  // line.
  std::vector<Case> cases = {
      {"two.txt", "a\nb\n", NewFileLines{2, false}},
      {"open.txt", "a\nb", NewFileLines{2, false}},
      {"empty.txt", "", NewFileLines{0, false}},
      {"blank.txt", "\n\n\n", NewFileLines{3, false}},
      {"logo.png", "\x89PNG\r\n\x1a\n\0\0"s, NewFileLines{0, true}},
      {"late-nul.txt", std::string(9000, 'x') + "\0\n"s, NewFileLines{1, false}},
  };
  for (const auto& c : cases) testing::write_file(path / c.name, c.content);
  for (const auto& c : cases) EXPECT_EQ(repo.new_file_lines(c.name), c.want) << c.name;
  std::filesystem::create_directories(path / "folder");
  // A folder or a missing file has no count at all, which differs from an empty file's count of 0.
  EXPECT_EQ(repo.new_file_lines("folder"), std::nullopt);
  EXPECT_EQ(repo.new_file_lines("missing.txt"), std::nullopt);
  std::filesystem::create_symlink("two.txt", path / "link.txt");
  // The link points at a readable file of two lines, yet it is not followed.
  EXPECT_EQ(repo.new_file_lines("link.txt"), std::nullopt);
  // One byte more than 8 MiB, so the file is past the size up to which lines are counted.
  testing::write_file(path / "large.txt", std::string(8 * 1024 * 1024 + 1, '\n'));
  EXPECT_EQ(repo.new_file_lines("large.txt"), std::nullopt);
}

TEST_F(GitTest, UntrackedFilesAreLiteralSortedAndCapped) {
  auto path = testing::init_repo(tmp / "r");
  // The star is part of the folder's real name. Read as a pattern, d* would match dx/ as well. The
  // files are written out of order so that a sorted result means something.
  for (auto name : {"d*/c.txt", "d*/a.txt", "d*/b.txt", "dx/other.txt", "d*/ignored.log"})
    testing::write_file(path / name, "x\n");
  testing::write_file(path / ".gitignore", "*.log\n");
  Repo repo{path};
  testing::UntouchedIndex guard(path);
  EXPECT_THAT(repo.untracked_files("d*", 10).value(),
              ElementsAre("d*/a.txt", "d*/b.txt", "d*/c.txt"));
  // The limit applies after sorting: c.txt was written first, yet a.txt and b.txt are the ones
  // returned.
  EXPECT_THAT(repo.untracked_files("d*", 2).value(), ElementsAre("d*/a.txt", "d*/b.txt"));
  EXPECT_THAT(repo.untracked_files("d*", 0).value(), ElementsAre());
}

TEST_F(GitTest, StateDigestFollowsStatusAndHead) {
  auto path = testing::linear_repo(tmp / "r", 1);
  Repo repo{path};
  std::string d1 = repo.state_digest().value();
  // Asking twice without a change has to give the same digest, or every read would look like news.
  EXPECT_EQ(repo.state_digest().value(), d1);
  testing::write_file(path / "new.txt", "x\n");
  std::string d2 = repo.state_digest().value();
  EXPECT_NE(d2, d1);
  // The file's content stays the same and only its status moves, from untracked to staged.
  testing::git(path, {"add", "new.txt"});
  std::string d3 = repo.state_digest().value();
  EXPECT_NE(d3, d2);
  // The commit takes the file out of the status and moves HEAD to a new commit.
  testing::git(path, {"commit", "-q", "-m", "new"});
  EXPECT_NE(repo.state_digest().value(), d3);
}

// A commit inside a repository of its own leaves the checkout's status as
// it was; the first one changes the digest all the same, later ones do not.
// Its refs may be kept beside it (a .git file) as well as in it.
TEST_F(GitTest, StateDigestFollowsTheFirstCommitInsideARepositoryOfItsOwn) {
  auto path = testing::linear_repo(tmp / "r", 1);
  Repo repo{path};
  // Each pair is a folder and the git arguments that create it. The second form leaves only a .git
  // file in the folder, which points to the real directory beside the checkout.
  const std::vector<std::pair<std::string, std::vector<std::string>>> inside{
      {"inner", {"init", "-q", "-b", "main", "inner"}},
      {"apart", {"init", "-q", "-b", "main", "--separate-git-dir", (tmp / "apart.git").string(), "apart"}},
  };
  for (const auto& [name, init] : inside) {
    testing::git(path, init);
    testing::write_file(path / name / "x.txt", "x\n");
    testing::git(path / name, {"add", "x.txt"});
    // Taken after the file is staged inside, so the commit is the one thing that happens before
    // the next digest.
    const std::string before = repo.state_digest().value();
    EXPECT_EQ(repo.state_digest().value(), before) << name;
    testing::git(path / name, {"commit", "-q", "-m", "first"});
    const std::string first = repo.state_digest().value();
    EXPECT_NE(first, before) << name;
    testing::commit_file(path / name, "y.txt", "y\n", "second");
    EXPECT_EQ(repo.state_digest().value(), first) << name;
  }
}

// With its refs packed (a gc in it), a repository of its own whose branch
// goes away has no commit any more: the digest follows that too, and stays
// put while nothing changes.
TEST_F(GitTest, StateDigestFollowsARepositoryOfItsOwnWithPackedRefs) {
  auto path = testing::linear_repo(tmp / "r", 1);
  Repo repo{path};
  const auto inner = testing::linear_repo(path / "inner", 1);
  // Moves the branch out of its own file under refs/heads into the packed-refs file, so a look at
  // the loose files alone would find no commit.
  testing::git(inner, {"pack-refs", "--all"});
  const std::string packed = repo.state_digest().value();
  EXPECT_EQ(repo.state_digest().value(), packed);
  // The inner HEAD still names main, which no longer exists, so that repository is back to having
  // no commit.
  testing::git(inner, {"update-ref", "-d", "refs/heads/main"});
  // Confirms the setup before the digests are compared; with a commit still found, a difference
  // would prove nothing.
  ASSERT_FALSE(has_a_commit(inner));
  const std::string gone = repo.state_digest().value();
  EXPECT_NE(gone, packed);
  EXPECT_EQ(repo.state_digest().value(), gone);
}

// An operation left under way that changes neither the files nor HEAD
// changes the digest all the same, and its end brings it back.
TEST_F(GitTest, StateDigestFollowsAnOperationUnderWay) {
  auto path = testing::linear_repo(tmp / "r", 1);
  // The side's commit is on main already, under another message: picked, it
  // comes out empty; as a patch, it does not apply.
  testing::git(path, {"switch", "-q", "-c", "side"});
  testing::commit_file(path, "g.txt", "g\n", "side g");
  const std::string one = testing::git(path, {"rev-parse", "HEAD"});
  const fs::path patch = tmp / "p.patch";
  // The git helper returns its output without the final newline, so one is added to make the patch
  // file complete.
  testing::write_file(patch, testing::git(path, {"format-patch", "-1", "--stdout", "HEAD"}) + "\n");
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "g.txt", "g\n", "main g");
  Repo repo{path};
  // Each pair is the command that starts an operation and the one that ends it. The pick and the
  // patch are meant to stop with a failure, so the start goes through git_raw and its result is
  // ignored.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> ops{
      {{"bisect", "start"}, {"bisect", "reset"}},
      {{"cherry-pick", one}, {"cherry-pick", "--abort"}},
      {{"am", "-q", patch.string()}, {"am", "--abort"}},
  };
  for (const auto& [start, end] : ops) {
    const std::string before = repo.state_digest().value();
    (void)testing::git_raw(path, start);
    EXPECT_NE(repo.state_digest().value(), before) << start[0];
    testing::git(path, end);
    // The state kept for the operation must be all that counted: once it is gone, the digest
    // equals the one from before the start.
    EXPECT_EQ(repo.state_digest().value(), before) << start[0];
  }
  // git bisect reset removes BISECT_LOG before BISECT_START: in between, the
  // bisect is still under way for every read of it.
  const std::string clean = repo.state_digest().value();
  testing::git(path, {"bisect", "start"});
  // Recreates that moment by hand: BISECT_START is still there while the log is gone.
  fs::remove(path / ".git" / "BISECT_LOG");
  EXPECT_NE(repo.state_digest().value(), clean);
}

TEST_F(GitTest, LastFetchTimeComesFromFetchHead) {
  auto origin = testing::linear_repo(tmp / "origin", 1);
  auto path = testing::linear_repo(tmp / "r", 1);
  Repo repo{path};
  // A repository that never fetched gives success without a value, not an error.
  EXPECT_FALSE(repo.last_fetch_ms().value());
  // Fetching from a path needs no configured remote and still writes FETCH_HEAD.
  testing::git(path, {"fetch", "-q", origin.string()});
  auto ms = repo.last_fetch_ms();
  ASSERT_TRUE(ms && *ms);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  // A minute of slack allows for a slow machine and for file times coarser than the clock.
  EXPECT_NEAR(static_cast<double>(**ms), static_cast<double>(now), 60'000);
}

// A clone read its remote when it was made, though it wrote no FETCH_HEAD;
// a repository that never read one says nothing; a later fetch's time
// stands once there is one, and a push is no read of what others pushed.
TEST_F(GitTest, TheRemoteWasLastReadAtTheLastFetchOrElseAtTheClone) {
  auto origin = testing::linear_repo(tmp / "origin", 1);
  auto made = testing::linear_repo(tmp / "made", 1);
  EXPECT_EQ(Repo{made}.remote_read_ms().value(), std::nullopt) << "never read a remote";
  const fs::path clone = tmp / "clone";
  testing::git(tmp.path(), {"clone", "-q", origin.string(), clone.string()});
  Repo repo{clone};
  // Makes sure the clone left no fetch time, so the value below has to come from another source.
  ASSERT_EQ(repo.last_fetch_ms().value(), std::nullopt);
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch()).count());
  const auto cloned = repo.remote_read_ms().value();
  ASSERT_TRUE(cloned);
  EXPECT_NEAR(static_cast<double>(*cloned), static_cast<double>(now), 60'000);
  EXPECT_EQ(*cloned % 1000, 0u) << "the reflog keeps whole seconds";

  testing::git(clone, {"commit", "-q", "--allow-empty", "-m", "mine"});
  // The push also updates the clone's own remote-tracking ref, with a reflog entry of its own,
  // which must not be mistaken for a read.
  testing::git(clone, {"push", "-q", "origin", "HEAD:refs/heads/side"});
  EXPECT_EQ(repo.remote_read_ms().value(), cloned) << "a push reads nothing of the others' work";

  testing::git(clone, {"fetch", "-q", "origin"});
  const fs::path head = clone / ".git" / "FETCH_HEAD";
  // Sets the file's time to 2000000000 seconds, far from the time of the clone. The result of
  // 2000000000000 milliseconds can then come only from FETCH_HEAD.
  const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), later, 0), 0);
  EXPECT_EQ(repo.remote_read_ms().value(), std::optional<uint64_t>(2000000000000ULL));
}

TEST_F(GitTest, ConflictedFilesCountTheirBlocks) {
  auto path = testing::stopped_merge_repo(tmp / "r");
  Repo repo{path};
  testing::UntouchedIndex guard(path);
  auto files = repo.conflicted_paths();
  ASSERT_TRUE(files) << files.error().message();
  // The fields are the path, git's two-letter state, the number of conflict blocks, and whether
  // the file counts as resolved.
  EXPECT_THAT(*files, ElementsAre(ConflictFile{"conflict.txt", "UU", 1, false}));
  // Only a marker followed by a blank opens a block: the first and the last line count and
  // "<<<<<<<not a block" does not, which gives 2. The last one counts even without a newline or an
  // end marker.
  testing::write_file(path / "conflict.txt",
                      "<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n<<<<<<<not a block\n<<<<<<< last");
  EXPECT_THAT(repo.conflicted_paths().value(), ElementsAre(ConflictFile{"conflict.txt", "UU", 2, false}));
  // Git still reports UU because nothing was staged, but a text without markers counts as
  // resolved.
  testing::write_file(path / "conflict.txt", "settled by hand\n");
  EXPECT_THAT(repo.conflicted_paths().value(), ElementsAre(ConflictFile{"conflict.txt", "UU", 0, true}));
  // Finding no markers proves nothing in a binary file, so it stays unresolved with 0 blocks.
  testing::write_file(path / "conflict.txt", "no markers but a NUL\0"s);
  EXPECT_THAT(repo.conflicted_paths().value(), ElementsAre(ConflictFile{"conflict.txt", "UU", 0, false}));
  // One byte above 8 MiB: the file has no markers either, but at this size it is not reported as
  // resolved.
  std::string big(8 * 1024 * 1024 + 1, 'x');
  testing::write_file(path / "conflict.txt", big);
  EXPECT_THAT(repo.conflicted_paths().value(), ElementsAre(ConflictFile{"conflict.txt", "UU", 0, false}));
  // Files that count as resolved are left out, so only "b" remains.
  EXPECT_THAT(Repo::pathspec_lines({{"a", "UU", 0, true}, {"b", "DU", 0, false}}), ElementsAre("b"));
}

TEST_F(GitTest, ADeletedSideIsNeverResolvedByEditing) {
  auto path = testing::init_repo(tmp / "r");
  testing::commit_file(path, "f.txt", "base\n", "base");
  testing::git(path, {"switch", "-q", "-c", "other"});
  testing::git(path, {"rm", "-q", "f.txt"});
  testing::git(path, {"commit", "-q", "-m", "delete"});
  testing::git(path, {"switch", "-q", "main"});
  testing::commit_file(path, "f.txt", "changed\n", "change");
  // One side changed the file and the other removed it, so the merge has to stop; the check makes
  // sure it did.
  EXPECT_NE(testing::git_raw(path, {"merge", "other"}).code, 0);
  auto files = Repo{path}.conflicted_paths().value();
  ASSERT_EQ(files.size(), 1u);
  // U for the side that still has the file, which is main, and D for the branch being merged,
  // which deleted it.
  EXPECT_EQ(files[0].state, "UD");
  // The file on disk is plain text without markers, which would count as resolved under UU. With
  // one side deleted the choice is between keeping and removing it, and the text cannot show that
  // choice.
  EXPECT_FALSE(files[0].resolved);
}

}  // namespace
}  // namespace cv::git
