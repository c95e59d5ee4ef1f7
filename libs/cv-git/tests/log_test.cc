/*
 * Tests how git log output becomes LogEntry values, first on handmade records and then by walking
 * real history. Fields are separated by \x1f and records end with \x1e; log_each hands each parsed
 * entry to a callback whose return value says whether to go on. The LogWalk tests share one
 * four-commit repository and a snapshot of its index. The last test covers changed_lines, which
 * turns a diff into line ranges per file.
 */
#include "cv/git/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/git/repo.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The body_hash expected of a record that has no body.
constexpr const char* kEmptyBodyHash = "af1349b9f5f9a1a6a0404dea36dcc949";

// Joins fields with \x1f and puts none before the first, so {"a", "b"} becomes "a\x1fb". The
// parser expects sha, short sha, subject, author name, time, email, author time, commit time and
// an optional body, in that order.
std::string record(std::vector<std::string> fields) {
  std::string r;
  for (size_t i = 0; i < fields.size(); ++i) r += (i ? "\x1f" : "") + fields[i];
  return r;
}

TEST(LogRecord, ParsesFieldsAndRefusesBrokenRecords) {
  // The leading newline imitates a record that follows another in a listing. Only the first eight
  // separators split, so a \x1f in the body survives. The fifth field is in seconds and may carry
  // a plus sign: "+17" becomes 17000 ms, while the author time stays in seconds and may be
  // negative.
  auto full = ops::parse_log_entry(
      "\n" + record({"abc", "ab", "subj", "Ann", "+17", "a@x", "-5", "20", "subj\n\nbody\x1fmore\n\n"}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sha, "abc");
  EXPECT_EQ(full->short_sha, "ab");
  EXPECT_EQ(full->subject, "subj");
  EXPECT_EQ(full->author_name, "Ann");
  EXPECT_EQ(full->time_ms, 17000u);
  EXPECT_EQ(full->author_email, "a@x");
  EXPECT_EQ(full->author_time, -5);
  EXPECT_EQ(full->commit_time, 20);
  EXPECT_EQ(full->body, "subj\n\nbody\x1fmore");
  // The key holds neither the sha nor the commit time, both of which a rebase changes.
  EXPECT_EQ(full->identity_key(), "a@x\x1f-5\x1f" + full->body_hash);
  EXPECT_EQ(full->body_hash.size(), 32u);

  auto eight = ops::parse_log_entry(record({"a", "b", "c", "d", "1", "e", "2", "3"}));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->body, "");
  EXPECT_EQ(eight->body_hash, kEmptyBodyHash);

  // The body hash is of the message without its trailing Unicode white space
  // (a rebase that rewraps a message's end keeps the commit's identity), never
  // without its leading one.
  auto hash_of = [](const std::string& body) {
    return ops::parse_log_entry(record({"a", "b", "c", "d", "1", "e", "2", "3", body}))->body_hash;
  };
  // The tail ends in U+2003 and U+00A0 as UTF-8, so trimming ASCII white space alone would not
  // make these hashes equal.
  EXPECT_EQ(hash_of("Fix it\r\n \t\xe2\x80\x83\xc2\xa0"), hash_of("Fix it"));
  EXPECT_EQ(hash_of("Fix it\n\nBody\n\n"), hash_of("Fix it\n\nBody"));
  EXPECT_NE(hash_of("  Fix it"), hash_of("Fix it"));
  EXPECT_NE(hash_of("Fix it\n\nBody"), hash_of("Fix it"));

  // Refused are a blank record, one with seven fields, and numbers that are empty, a lone sign,
  // followed by other characters or too large for 64 bits. A minus is refused in the fifth field,
  // though the author time accepts one.
  for (std::string bad : {std::string(" \n\t "), record({"a", "b", "c", "d", "1", "e", "2"}),
                          record({"a", "b", "c", "d", "-1", "e", "2", "3"}),
                          record({"a", "b", "c", "d", "1x", "e", "2", "3"}),
                          record({"a", "b", "c", "d", "", "e", "2", "3"}),
                          record({"a", "b", "c", "d", "+", "e", "2", "3"}),
                          record({"a", "b", "c", "d", "1", "e", "2", "3z"}),
                          record({"a", "b", "c", "d", "99999999999999999999", "e", "2", "3"})}) {
    EXPECT_FALSE(ops::parse_log_entry(bad)) << bad;
  }
}

TEST(LogRecord, RegexEscape) {
  EXPECT_EQ(ops::regex_escape("a.b+c"), "a\\.b\\+c");
  // Hyphens, spaces and the bytes of non-ASCII characters pass through unchanged.
  EXPECT_EQ(ops::regex_escape("x-y \xC3\xA9"), "x-y \xC3\xA9");
  EXPECT_EQ(ops::regex_escape("\\"), "\\\\");
  EXPECT_EQ(ops::regex_escape("^$*?()[]{}|"), "\\^\\$\\*\\?\\(\\)\\[\\]\\{\\}\\|");
}

TEST(LogRecord, ListingSplitsAtRecordSeparators) {
  // Each separator is followed by a newline, so the second record starts with one. The broken
  // record is dropped without losing the two good ones.
  std::string listing = record({"1", "a", "s", "n", "1", "e", "1", "1", "one"}) + "\x1e\n" +
                        record({"2", "b", "s", "n", "2", "e", "2", "2"}) + "\x1e\n" + "broken\x1e\n";
  auto entries = Repo::parse_log(listing);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sha, "1");
  EXPECT_EQ(entries[0].body, "one");
  EXPECT_EQ(entries[1].sha, "2");
}

class LogWalk : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    path = testing::linear_repo(tmp / "r", 3);
    testing::write_file(path / "qa.txt", "qa\n");
    testing::git(path, {"add", "qa.txt"});
    // The author's parentheses and plus are special in an extended regular expression, and the
    // message holds the field separator; the filter and body tests depend on both.
    testing::git(path, {"commit", "-q", "--author=Ann (QA) <ann+qa@ex.org>", "-m",
                        "qa work\n\nbody with \x1f inside"});
    repo.root = path;
    // Taken after the last commit, since add and commit write the index themselves.
    index_before = testing::index_bytes(path);
  }
  // Reading the log never writes the index or the object store.
  void TearDown() override {
    EXPECT_EQ(testing::index_bytes(path), index_before);
    testing::expect_fsck_clean(path);
  }
  // Collects the subjects in the order of the walk. A failed walk is reported with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> subjects(std::string_view rev, const LogFilter& f) {
    std::vector<std::string> s;
    auto r = repo.log_each(rev, f, [&](LogEntry&& e) {
      s.push_back(e.subject);
      return true;
    });
    EXPECT_TRUE(r) << r.error().message();
    return s;
  }
  std::filesystem::path path;
  Repo repo;
  std::string index_before;
};

TEST_F(LogWalk, WalksNewestFirstWithFilters) {
  EXPECT_THAT(subjects("HEAD", {}), ElementsAre("qa work", "commit 3", "commit 2", "commit 1"));
  EXPECT_THAT(subjects("HEAD", {.skip = 2}), ElementsAre("commit 2", "commit 1"));
  // Skipping comes before counting: "qa work" is dropped, then two of the remaining three are
  // taken.
  EXPECT_THAT(subjects("HEAD", {.skip = 1, .max_count = 2}), ElementsAre("commit 3", "commit 2"));
  EXPECT_THAT(subjects("HEAD", {.path = "file2.txt", .max_count = 1}), ElementsAre("commit 2"));
  // White space around a path is trimmed, and an author of nothing but blanks means no filter.
  EXPECT_THAT(subjects("HEAD", {.path = " file2.txt "}), ElementsAre("commit 2"));
  EXPECT_THAT(subjects("HEAD", {.author = "  "}).size(), 4u);
  // Escaped for an extended expression: parentheses and "+" are plain.
  EXPECT_THAT(subjects("HEAD", {.author = "ann (qa)"}), ElementsAre("qa work"));
  EXPECT_THAT(subjects("HEAD", {.author = "ann+qa@ex.org"}), ElementsAre("qa work"));
  // Were the dot a wildcard, this would match "Ann" and return the commit.
  EXPECT_THAT(subjects("HEAD", {.author = "a.n"}), ElementsAre());
  EXPECT_THAT(subjects("HEAD~1..HEAD~1", {}), ElementsAre());
}

TEST_F(LogWalk, KeepsAUnitSeparatorInTheBody) {
  std::optional<LogEntry> first;
  // Returning false after the first entry ends the walk, which still counts as a success.
  ASSERT_TRUE(repo.log_each("HEAD", {}, [&](LogEntry&& e) {
    first = std::move(e);
    return false;
  }));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "qa work\n\nbody with \x1f inside");
  EXPECT_EQ(first->author_email, "ann+qa@ex.org");
  EXPECT_EQ(first->sha, testing::git(path, {"rev-parse", "HEAD"}));
}

TEST_F(LogWalk, StoppingEarlyEndsGitAndSucceeds) {
  // A long history: git is still writing when the walk stops.
  std::string script;
  // "data 2" covers the "c" and its newline. A commit without a parent line builds on the previous
  // one of the branch, so the script makes one chain of 1500.
  for (int i = 0; i < 1500; ++i) script += "commit refs/heads/main\ncommitter A <a@x> " +
                                            std::to_string(1000 + i) + " +0000\ndata 2\nc\n\n";
  // --force allows main to move to a history that does not contain its old tip. fast-import leaves
  // the index alone, so the check in TearDown still holds.
  testing::git(path, {"fast-import", "--quiet", "--force"}, "reset refs/heads/main\n" + script);
  int seen = 0;
  // The first call gives 1 < 2 and continues; the second gives 2 < 2 and stops, so seen ends at
  // exactly 2.
  auto r = repo.log_each("main", {}, [&](LogEntry&&) { return ++seen < 2; });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen, 2);
}

TEST_F(LogWalk, BadRevisionFailsWithTheWholeArgumentList) {
  auto r = repo.log_each("nosuch", {.author = "x"}, [](LogEntry&&) { return true; });
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  // The author filter brings its two regular expression flags with it. --end-of-options keeps the
  // revision from being read as an option, and the final -- keeps it from being read as a path.
  EXPECT_EQ(f->command, std::string("log --no-color ") + std::string(kLogFormat) +
                            " --author=x --regexp-ignore-case --extended-regexp"
                            " --end-of-options nosuch --");
  EXPECT_EQ(f->code, 128);
  // A revision that looks like an option stays a revision.
  auto dash = repo.log_each("--output=" + (tmp / "written").string(), {},
                            [](LogEntry&&) { return true; });
  EXPECT_FALSE(dash);
  // git would create this file if it took the argument as its --output option.
  EXPECT_FALSE(std::filesystem::exists(tmp / "written"));
}

TEST_F(GitTest, ChangedLinesGivesRangesOnTheNewSide) {
  auto path = testing::init_repo(tmp / "r");
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
  testing::commit_file(path, "a.txt", text, "base");
  testing::commit_file(path, "gone.txt", "x\n", "gone");
  std::string changed;
  for (int i = 2; i <= 20; ++i) {  // line 1 removed: a removal at the top
    if (i >= 11 && i <= 13) {
      changed += "new " + std::to_string(i) + "\n";  // lines 10-12 of the new side
    } else if (i != 17) {
      changed += "line " + std::to_string(i) + "\n";  // 17 removed: line 15 on the new side
    }
  }
  testing::write_file(path / "a.txt", changed);
  std::filesystem::remove(path / "gone.txt");
  testing::git(path, {"commit", "-q", "-am", "change"});
  Repo repo{path};
  auto lines = repo.changed_lines("HEAD~1", "HEAD", {"a.txt", "gone.txt"});
  ASSERT_TRUE(lines) << lines.error().message();
  using Range = std::pair<uint32_t, uint32_t>;
  EXPECT_THAT(*lines, ElementsAre(std::pair{std::string("a.txt"),
                                            std::vector<Range>{{1, 1}, {10, 12}, {15, 15}}}));
  // An empty path list asks about no files; it does not mean the whole diff.
  auto none = repo.changed_lines("HEAD~1", "HEAD", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto bad = repo.changed_lines("nosuch", "HEAD", {"a.txt"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<GitError::Failed>());
}

}  // namespace
}  // namespace cv::git
