// A stream's changes by scope over a real checkout: the refusals of each
// scope, a turn's diff and the whole stream's (equal on a second call, the
// user's index untouched), the "all changes" end and a branch updated onto
// its target between turns, which shows the stream's own change alone.
#include "cv/core/diffs/change_query.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "cv/core/diffs/file_list.h"
#include "cv/core/diffs/resolve.h"
#include "cv/model/landing_records.h"
#include "cv/model/stream_records.h"
#include "diff_fixture.h"

namespace cv::core::diff {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

class StreamDiff : public testing::DiffTest {
 protected:
  std::string refusal(const DiffScope& scope, std::string_view id = "") {
    auto q = scope_changes(*engine, id.empty() ? stream : std::string(id), work.string(), scope);
    return q ? std::string("ok") : q.error().text();
  }
  model::BranchHead head_at(const std::string& fingerprint, const std::string& head) {
    return model::BranchHead{"feat", "main", head, head, repo().tree_of("HEAD").value().str(),
                             repo().tree_of("HEAD").value().str(), fingerprint, std::nullopt, false};
  }
};

TEST_F(StreamDiff, EveryScopeRefusesWhatItCannotShow) {
  const std::string sha = repo().head_oid().value()->str();
  EXPECT_EQ(refusal(DiffScope::stream()), "no changes to show: no turn in this stream has finished yet");
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: the branch has no commits of its own yet");
  EXPECT_EQ(refusal(DiffScope::of_turn("t9")), "no changes to show: turn t9 has no recorded snapshots");
  EXPECT_EQ(refusal(DiffScope::branch()), "ok");

  seal_as(model::KnownKind::BranchHead, head_at(std::string(64, 'a'), sha), 2000);
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: you have not reviewed this stream yet");
  // A teammate's review under the same name is not the user's.
  foreign(stream, model::Kind(model::KnownKind::Review),
          model::event::encode_payload(model::Review{"r0", "approve", std::string(64, 'b'), sha, std::nullopt}), 2100,
          testing::other_device(), engine->author);
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: you have not reviewed this stream yet");
  seal_as(model::KnownKind::Review, model::Review{"r1", "approve", std::string(64, 'a'), sha, std::nullopt}, 2200);
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: nothing changed since your review");
  seal_as(model::KnownKind::BranchHead, head_at(std::string(64, 'c'), sha), 2300);
  seal_as(model::KnownKind::Review, model::Review{"r2", "approve", std::string(64, 'd'), std::string(40, 'e'), std::nullopt}, 2400);
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: the version you reviewed is not recorded");
  // A revocation is passed over: the review before it counts.
  seal_as(model::KnownKind::Review, model::Review{"r3", "revoke", std::string(64, 'd'), std::string(40, 'e'), std::nullopt}, 2500);
  seal_as(model::KnownKind::Review, model::Review{"r4", "approve", std::string(64, 'a'), sha, std::nullopt}, 2600);
  seal_as(model::KnownKind::Review, model::Review{"r5", "revoke", std::string(64, 'a'), sha, std::nullopt}, 2700);
  EXPECT_EQ(refusal(DiffScope::since_review()), "ok");

  std::string bare = engine->insert_stream("no repo", std::nullopt, std::nullopt, std::nullopt, 1000).value().id;
  EXPECT_EQ(stream_repo(*engine, bare).error().text(), "no changes to show: the stream has no repository");
  EXPECT_EQ(stream_diff(*engine, "nope", DiffScope::stream()).error().text(), "unknown stream nope");
}

// Signed in, the name is the account's: a review the account gave from
// another of its computers is the user's review here too.
TEST_F(StreamDiff, SignedInAReviewFromAnotherComputerOfTheAccountCounts) {
  const std::string sha = repo().head_oid().value()->str();
  seal_as(model::KnownKind::BranchHead, head_at(std::string(64, 'a'), sha), 2000);
  engine->account = "acct-1";
  engine->author = "ann";
  foreign(stream, model::Kind(model::KnownKind::Review),
          model::event::encode_payload(model::Review{"r0", "approve", std::string(64, 'a'), sha, std::nullopt}), 2100,
          testing::other_device(), "ann");
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: nothing changed since your review");
  engine->account.reset();
  EXPECT_EQ(refusal(DiffScope::since_review()), "no changes to show: you have not reviewed this stream yet");
}

TEST_F(StreamDiff, ATurnAndTheStreamShowTheTurnsFileTheSameEachTime) {
  std::string end = turn("t1", "notes.txt", "one\ntwo\n", 3000);
  auto query = stream_diff(*engine, stream, DiffScope::of_turn("t1"));
  ASSERT_TRUE(query) << query.error().text();
  auto first = cached_changes(*query);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->files.size(), 1u);
  EXPECT_EQ(first->files[0].path, "notes.txt");
  EXPECT_EQ(first->files[0].op, "A");
  EXPECT_EQ(first->files[0].source, "agent");
  EXPECT_EQ(first->to, end);
  auto again = cached_changes(*stream_diff(*engine, stream, DiffScope::of_turn("t1")));
  EXPECT_EQ(*again, *first);

  auto whole = stream_diff(*engine, stream, DiffScope::stream());
  ASSERT_TRUE(whole);
  auto all = cached_changes(*whole);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->files.size(), 1u);
  // Nothing changed since the turn: the end is its snapshot, not a new one.
  EXPECT_EQ(all->to, end);
  write_file(work / "later.txt", "x\n");
  auto more = cached_changes(*stream_diff(*engine, stream, DiffScope::stream()));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->files.size(), 2u);
  EXPECT_NE(more->to, end);
  EXPECT_EQ(git(work, {"diff", "--cached", "--name-only"}), "");
}

// A non-ASCII name comes through as its bytes (never git's quoted form), a
// renamed file with its old name, and a binary file as binary.
TEST_F(StreamDiff, NamesComeThroughAsTheyAreWithRenamesAndBinaries) {
  const std::string& name = cv::git::testing::kNonAsciiName;
  turn("t1", name, "one\n", 3000);
  auto made = cached_changes(*stream_diff(*engine, stream, DiffScope::of_turn("t1")));
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_EQ(made->files.size(), 1u);
  EXPECT_EQ(made->files[0].path, name);
  EXPECT_NE(made->files[0].patch.find("+one"), std::string::npos);

  const std::string before = git(work, {"rev-parse", "HEAD"});
  git(work, {"mv", "README", "read me.txt"});
  write_file(work / "bin.dat", std::string("\0\1\2\3", 4));
  git(work, {"add", "bin.dat"});
  git(work, {"commit", "-q", "-m", "move and add"});
  auto d = file_list(repo(), ChangeQuery(work.string(), before, git(work, {"rev-parse", "HEAD"})), false);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->files.size(), 2u);
  EXPECT_EQ(d->files[0].path, "bin.dat");
  EXPECT_TRUE(d->files[0].binary);
  EXPECT_EQ(d->files[1].path, "read me.txt");
  EXPECT_EQ(d->files[1].op, "R");
  EXPECT_EQ(d->files[1].old_path, "README");
}

TEST_F(StreamDiff, ATurnWhoseSnapshotsAreMissingIsRefusedElsewhere) {
  auto q = ChangeQuery(work.string(), "", std::string(40, 'f'));
  q.kind.value = QueryKind::Turn{StreamRange{}, std::nullopt};
  EXPECT_EQ(changes(q).error().message(),
            "this turn's snapshots are not in this checkout, so what it changed cannot be shown");
  // A plain request runs no git, whatever it names.
  auto plain = ChangeQuery("/nowhere", "x", "y");
  EXPECT_EQ(*changes(plain), plain);
}

TEST_F(StreamDiff, ABranchUpdatedOntoItsTargetBetweenTurnsShowsTheStreamsChangeAlone) {
  git(work, {"switch", "-q", "-c", "feat"});
  commit_file(work, "mine.txt", "mine\n", "mine");
  const std::string first_base = git(work, {"rev-parse", "main"});
  const std::string before = git(work, {"rev-parse", "HEAD"});
  git(work, {"switch", "-q", "main"});
  commit_file(work, "theirs.txt", "theirs\n", "theirs");
  const std::string second_base = git(work, {"rev-parse", "main"});
  git(work, {"switch", "-q", "feat"});
  git(work, {"rebase", "-q", "main"});
  write_file(work / "mine.txt", "mine\nmore\n");
  git(work, {"commit", "-qam", "more"});
  const std::string after = git(work, {"rev-parse", "HEAD"});

  auto plain = file_list(repo(), ChangeQuery(work.string(), before, after), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->files.size(), 2u);  // the target's file comes along
  auto q = ChangeQuery::with_bases(work.string(), before, after, first_base, second_base);
  auto rebased = file_list(repo(), q, false);
  ASSERT_TRUE(rebased) << rebased.error().message();
  ASSERT_EQ(rebased->files.size(), 1u);
  EXPECT_EQ(rebased->files[0].path, "mine.txt");
  EXPECT_EQ(rebased->note, std::nullopt);
  // The same bases, or a second base that is the merge base, show it plain.
  EXPECT_EQ(ChangeQuery::with_bases(work.string(), before, after, first_base, first_base).rebase, std::nullopt);
  auto back = file_list(repo(), ChangeQuery::with_bases(work.string(), before, after, second_base, first_base), false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.size(), 2u);
}

TEST_F(StreamDiff, TheRecentDiffsKeepSixteenAndOnlyFixedRevisions) {
  forget_recent_diffs();
  std::vector<std::string> commits;
  for (int i = 0; i < 17; ++i) {
    commit_file(work, "n.txt", std::to_string(i), "n" + std::to_string(i));
    commits.push_back(git(work, {"rev-parse", "HEAD"}));
  }
  const std::string base = git(work, {"rev-parse", "HEAD~17"});
  for (const auto& c : commits) ASSERT_TRUE(cached_changes(ChangeQuery(work.string(), base, c)));
  EXPECT_FALSE(recent_key(ChangeQuery(work.string(), "main", commits[0])));
  EXPECT_TRUE(recent_key(ChangeQuery(work.string(), std::string(40, 'A'), commits[0])));
  // With the checkout gone only what the cache holds can be answered.
  fs::rename(work, tmp / "moved");
  EXPECT_FALSE(cached_changes(ChangeQuery(work.string(), base, commits[0])));
  EXPECT_TRUE(cached_changes(ChangeQuery(work.string(), base, commits[1])));
  EXPECT_TRUE(cached_changes(ChangeQuery(work.string(), base, commits[16])));
  forget_recent_diffs();
  EXPECT_FALSE(cached_changes(ChangeQuery(work.string(), base, commits[16])));
  fs::rename(tmp / "moved", work);
}

// A checkout's uncommitted changes reach into its submodule: the files
// changed or added there, each listed once and counted on the submodule's
// one entry (the top's snapshot folds them in too), and once the
// submodule's own head moves, the commit its parent does not record yet;
// also when the submodule is taken out of the index but HEAD still has it.
TEST(DiffLists, AWorkspaceDiffReachesIntoASubmodule) {
  cv::git::testing::isolate_git();
  cv::git::testing::TempDir tmp;
  fs::path super = cv::git::testing::submodule_repo(tmp.path());
  write_file(super / "top.txt", "top changed\n");
  write_file(super / "sub" / "file1.txt", "changed in the submodule\n");
  write_file(super / "sub" / "new.txt", "new in the submodule\n");
  auto d = workspace_diff(super.string());
  ASSERT_TRUE(d) << d.error().message();
  for (const auto& f : d->files) {
    EXPECT_TRUE(f.uncommitted) << f.path;
    if (f.path == "top.txt") {
      EXPECT_EQ(f.submodule, std::nullopt);
    } else {
      EXPECT_TRUE(f.path == "sub/file1.txt" || f.path == "sub/new.txt") << f.path;
      EXPECT_EQ(f.submodule, "sub") << f.path;
    }
  }
  auto of_sub = [](const Diff& diff) {
    std::vector<SubmoduleDiff> out;
    for (const auto& s : diff.submodules) {
      EXPECT_EQ(s.path, "sub");
      out.push_back(s);
    }
    return out;
  };
  // Each file once (a committed and an uncommitted change of one path are
  // two), whether the top's snapshot folded the submodule in or not.
  auto listed = [](const Diff& diff) {
    std::map<std::string, int> n;
    for (const auto& f : diff.files) ++n[f.path + (f.uncommitted ? "" : " (committed)")];
    return n;
  };
  using Listed = std::map<std::string, int>;
  EXPECT_EQ(listed(*d), (Listed{{"sub/file1.txt", 1}, {"sub/new.txt", 1}, {"top.txt", 1}}));
  auto subs = of_sub(*d);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].uncommitted, 2u);
  EXPECT_FALSE(subs[0].unrecorded);
  EXPECT_NE(subs[0].from, std::nullopt);  // the submodule pass's row, not a bare count
  EXPECT_EQ(subs[0].from, subs[0].to);

  git(super / "sub", {"commit", "-qam", "moved on"});
  auto moved = workspace_diff(super.string());
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(listed(*moved),
            (Listed{{"sub", 1}, {"sub/file1.txt (committed)", 1}, {"sub/new.txt", 1}, {"top.txt", 1}}));
  subs = of_sub(*moved);
  ASSERT_EQ(subs.size(), 1u);
  auto ahead = subs.begin();
  EXPECT_TRUE(ahead->unrecorded);
  ASSERT_EQ(ahead->commits.size(), 1u);
  EXPECT_TRUE(ahead->commits[0].ends_with(" moved on")) << ahead->commits[0];
  EXPECT_EQ(ahead->uncommitted, 1u);  // new.txt; file1.txt is committed there now
  EXPECT_TRUE(std::any_of(moved->files.begin(), moved->files.end(),
                          [](const FileDiff& f) { return f.path == "sub/new.txt" && f.submodule == "sub"; }));

  git(super, {"rm", "-q", "--cached", "sub"});
  auto removed = workspace_diff(super.string());
  ASSERT_TRUE(removed) << removed.error().message();
  // Taken out of the index but still in HEAD, it is still read.
  subs = of_sub(*removed);
  ASSERT_EQ(subs.size(), 1u);
  for (const auto& [path, n] : listed(*removed)) EXPECT_EQ(n, 1) << path;
  EXPECT_TRUE(subs[0].unrecorded);
  EXPECT_TRUE(std::any_of(removed->files.begin(), removed->files.end(),
                          [](const FileDiff& f) { return f.path == "sub/file1.txt" && f.submodule == "sub"; }));
}

TEST(DiffLists, GitmodulesLimitsAndNotes) {
  cv::git::testing::TempDir tmp;
  cv::git::testing::init_repo(tmp.path());
  write_file(tmp / ".gitmodules",
             "[submodule \"a\"]\n\tpath = lib/a\r\n[submodule \"b\"]\n\tpath=lib/a/b\n\tpaths = no\n\tpathway = no\n");
  auto repo = cv::git::Repo::open(tmp.path()).value();
  EXPECT_EQ(gitmodules_paths(repo), (std::vector<std::string>{"lib/a", "lib/a/b"}));

  Diff d;
  auto file = [](std::string path, std::string op, bool uncommitted) {
    FileDiff f;
    f.path = path;
    f.op = op;
    f.submodule = "lib/a";
    f.uncommitted = uncommitted;
    return f;
  };
  d.files = {file("lib/a/made.txt", "A", true), file("lib/a/other.txt", "A", true), file("lib/a/kept.txt", "M", true)};
  d.submodules = {SubmoduleDiff{"lib/a", {}, {}, {}, {}, false, 3, {}}, SubmoduleDiff{"lib/c", {}, {}, {}, {}, false, 0, {}}};
  auto limited = limit_to_made(d, {"lib/a/made.txt"});
  ASSERT_EQ(limited.files.size(), 2u);
  EXPECT_EQ(limited.files[1].path, "lib/a/kept.txt");
  ASSERT_EQ(limited.submodules.size(), 1u);
  EXPECT_EQ(limited.submodules[0].uncommitted, 2u);
  EXPECT_EQ(conflict_note({"a.txt", "b.txt"}), "conflict markers are left in a.txt, b.txt");
  EXPECT_EQ(conflict_note({"a.txt"}), "conflict markers are left in a.txt");
}

}  // namespace
}  // namespace cv::core::diff
