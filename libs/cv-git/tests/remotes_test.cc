#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "cv/git/fetch_within.h"
#include "cv/git/in_progress.h"
#include "cv/git/push_reason.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The branch's pushed state as the Git tab reads it: the ref, ahead, behind.
std::tuple<std::optional<std::string>, unsigned, unsigned> pushed_state(const Repo& repo) {
  auto st = repo.status();
  EXPECT_TRUE(st);
  if (!st) return {};
  EXPECT_TRUE(repo.own_upstream(*st));
  return {st->upstream, st->ahead, st->behind};
}

TEST_F(GitTest, PushCurrentSetsTheUpstreamOnceThenPushesPlainly) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  fs::path bare = tmp / "remote.git";
  testing::git(tmp.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  testing::git(dir, {"remote", "add", "origin", bare.string()});
  auto repo = testing::open_repo(dir);

  auto first = repo.push_current();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_THAT(*first, HasSubstr("set up to track"));
  EXPECT_EQ(testing::git(dir, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main");

  testing::commit_file(dir, "more.txt", "more\n", "more");
  ASSERT_TRUE(repo.push_current());
  EXPECT_EQ(testing::rev(bare, "main"), testing::rev(dir, "HEAD"));
  testing::expect_fsck_clean(bare);
}

// A branch made from origin/main tracks it: it is pushed to its own name
// there and tracks that, and its counts read against it, before (none) and
// after the push; one tracking its own name stays as it was.
TEST_F(GitTest, ABranchTrackingAnotherNameIsPushedToItsOwn) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto bare = testing::add_bare_origin(dir, tmp.path());
  testing::git(dir, {"fetch", "-q", "origin"});
  testing::git(dir, {"worktree", "add", "-q", "-b", "feature/wt", (tmp / "wt").string(), "origin/main"});
  const fs::path wt = tmp / "wt";
  testing::commit_file(wt, "wt.txt", "wt\n", "wt");
  auto repo = testing::open_repo(wt);
  auto read = [&] { return pushed_state(repo); };
  EXPECT_EQ(repo.status()->upstream, "origin/main");
  EXPECT_EQ(read(), (std::tuple{std::optional<std::string>(), 0u, 0u})) << "never pushed under its own name";

  auto pushed = repo.push_current();
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(testing::rev(bare, "feature/wt"), testing::rev(wt, "HEAD"));
  EXPECT_NE(testing::rev(bare, "main"), testing::rev(wt, "HEAD")) << "main is not where it went";
  EXPECT_EQ(testing::git(wt, {"rev-parse", "--abbrev-ref", "feature/wt@{upstream}"}), "origin/feature/wt");
  EXPECT_EQ(read(), (std::tuple{std::optional<std::string>("origin/feature/wt"), 0u, 0u}));

  testing::commit_file(wt, "more.txt", "more\n", "more");
  EXPECT_EQ(read(), (std::tuple{std::optional<std::string>("origin/feature/wt"), 1u, 0u}));
  ASSERT_TRUE(repo.push_current());
  EXPECT_EQ(testing::rev(bare, "feature/wt"), testing::rev(wt, "HEAD"));

  // Upstream of another name that exists on the remote already: counted there.
  testing::git(wt, {"branch", "-q", "--set-upstream-to", "origin/main"});
  testing::commit_file(wt, "third.txt", "3\n", "third");
  EXPECT_EQ(read(), (std::tuple{std::optional<std::string>("origin/feature/wt"), 1u, 0u}));
}

// With push.default set to push to the upstream, a branch tracking another
// name goes there and keeps its upstream, and its counts read against it.
TEST_F(GitTest, ABranchTrackingAnotherNameGoesThereWhenPushDefaultSaysUpstream) {
  for (const std::string setting : {"upstream", "tracking"}) {
    auto dir = testing::linear_repo(tmp / ("r-" + setting), 1);
    const fs::path base = tmp / setting;
    fs::create_directories(base);
    auto bare = testing::add_bare_origin(dir, base);
    testing::git(dir, {"push", "-q", "origin", "main:release"});
    testing::git(dir, {"fetch", "-q", "origin"});
    testing::git(dir, {"switch", "-q", "-c", "rel-work", "--track", "origin/release"});
    testing::git(dir, {"config", "push.default", setting});
    testing::commit_file(dir, "fix.txt", "fix\n", "release fix");
    auto repo = testing::open_repo(dir);
    auto st = repo.status();
    ASSERT_TRUE(st);
    ASSERT_TRUE(repo.own_upstream(*st));
    EXPECT_EQ(st->upstream, "origin/release") << setting;
    EXPECT_EQ(st->ahead, 1u) << setting;

    auto pushed = repo.push_current();
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(testing::rev(bare, "release"), testing::rev(dir, "HEAD")) << setting;
    EXPECT_EQ(testing::git(dir, {"rev-parse", "--abbrev-ref", "rel-work@{upstream}"}), "origin/release") << setting;
    EXPECT_THAT(testing::git(bare, {"branch", "--list", "rel-work"}), Not(HasSubstr("rel-work"))) << setting;

    testing::git(dir, {"commit", "-q", "--amend", "-m", "release fix amended"});
    auto forced = repo.push_force_with_lease();
    ASSERT_TRUE(forced) << forced.error().message();
    EXPECT_EQ(testing::rev(bare, "release"), testing::rev(dir, "HEAD")) << setting;
    EXPECT_THAT(testing::git(bare, {"branch", "--list", "rel-work"}), Not(HasSubstr("rel-work"))) << setting;
  }
}

// The Git tab's Push and Force push take the checked-out branch alone,
// whatever push.default says: under "matching" a local main that is behind
// (a teammate pushed) or ahead (a commit made there by hand) stays off
// origin's main. The force push's lease is what this checkout last fetched:
// a teammate's push to the branch since is not overwritten.
TEST_F(GitTest, TheGitTabPushesOnlyTheCheckedOutBranchWhateverPushDefaultSays) {
  for (const std::string setting : {"", "simple", "matching", "current", "upstream"}) {
    SCOPED_TRACE("push.default=" + setting);
    const fs::path base = tmp / ("pd-" + (setting.empty() ? std::string("unset") : setting));
    fs::create_directories(base);
    auto dir = testing::linear_repo(base / "w", 1);
    auto bare = testing::add_bare_origin(dir, base);
    testing::git(dir, {"switch", "-q", "-c", "feature"});
    testing::commit_file(dir, "f.txt", "1\n", "feature");
    testing::git(dir, {"push", "-q", "-u", "origin", "feature"});
    testing::git(base, {"clone", "-q", bare.string(), "mate"});
    testing::commit_file(base / "mate", "team.txt", "t\n", "teammate on main");
    testing::git(base / "mate", {"push", "-q", "origin", "main"});
    testing::git(dir, {"fetch", "-q", "origin"});
    if (!setting.empty()) testing::git(dir, {"config", "push.default", setting});
    const std::string team_main = testing::rev(bare, "main");
    auto repo = testing::open_repo(dir);

    testing::commit_file(dir, "f.txt", "2\n", "feature again");
    auto pushed = repo.push_current();
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(testing::rev(bare, "feature"), testing::rev(dir, "HEAD"));
    EXPECT_EQ(testing::rev(bare, "main"), team_main) << "a behind main was pushed too";

    testing::git(dir, {"commit", "-q", "--amend", "-m", "feature amended"});
    auto forced = repo.push_force_with_lease();
    ASSERT_TRUE(forced) << forced.error().message();
    EXPECT_EQ(testing::rev(bare, "feature"), testing::rev(dir, "HEAD"));
    EXPECT_EQ(testing::rev(bare, "main"), team_main) << "a behind main was forced too";

    testing::git(dir, {"switch", "-q", "main"});
    testing::commit_file(dir, "hand.txt", "h\n", "by hand on main");
    testing::git(dir, {"switch", "-q", "feature"});
    testing::commit_file(dir, "f.txt", "3\n", "feature third");
    ASSERT_TRUE(repo.push_current());
    EXPECT_EQ(testing::rev(bare, "main"), team_main) << "a main ahead was pushed too";
    testing::git(dir, {"commit", "-q", "--amend", "-m", "feature third amended"});
    ASSERT_TRUE(repo.push_force_with_lease());
    EXPECT_EQ(testing::rev(bare, "feature"), testing::rev(dir, "HEAD"));
    EXPECT_EQ(testing::rev(bare, "main"), team_main) << "a main ahead was forced too";

    // A teammate's push to feature this checkout has not fetched holds.
    testing::git(base / "mate", {"fetch", "-q", "origin"});
    testing::git(base / "mate", {"switch", "-q", "feature"});
    testing::commit_file(base / "mate", "mate.txt", "m\n", "teammate on feature");
    testing::git(base / "mate", {"push", "-q", "origin", "feature"});
    const std::string team_feature = testing::rev(bare, "feature");
    testing::git(dir, {"commit", "-q", "--amend", "-m", "feature amended once more"});
    EXPECT_FALSE(repo.push_force_with_lease()) << "the lease was not held";
    EXPECT_EQ(testing::rev(bare, "feature"), team_feature);
    EXPECT_EQ(testing::rev(bare, "main"), team_main);

    // A branch made from origin/main follows it: neither push puts it on
    // main, where work lands after review. main itself still pushes there.
    testing::git(dir, {"remote", "set-head", "origin", "main"});
    testing::git(dir, {"switch", "-q", "-c", "byhand", "--track", "origin/main"});
    testing::commit_file(dir, "byhand.txt", "b\n", "unreviewed");
    for (const bool force : {false, true}) {
      auto onto = force ? repo.push_force_with_lease() : repo.push_current();
      if (setting == "upstream") {
        ASSERT_FALSE(onto) << *onto;
        EXPECT_EQ(onto.error().message(),
                  std::string("byhand follows origin/main, where work lands after review: ") +
                      (force ? "Force push" : "Push") +
                      " would put it there unreviewed. Land it with the land dialog, or give it an upstream of its "
                      "own");
      }
      EXPECT_EQ(testing::rev(bare, "main"), team_main) << "pushed onto main, force " << force;
    }
    testing::git(dir, {"switch", "-q", "main"});
    testing::git(dir, {"reset", "-q", "--hard", "origin/main"});
    testing::commit_file(dir, "main.txt", "m\n", "on main");
    auto on_main = repo.push_current();
    ASSERT_TRUE(on_main) << on_main.error().message();
    EXPECT_EQ(testing::rev(bare, "main"), testing::rev(dir, "HEAD"));
  }

  // Both buttons go where git's own push would, or refuse: a branch that
  // follows a local branch has no remote to go to, and a fork's pushDefault
  // takes both buttons there, leaving the upstream as it was.
  const struct {
    const char* name;
    const char* push_default;
    bool local;
  } setups[] = {{"local", "", true}, {"local-upstream", "upstream", true}, {"fork", "", false}};
  for (const auto& c : setups) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / (std::string("up-") + c.name);
    fs::create_directories(base);
    auto dir = testing::linear_repo(base / "w", 1);
    auto bare = testing::add_bare_origin(dir, base);
    const fs::path fork = base / "fork.git";
    testing::git(base, {"init", "-q", "--bare", "-b", "main", fork.string()});
    testing::git(dir, {"remote", "add", "fork", fork.string()});
    testing::git(dir, {"fetch", "-q", "origin"});
    if (*c.push_default) testing::git(dir, {"config", "push.default", c.push_default});
    if (!c.local) testing::git(dir, {"config", "remote.pushDefault", "fork"});
    testing::git(dir, {"switch", "-q", "--track", "-c", "feature", c.local ? "main" : "origin/main"});
    testing::commit_file(dir, "f.txt", "1\n", "feature");
    const std::string main_was = testing::rev(dir, "main");
    auto repo = testing::open_repo(dir);
    auto pushed = repo.push_current();
    testing::git(dir, {"commit", "-q", "--amend", "-m", "feature amended"});
    auto forced = repo.push_force_with_lease();
    if (c.local) {
      const std::string text = "feature follows the local branch main, not a branch of a remote, so nothing was "
                               "pushed; to publish it, drop that upstream (git branch --unset-upstream feature) and "
                               "Push again, which sends it to origin";
      ASSERT_FALSE(pushed);
      EXPECT_EQ(pushed.error().message(), text);
      ASSERT_FALSE(forced);
      EXPECT_EQ(forced.error().message(), text);
      EXPECT_EQ(testing::rev(dir, "main"), main_was) << "the local main took the branch";
      EXPECT_THAT(testing::git(bare, {"branch", "--list", "feature"}), Not(HasSubstr("feature")));
      continue;
    }
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_THAT(*pushed, HasSubstr("feature -> feature"));
    ASSERT_TRUE(forced) << forced.error().message();
    EXPECT_EQ(testing::rev(fork, "feature"), testing::rev(dir, "HEAD"));
    EXPECT_THAT(testing::git(bare, {"branch", "--list", "feature"}), Not(HasSubstr("feature")));
    EXPECT_EQ(testing::git(dir, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/main");
  }
}

// Where a push goes is the remote's address and the branch there, however
// the branch names the remote: an upstream given as origin's URL (plain, as a
// file URL, with a trailing slash) or as a second remote with origin's URL,
// never fetched, is origin's main all the same, and neither button puts the
// branch there unreviewed. A remote at another address is not origin's.
TEST_F(GitTest, APushOntoTheLandingBranchIsRefusedHoweverItsRemoteIsNamed) {
  const struct {
    const char* name;
    std::function<std::string(const fs::path& bare)> remote;  // branch.feature.remote; empty adds none
    bool lands;
  } cases[] = {
      {"url", [](const fs::path& bare) { return bare.string(); }, true},
      {"file-url", [](const fs::path& bare) { return "file://" + bare.string() + "/"; }, true},
      {"mirror", [](const fs::path&) { return std::string("mirror"); }, true},
      {"elsewhere", [](const fs::path&) { return std::string("elsewhere"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / (std::string("land-") + c.name);
    fs::create_directories(base);
    auto dir = testing::linear_repo(base / "w", 1);
    auto bare = testing::add_bare_origin(dir, base);
    testing::git(dir, {"fetch", "-q", "origin"});
    testing::git(dir, {"remote", "set-head", "origin", "main"});
    testing::git(dir, {"remote", "add", "mirror", bare.string()});
    const fs::path other = base / "other.git";
    testing::git(base, {"init", "-q", "--bare", "-b", "main", other.string()});
    testing::git(dir, {"remote", "add", "elsewhere", other.string()});
    testing::git(dir, {"switch", "-q", "-c", "feature"});
    testing::git(dir, {"config", "branch.feature.remote", c.remote(bare)});
    testing::git(dir, {"config", "branch.feature.merge", "refs/heads/main"});
    testing::git(dir, {"config", "push.default", "upstream"});
    testing::commit_file(dir, "f.txt", "1\n", "unreviewed");
    const std::string main_was = testing::rev(bare, "main");
    auto repo = testing::open_repo(dir);
    for (const bool force : {false, true}) {
      auto onto = force ? repo.push_force_with_lease() : repo.push_current();
      if (!c.lands) {
        // (Once fetched, that remote's main is the one this branch lands on.)
        ASSERT_TRUE(onto) << onto.error().message();
        EXPECT_EQ(testing::rev(other, "main"), testing::rev(dir, "HEAD"));
        break;
      }
      ASSERT_FALSE(onto) << *onto;
      EXPECT_THAT(onto.error().message(), HasSubstr("where work lands after review: "));
      EXPECT_EQ(testing::rev(bare, "main"), main_was) << "pushed onto main, force " << force;
    }
  }
}

// With a fork to push to (remote.pushDefault), the branch's pushed state is
// the fork's branch, which both buttons send to: before the first push there
// is none, after it the counts read against the fork's, and a rewrite
// replaced there leaves nothing to push. The upstream stays what it was.
TEST_F(GitTest, ABranchPushedToAForkCountsAgainstTheFork) {
  for (const std::string tracked : {"origin/main", "origin/feature"}) {
    SCOPED_TRACE(tracked);
    const fs::path base = tmp / ("fork-" + tracked.substr(7));
    fs::create_directories(base);
    auto dir = testing::linear_repo(base / "w", 1);
    testing::add_bare_origin(dir, base);
    const fs::path fork = base / "fork.git";
    testing::git(base, {"init", "-q", "--bare", "-b", "main", fork.string()});
    testing::git(dir, {"remote", "add", "fork", fork.string()});
    testing::git(dir, {"push", "-q", "origin", "main:feature"});
    testing::git(dir, {"fetch", "-q", "origin"});
    testing::git(dir, {"config", "remote.pushDefault", "fork"});
    testing::git(dir, {"switch", "-q", "--track", "-c", "feature", tracked});
    testing::commit_file(dir, "f.txt", "1\n", "feature");
    auto repo = testing::open_repo(dir);
    auto read = [&] { return pushed_state(repo); };
    using State = std::tuple<std::optional<std::string>, unsigned, unsigned>;
    EXPECT_EQ(read(), (State{std::nullopt, 0u, 0u})) << "never pushed to the fork";
    ASSERT_TRUE(repo.push_current());
    EXPECT_EQ(read(), (State{"fork/feature", 0u, 0u}));
    testing::git(dir, {"commit", "-q", "--amend", "-m", "feature amended"});
    EXPECT_EQ(read(), (State{"fork/feature", 1u, 1u}));
    ASSERT_TRUE(repo.push_force_with_lease());
    EXPECT_EQ(read(), (State{"fork/feature", 0u, 0u}));
    EXPECT_EQ(testing::git(dir, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), tracked);
  }
}

TEST_F(GitTest, LeasedPushesAndRemoteBranchDeletion) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  auto bare = testing::add_bare_origin(dir, tmp.path());
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  std::string head = testing::rev(dir, "HEAD"), older = testing::rev(dir, "HEAD~1");

  ASSERT_TRUE(repo.push_force("origin", older, "topic"));
  EXPECT_EQ(testing::rev(bare, "topic"), older);

  auto stale = repo.push_with_lease("origin", head, "topic", head);
  ASSERT_FALSE(stale) << "the remote branch is not at the expected commit";
  EXPECT_EQ(testing::rev(bare, "topic"), older);
  auto leased = repo.push_with_lease("origin", head, "topic", older);
  ASSERT_TRUE(leased) << leased.error().message();
  EXPECT_EQ(testing::rev(bare, "topic"), head);

  ASSERT_TRUE(repo.delete_remote_branch("origin", "topic"));
  auto again = repo.delete_remote_branch("origin", "topic");
  EXPECT_TRUE(again) << again.error().message() << " (an already deleted branch counts as deleted)";
  auto nowhere = repo.delete_remote_branch(tmp.path().string() + "/none.git", "topic");
  ASSERT_FALSE(nowhere);
  ASSERT_NE(nowhere.error().as<GitError::Failed>(), nullptr);
  EXPECT_EQ(nowhere.error().as<GitError::Failed>()->command, "push --delete");
  testing::expect_fsck_clean(bare);
}

// The sleep a hook of `bare` started, once the hook wrote its pid.
pid_t hook_sleep(const fs::path& bare) {
  const fs::path file = bare / "sleep.pid";
  for (int i = 0; i < 2000 && testing::read_file(file).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<pid_t>(std::atol(testing::read_file(file).c_str()));
}

// Whether the process has ended (gone, or a zombie its new parent has not
// reaped yet), asked for a few seconds: a killed process ends at once, but
// its parent's reaping may come a moment later.
bool ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const std::string stat = testing::read_file(fmt::format("/proc/{}/stat", pid));
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || stat.substr(paren + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A hook of a local remote that hangs without a word ends a person's push
// after the quiet limit, not the whole one, with a text that names the
// remote; git, its receive-pack, the hook and what the hook started all end.
TEST_F(GitTest, APushWhoseRemoteHookHangsEndsAsStalledWithAllItStarted) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  auto bare = testing::add_bare_origin(dir, tmp.path());
  testing::git(dir, {"push", "-q", "-u", "origin", "main"});
  auto repo = testing::open_repo(dir);
  testing::write_file(bare / "hooks" / "pre-receive",
                      "#!/bin/sh\nsleep 400 &\necho $! > \"$PWD/sleep.pid\"\nwait\n");
  fs::permissions(bare / "hooks" / "pre-receive", fs::perms::owner_all);
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const std::string expected =
      "git push stalled: origin said nothing for 2 seconds (its hooks, or the remote itself, are not answering)";
  const struct {
    const char* name;
    std::function<GitResult<std::string>()> push;
  } cases[] = {
      {"the Git tab's push", [&] { return repo.push_current(); }},
      {"the landing's push",
       [&] { return repo.push_with_lease("origin", testing::rev(dir, "HEAD"), "main", testing::rev(bare, "main")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bare / "sleep.pid");
    testing::commit_file(dir, "f.txt", c.name, c.name);
    const auto started = std::chrono::steady_clock::now();
    auto pushed = c.push();
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const pid_t sleeper = hook_sleep(bare);
    ASSERT_GT(sleeper, 0) << "the hook did not run";
    EXPECT_TRUE(ended(sleeper)) << "the hook's sleep outlived the push";
  }
}

// A git:// remote that takes the connection and never answers ends the
// Git tab's fetch and pulls, and the landing's and the queue's fetch, after
// the quiet limit, with a text that names the remote.
TEST_F(GitTest, FetchesAndPullsFromARemoteThatSaysNothingEndAsStalled) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{listener};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  testing::git(tmp.path(), {"clone", "-q", bare.string(), "work"});
  const fs::path dir = tmp / "work";
  testing::git(dir, {"remote", "set-url", "origin", fmt::format("git://127.0.0.1:{}/r.git", ntohs(at.sin_port))});
  auto repo = testing::open_repo(dir);
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const struct {
    const char* name;
    bool users;
    std::function<GitResult<std::string>()> run;
    const char* command;
  } cases[] = {
      {"the Git tab's fetch", true, [&] { return repo.fetch_all(); }, "fetch"},
      {"the Git tab's pull", true, [&] { return repo.pull_ff_only(); }, "pull"},
      {"the Git tab's pull with rebase", true, [&] { return repo.pull_rebase(); }, "pull"},
      {"the landing's and the queue's fetch", false, [&] { return repo.fetch_prune("origin"); }, "fetch"},
      {"the program's fetch of every remote", false, [&] { return repo.fetch_all(); }, "fetch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<UsersOwnGit> own;
    if (c.users) own.emplace();
    const auto started = std::chrono::steady_clock::now();
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("git {} stalled: origin said nothing for 2 seconds (its hooks, or the remote itself, "
                          "are not answering)",
                          c.command));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  }
}

// A pull whose transfer finished but whose checkout's own hook hangs is not
// a silent remote: the text says which hung, and a rebase it left half done
// is named with the way out. The pulled commits are there (merge) or the
// rebase is under way, as the text says.
TEST_F(GitTest, APullWhoseCheckoutHookHangsSaysSoAndWhatItLeftUnderWay) {
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const struct {
    const char* hook;
    bool rebase;
    const char* text;
  } cases[] = {
      {"post-merge", false, "pulled from origin: main is at "},
      {"post-checkout", true,
       "git pull stalled: the transfer from origin finished, but a hook of this checkout did not end within 2 "
       "seconds, and the rebase is left under way: the Git tab offers Continue and Abort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const fs::path base = tmp / c.hook;
    fs::create_directories(base);
    auto upstream = testing::linear_repo(base / "up", 1);
    auto bare = testing::add_bare_origin(upstream, base);
    testing::git(base, {"clone", "-q", bare.string(), "work"});
    const fs::path dir = base / "work";
    testing::commit_file(upstream, "theirs.txt", "t\n", "theirs");
    testing::git(upstream, {"push", "-q", "origin", "main"});
    if (c.rebase) testing::commit_file(dir, "mine.txt", "m\n", "mine");
    testing::write_file(dir / ".git" / "hooks" / c.hook, "#!/bin/sh\nsleep 400\n");
    fs::permissions(dir / ".git" / "hooks" / c.hook, fs::perms::owner_all);
    auto repo = testing::open_repo(dir);
    UsersOwnGit own;
    auto pulled = c.rebase ? repo.pull_rebase() : repo.pull_ff_only();
    ASSERT_FALSE(pulled);
    if (c.rebase) {
      EXPECT_EQ(pulled.error().message(), c.text);
    } else {
      EXPECT_EQ(pulled.error().message(), c.text + testing::rev(bare, "main").substr(0, 7) +
                                              ", but a hook of this checkout did not end within 2 seconds");
    }
    auto left = repo.in_progress();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->has_value(), c.rebase);
    if (!c.rebase) {
      EXPECT_EQ(testing::rev(dir, "HEAD"), testing::rev(bare, "main"));
    }
  }
}

// A rebase (the pull's, or the Git tab's Rebase) that went through but whose
// post-rewrite hook hangs: the branch stands rebased on the pulled commit and
// the text says so. Nothing is left under way for an Abort to take back, and
// the changes an autostash had put aside are kept in the stash list. The
// same holds where the user's config picks git's other rebase backend.
TEST_F(GitTest, ARebaseWhoseClosingHookHangsSaysTheBranchMovedAndLeavesNothingUnderWay) {
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const struct {
    const char* name;
    bool pull;
    bool autostash;
    const char* done;
    const char* backend;  // the user's rebase.backend, if any
  } cases[] = {
      {"pull", true, false, "pulled from origin and rebased", nullptr},
      {"pull-autostash", true, true, "pulled from origin and rebased", nullptr},
      {"rebase", false, false, "the rebase went through", nullptr},
      {"pull-apply", true, false, "pulled from origin and rebased", "apply"},
      {"rebase-apply", false, false, "the rebase went through", "apply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / c.name;
    fs::create_directories(base);
    auto upstream = testing::linear_repo(base / "up", 1);
    auto bare = testing::add_bare_origin(upstream, base);
    testing::git(base, {"clone", "-q", bare.string(), "work"});
    const fs::path dir = base / "work";
    testing::commit_file(upstream, "theirs.txt", "t\n", "theirs");
    testing::git(upstream, {"push", "-q", "origin", "main"});
    testing::commit_file(dir, "mine.txt", "m\n", "mine");
    if (!c.pull) testing::git(dir, {"fetch", "-q"});
    if (c.backend) testing::git(dir, {"config", "rebase.backend", c.backend});
    if (c.autostash) {
      testing::git(dir, {"config", "rebase.autoStash", "true"});
      testing::write_file(dir / "mine.txt", "not yet committed\n");
    }
    testing::write_file(dir / ".git" / "hooks" / "post-rewrite", "#!/bin/sh\nsleep 400\n");
    fs::permissions(dir / ".git" / "hooks" / "post-rewrite", fs::perms::owner_all);
    auto repo = testing::open_repo(dir);
    UsersOwnGit own;
    std::string text;
    if (c.pull) {
      auto pulled = repo.pull_rebase();
      ASSERT_FALSE(pulled);
      text = pulled.error().message();
    } else {
      auto rebased = repo.rebase_conflicts("origin/main");
      ASSERT_FALSE(rebased);
      text = rebased.error().message();
    }
    EXPECT_EQ(text, fmt::format("{}: main is at {}, but a hook of this checkout did not end within 2 seconds{}",
                                c.done, testing::rev(dir, "HEAD").substr(0, 7),
                                c.autostash ? "; the uncommitted changes git had put aside for the rebase are in "
                                              "the stash list"
                                            : ""));
    auto left = repo.in_progress();
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->has_value());
    EXPECT_EQ(testing::git(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(testing::rev(dir, "HEAD~1"), testing::rev(bare, "main"));
    EXPECT_EQ(testing::git(dir, {"log", "-1", "--format=%s"}), "mine");
    if (c.autostash) {
      EXPECT_EQ(testing::git(dir, {"show", "stash@{0}:mine.txt"}), "not yet committed");
    }
  }
}

// A rebase that hangs in a hook before it went through leaves the branch
// where it was; one that hangs mid-way is left under way, as the text says.
TEST_F(GitTest, ARebaseWhoseEarlierHookHangsSaysWhatItLeft) {
  const testing::QuietLimit quiet(std::chrono::milliseconds(2000));
  const struct {
    const char* hook;
    const char* text;
    bool under_way;
  } cases[] = {
      {"pre-rebase", "git rebase stalled: a hook of this checkout did not end within 2 seconds", false},
      {"post-checkout",
       "git rebase stalled: a hook of this checkout did not end within 2 seconds, and the rebase is left under way: "
       "the Git tab offers Continue and Abort",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const fs::path dir = testing::linear_repo(tmp / c.hook, 1);
    testing::git(dir, {"switch", "-q", "-c", "feature"});
    testing::commit_file(dir, "mine.txt", "m\n", "mine");
    testing::git(dir, {"switch", "-q", "main"});
    testing::commit_file(dir, "theirs.txt", "t\n", "theirs");
    testing::git(dir, {"switch", "-q", "feature"});
    const std::string before = testing::rev(dir, "HEAD");
    testing::write_file(dir / ".git" / "hooks" / c.hook, "#!/bin/sh\nsleep 400\n");
    fs::permissions(dir / ".git" / "hooks" / c.hook, fs::perms::owner_all);
    auto repo = testing::open_repo(dir);
    UsersOwnGit own;
    auto rebased = repo.rebase_conflicts("main");
    ASSERT_FALSE(rebased);
    EXPECT_EQ(rebased.error().message(), c.text);
    auto left = repo.in_progress();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->has_value(), c.under_way);
    EXPECT_EQ(testing::rev(dir, "feature"), before);
  }
}

TEST_F(GitTest, QuietExchangesNameOnlyTheCommandWhenTheyFail) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  const fs::path origin = testing::add_bare_origin(dir, tmp.path());
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  auto ok = repo.fetch_quiet("origin", {"+refs/heads/*:refs/remotes/origin/*"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "");
  EXPECT_EQ(testing::rev(dir, "origin/main"), testing::rev(dir, "HEAD"));
  EXPECT_EQ(repo.last_fetch_ms().value(), std::nullopt) << "a quiet fetch is no last fetch of the remote";

  auto bad = repo.fetch_quiet("file://" + origin.string(), {"refs/heads/absent"}, "Authorization: Bearer s3cret");
  ASSERT_FALSE(bad);
  const auto* f = bad.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->command, "fetch");
  EXPECT_THAT(f->stderr_text, HasSubstr("absent"));
  EXPECT_THAT(bad.error().message(), Not(HasSubstr("s3cret")));
}

// The program's own fetch of every remote goes one remote at a time; it
// must still fetch what "fetch --all" fetches: past a remote that fails,
// without the remotes set to be skipped, and fail in the end.
TEST_F(GitTest, FetchOfEveryRemoteFetchesWhatGitsOwnWould) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  fs::path bare = tmp / "up.git";
  testing::git(tmp.path(), {"clone", "-q", "--bare", upstream.string(), bare.string()});
  for (bool users : {false, true}) {
    SCOPED_TRACE(users ? "the user's own git" : "the program's own git");
    const fs::path dir = tmp / (users ? "users" : "own");
    testing::init_repo(dir);
    testing::git(dir, {"remote", "add", "gone", (tmp / "absent.git").string()});
    testing::git(dir, {"remote", "add", "good", bare.string()});
    testing::git(dir, {"remote", "add", "skipped", bare.string()});
    testing::git(dir, {"config", "remote.skipped.skipFetchAll", "true"});
    auto repo = testing::open_repo(dir);
    std::optional<UsersOwnGit> own;
    if (users) own.emplace();
    auto fetched = repo.fetch_all();
    ASSERT_FALSE(fetched);
    const auto* failed = fetched.error().as<GitError::Failed>();
    ASSERT_NE(failed, nullptr) << fetched.error().message();
    EXPECT_EQ(failed->command, "fetch --all --prune");
    EXPECT_THAT(failed->stderr_text, HasSubstr("absent.git"));
    EXPECT_EQ(testing::rev(dir, "refs/remotes/good/main"), testing::rev(upstream, "main"));
    EXPECT_EQ(testing::git_raw(dir, {"rev-parse", "-q", "--verify", "refs/remotes/skipped/main"}).code, 1);
  }
}

// The time of the last fetch is that of the last one that worked: one that
// failed leaves it where it was, by either git.
TEST_F(GitTest, AFailedFetchLeavesTheTimeOfTheLastFetch) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  for (bool users : {false, true}) {
    SCOPED_TRACE(users ? "the user's own git" : "the program's own git");
    const fs::path dir = tmp / (users ? "users" : "own");
    testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
    auto repo = testing::open_repo(dir);
    std::optional<UsersOwnGit> own;
    if (users) own.emplace();
    ASSERT_EQ(repo.last_fetch_ms().value(), std::nullopt);
    testing::git(dir, {"remote", "set-url", "origin", (tmp / "absent.git").string()});
    ASSERT_FALSE(repo.fetch_all());
    ASSERT_FALSE(repo.fetch_prune("origin"));
    EXPECT_EQ(repo.last_fetch_ms().value(), std::nullopt) << "no fetch has worked yet";

    testing::git(dir, {"remote", "set-url", "origin", bare.string()});
    ASSERT_TRUE(repo.fetch_prune("origin"));
    const fs::path head = dir / ".git" / "FETCH_HEAD";
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0), 0);
    testing::git(dir, {"remote", "set-url", "origin", (tmp / "absent.git").string()});
    ASSERT_FALSE(repo.fetch_all());
    ASSERT_FALSE(repo.fetch_prune("origin"));
    EXPECT_EQ(repo.last_fetch_ms().value(), std::optional<uint64_t>(1000000000000ULL));

    testing::git(dir, {"remote", "set-url", "origin", bare.string()});
    ASSERT_TRUE(repo.fetch_all());
    EXPECT_GT(repo.last_fetch_ms().value().value_or(0), 1000000000000ULL) << "a fetch that worked moves it on";
  }
}

// A remote whose upload-pack holds each fetch, once git has emptied and
// re-timed FETCH_HEAD, until the test lets it go on: the n-th fetch makes
// the folder started.n, waits for go.n, then fails or goes on.
void hold_fetches(const fs::path& dir, const fs::path& marks, bool fails) {
  fs::create_directories(marks);
  const fs::path script = marks / "upload-pack";
  testing::write_file(script, fmt::format("#!/bin/sh\ni=1\nwhile ! mkdir '{0}/started.'$i 2>/dev/null; do i=$((i+1)); done\n"
                                          "while [ ! -e '{0}/go.'$i ]; do sleep 0.01; done\n{1}\n",
                                          marks.string(), fails ? "exit 1" : "exec git upload-pack \"$@\""));
  fs::permissions(script, fs::perms::owner_all);
  testing::git(dir, {"config", "remote.origin.uploadpack", script.string()});
}

void wait_for(const fs::path& mark) {
  for (int i = 0; i < 3000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(mark)) << mark;
}

// The Git tab's Fetch, on a thread of its own as the program runs it.
std::thread fetch_in_background(const Repo& repo, bool& worked) {
  return std::thread([&repo, &worked] {
    const UsersOwnGit own;
    worked = static_cast<bool>(repo.fetch_all());
  });
}

// Whenever the checkout is read while the program's fetch runs (the watch,
// a page's status), the last fetch is the last one that worked: not the
// time git gave FETCH_HEAD as the fetch began, which a failed fetch would
// leave told as a good one. The time of a fetch that works shows once it
// is done, and one made in a terminal still counts.
TEST_F(GitTest, ReadsWhileAFetchRunsTellTheLastFetchThatWorked) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  const uint64_t past_ms = 1000000000000ULL;
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  struct Case {
    const char* name;
    bool fetched_before;
    bool fails;
  };
  int n = 0;
  for (const Case& c : {Case{"fetched before, the fetch fails", true, true},
                        Case{"fetched before, the fetch works", true, false},
                        Case{"never fetched, the fetch fails", false, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp / fmt::format("work{}", ++n);
    testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
    const fs::path head = dir / ".git" / "FETCH_HEAD";
    auto repo = testing::open_repo(dir);
    const auto cloned = repo.remote_read_ms().value();
    ASSERT_TRUE(cloned);
    if (c.fetched_before) {
      testing::git(dir, {"fetch", "-q"});
      ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0), 0);
    }
    const std::optional<uint64_t> before = c.fetched_before ? std::optional<uint64_t>(past_ms) : std::nullopt;
    const fs::path marks = tmp / fmt::format("marks{}", n);
    hold_fetches(dir, marks, c.fails);

    bool worked = false;
    std::thread fetch = fetch_in_background(repo, worked);
    wait_for(marks / "started.1");
    struct stat st {};
    ASSERT_EQ(::stat(head.c_str(), &st), 0) << "git made FETCH_HEAD anew";
    ASSERT_GT(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(repo.last_fetch_ms().value(), before);
    EXPECT_EQ(repo.remote_read_ms().value(), before ? before : cloned);
    testing::write_file(marks / "go.1", "");
    fetch.join();
    EXPECT_EQ(worked, !c.fails);
    if (c.fails) {
      EXPECT_EQ(repo.last_fetch_ms().value(), before);
      EXPECT_EQ(repo.remote_read_ms().value(), before ? before : cloned);
    } else {
      EXPECT_GT(repo.last_fetch_ms().value().value_or(0), past_ms);
    }

    // A fetch in a terminal, which the program did not run, still counts.
    testing::git(dir, {"config", "--unset", "remote.origin.uploadpack"});
    ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0) == 0, fs::exists(head));
    testing::git(dir, {"fetch", "-q"});
    EXPECT_GT(repo.last_fetch_ms().value().value_or(0), past_ms);
  }
}

// Two of the program's fetches at once, the second begun after the first
// had re-timed FETCH_HEAD: both failing leaves the time of the fetch before
// them, whichever ends first.
TEST_F(GitTest, OverlappingFailedFetchesLeaveTheTimeBeforeThem) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const std::optional<uint64_t> before(1000000000000ULL);
  for (const char* first_to_end : {"1", "2"}) {
    SCOPED_TRACE(fmt::format("fetch {} ends first", first_to_end));
    const fs::path dir = tmp / fmt::format("work{}", first_to_end);
    testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
    testing::git(dir, {"fetch", "-q"});
    const fs::path head = dir / ".git" / "FETCH_HEAD";
    ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0), 0);
    const fs::path marks = tmp / fmt::format("marks{}", first_to_end);
    hold_fetches(dir, marks, true);
    auto repo = testing::open_repo(dir);
    bool one = true, two = true;
    std::thread a = fetch_in_background(repo, one);
    wait_for(marks / "started.1");
    std::thread b = fetch_in_background(repo, two);
    wait_for(marks / "started.2");
    const std::string second_to_end = std::string(first_to_end) == "1" ? "2" : "1";
    testing::write_file(marks / ("go." + std::string(first_to_end)), "");
    (std::string(first_to_end) == "1" ? a : b).join();
    EXPECT_EQ(repo.last_fetch_ms().value(), before);
    testing::write_file(marks / ("go." + second_to_end), "");
    (std::string(first_to_end) == "1" ? b : a).join();
    EXPECT_FALSE(one);
    EXPECT_FALSE(two);
    EXPECT_EQ(repo.last_fetch_ms().value(), before);
  }
}

// A fetch in a terminal that works while the program's fails stands: the
// failed fetch neither puts its older time back nor removes the file.
TEST_F(GitTest, AFailedFetchLeavesATerminalsFetchThatWorkedMeanwhile) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const uint64_t past_ms = 1000000000000ULL;
  for (bool fetched_before : {true, false}) {
    SCOPED_TRACE(fetched_before ? "fetched before" : "never fetched");
    const fs::path dir = tmp / fmt::format("work{}", fetched_before);
    testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
    const fs::path head = dir / ".git" / "FETCH_HEAD";
    if (fetched_before) {
      testing::git(dir, {"fetch", "-q"});
      ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0), 0);
    }
    const fs::path marks = tmp / fmt::format("marks{}", fetched_before);
    hold_fetches(dir, marks, true);
    auto repo = testing::open_repo(dir);
    bool worked = true;
    std::thread fetch = fetch_in_background(repo, worked);
    wait_for(marks / "started.1");
    testing::git(dir, {"fetch", "-q", "--upload-pack=git-upload-pack"});
    EXPECT_GT(repo.last_fetch_ms().value().value_or(0), past_ms);
    testing::write_file(marks / "go.1", "");
    fetch.join();
    EXPECT_FALSE(worked);
    EXPECT_TRUE(fs::exists(head));
    EXPECT_GT(repo.last_fetch_ms().value().value_or(0), past_ms);
  }
}

// The program's pull fetches too: one whose fetch fails leaves the time of
// the last fetch that worked, both when the branch has an upstream and when
// git's own pull runs (none).
TEST_F(GitTest, APullWhoseFetchFailsLeavesTheLastFetchsTime) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const std::optional<uint64_t> before(1000000000000ULL);
  for (bool tracked : {true, false}) {
    SCOPED_TRACE(tracked ? "with an upstream" : "git's own pull");
    const fs::path dir = tmp / fmt::format("work{}", tracked);
    testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
    if (!tracked) testing::git(dir, {"branch", "--unset-upstream"});
    testing::git(dir, {"fetch", "-q"});
    const fs::path head = dir / ".git" / "FETCH_HEAD";
    ASSERT_EQ(::utimensat(AT_FDCWD, head.c_str(), past, 0), 0);
    const fs::path marks = tmp / fmt::format("marks{}", tracked);
    hold_fetches(dir, marks, true);
    testing::write_file(marks / "go.1", "");
    auto repo = testing::open_repo(dir);
    const UsersOwnGit own;
    EXPECT_FALSE(repo.pull_ff_only());
    EXPECT_TRUE(fs::exists(marks / "started.1"));
    EXPECT_EQ(repo.last_fetch_ms().value(), before);
  }
}

// Each linked work tree's fetch writes a FETCH_HEAD of its own, and the
// remotes it read are every checkout's: all of them tell its time, and a
// failed fetch in one leaves the others' time.
TEST_F(GitTest, AFetchInALinkedWorkTreeIsEveryCheckoutsLastFetch) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  const fs::path dir = tmp / "work";
  testing::git(tmp.path(), {"clone", "-q", bare.string(), dir.string()});
  testing::git(dir, {"worktree", "add", "-q", (tmp / "linked").string()});
  auto main_repo = testing::open_repo(dir);
  auto linked = testing::open_repo(tmp / "linked");
  ASSERT_EQ(main_repo.last_fetch_ms().value(), std::nullopt);
  ASSERT_TRUE(linked.fetch_prune("origin"));
  const auto fetched = linked.last_fetch_ms().value();
  ASSERT_TRUE(fetched);
  EXPECT_EQ(main_repo.last_fetch_ms().value(), fetched);

  const fs::path marks = tmp / "marks";
  hold_fetches(dir, marks, true);
  bool worked = true;
  std::thread fetch = fetch_in_background(main_repo, worked);
  wait_for(marks / "started.1");
  EXPECT_EQ(linked.last_fetch_ms().value(), fetched);
  testing::write_file(marks / "go.1", "");
  fetch.join();
  EXPECT_FALSE(worked);
  EXPECT_EQ(main_repo.last_fetch_ms().value(), fetched);
  EXPECT_EQ(linked.last_fetch_ms().value(), fetched);
}

TEST_F(GitTest, FetchesAndPullsReturnGitsOwnWords) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  testing::git(tmp.path(), {"clone", "-q", bare.string(), "work"});
  auto dir = tmp / "work";
  auto repo = testing::open_repo(dir);
  testing::commit_file(upstream, "two.txt", "2\n", "two");
  testing::git(upstream, {"push", "-q", "origin", "main"});

  auto fetched = repo.fetch_all();
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_THAT(*fetched, HasSubstr("main"));
  ASSERT_TRUE(repo.fetch_prune("origin"));
  auto pulled = repo.pull_ff_only();
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_THAT(*pulled, HasSubstr("Fast-forward"));
  EXPECT_EQ(testing::rev(dir, "HEAD"), testing::rev(upstream, "HEAD"));

  testing::commit_file(dir, "mine.txt", "m\n", "mine");
  testing::commit_file(upstream, "theirs.txt", "t\n", "theirs");
  testing::git(upstream, {"push", "-q", "origin", "main"});
  ASSERT_TRUE(repo.fetch_all());
  auto not_ff = repo.merge_ff_only("origin/main");
  ASSERT_FALSE(not_ff);
  ASSERT_NE(not_ff.error().as<GitError::Failed>(), nullptr);
  EXPECT_EQ(not_ff.error().as<GitError::Failed>()->command,
            "merge --ff-only --end-of-options origin/main");
  auto rebased = repo.pull_rebase();
  ASSERT_TRUE(rebased) << rebased.error().message();
  EXPECT_EQ(testing::rev(dir, "HEAD~1"), testing::rev(upstream, "HEAD"));
  ASSERT_TRUE(repo.push_force_with_lease());
  EXPECT_EQ(testing::rev(bare, "main"), testing::rev(dir, "HEAD"));
  testing::expect_fsck_clean(dir);
}

// The Git tab's Pull, Pull and replay mine, or a rebase onto origin/main.
GitResult<std::string> pull_or_rebase(const Repo& repo, const std::string& action) {
  if (action == "pull") return repo.pull_ff_only();
  if (action == "pull-rebase") return repo.pull_rebase();
  CV_TRY(repo.rebase("origin/main"));
  return std::string("rebased");
}

// A queue candidate deleted on the remote goes from the checkout with the
// next pull of either kind; a branch of the user's deleted there keeps its
// remote-tracking ref, as git's own pull keeps it, and so does a candidate
// the remote still has.
TEST_F(GitTest, APullPrunesTheQueuesGoneCandidatesAndNothingElse) {
  for (const std::string action : {"pull", "pull-rebase"}) {
    SCOPED_TRACE(action);
    auto upstream = testing::linear_repo(tmp / (action + "-up"), 1);
    const fs::path parent = tmp / (action + "-remote");
    fs::create_directories(parent);
    auto bare = testing::add_bare_origin(upstream, parent);
    testing::git(tmp.path(), {"clone", "-q", bare.string(), action + "-work"});
    auto dir = tmp / (action + "-work");
    auto repo = testing::open_repo(dir);
    for (const std::string b : {"corvane/queue/feature/noon", "corvane/queue/feature/later", "feature/mine"})
      testing::git(upstream, {"push", "-q", "origin", "HEAD:refs/heads/" + b});
    ASSERT_TRUE(repo.fetch_prune("origin"));
    testing::git(bare, {"branch", "-q", "-D", "corvane/queue/feature/noon", "feature/mine"});
    testing::commit_file(upstream, "two.txt", "2\n", "two");
    testing::git(upstream, {"push", "-q", "origin", "main"});

    auto pulled = pull_or_rebase(repo, action);
    ASSERT_TRUE(pulled) << pulled.error().message();
    EXPECT_EQ(testing::rev(dir, "HEAD"), testing::rev(upstream, "HEAD"));
    auto has = [&](const std::string& ref) {
      return !testing::git(dir, {"for-each-ref", "--format=%(refname)", ref}).empty();
    };
    EXPECT_FALSE(has("refs/remotes/origin/corvane/queue/feature/noon"));
    EXPECT_TRUE(has("refs/remotes/origin/corvane/queue/feature/later"));
    EXPECT_TRUE(has("refs/remotes/origin/feature/mine"));
  }
}

// git's own pull, its rebase pull and a rebase write over an ignored file
// that the commits they bring start to track: each names it and moves
// nothing, and once it is moved aside brings the file. A pull that cannot
// fast-forward still reads as the pull that failed.
TEST_F(GitTest, APullKeepsAnIgnoredFileThatTheUpstreamStartsToTrack) {
  // What stands in the way: a file the upstream starts to track, one the
  // branch's own commit stopped tracking while the upstream still tracks it,
  // and a file where the upstream adds a folder.
  enum class Shape { Tracks, UntrackedByMine, FolderOverFile };
  struct Case {
    const char* name;
    const char* action;
    Shape shape;
    bool local;  // the branch follows the local main, not origin's
    const char* doing;
  };
  const Case cases[] = {
      {"pull", "pull", Shape::Tracks, false, "pulling"},
      {"pull-rebase", "pull-rebase", Shape::Tracks, false, "pulling"},
      {"rebase", "rebase", Shape::Tracks, false, "rebasing"},
      {"pull-rebase untracked by mine", "pull-rebase", Shape::UntrackedByMine, false, "pulling"},
      {"rebase untracked by mine", "rebase", Shape::UntrackedByMine, false, "rebasing"},
      {"pull folder", "pull", Shape::FolderOverFile, false, "pulling"},
      {"pull-rebase folder", "pull-rebase", Shape::FolderOverFile, false, "pulling"},
      {"rebase folder", "rebase", Shape::FolderOverFile, false, "rebasing"},
      {"pull local", "pull", Shape::Tracks, true, "pulling"},
      {"pull-rebase local", "pull-rebase", Shape::Tracks, true, "pulling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / c.name;
    fs::create_directories(base);
    const std::string action = c.action;
    const bool folder = c.shape == Shape::FolderOverFile;
    const std::string in_way = folder ? "logs" : "config.json";
    const fs::path written = folder ? fs::path("logs") / "today.txt" : fs::path("config.json");
    auto upstream = testing::linear_repo(base / "up", 1);
    testing::commit_file(upstream, ".gitignore", "config.json\nlogs\n", "ignore config and logs");
    auto track = [&](const char* message) {
      testing::write_file(upstream / written, "default\n");
      testing::git(upstream, {"add", "-f", written.generic_string()});
      testing::git(upstream, {"commit", "-q", "-m", message});
    };
    if (c.shape == Shape::UntrackedByMine) track("track a default config");
    auto bare = testing::add_bare_origin(upstream, base);
    testing::git(base, {"clone", "-q", bare.string(), "work"});
    const fs::path dir = base / "work";
    auto repo = testing::open_repo(dir);
    if (c.local) testing::git(dir, {"switch", "-q", "--track", "-c", "feature", "main"});
    if (c.shape == Shape::UntrackedByMine) {
      testing::git(dir, {"rm", "-q", "--cached", "config.json"});
      testing::git(dir, {"commit", "-q", "-m", "keep my own config"});
      testing::commit_file(upstream, "theirs.txt", "t\n", "theirs");
    } else {
      if (action != "pull") testing::commit_file(dir, "mine.txt", "m\n", "mine");
      track("track a default");
    }
    testing::git(upstream, {"push", "-q", "origin", "main"});
    if (action == "rebase") testing::git(dir, {"fetch", "-q", "origin"});
    if (c.local) testing::git(dir, {"fetch", "-q", "origin", "main:main"});
    fs::remove_all(dir / in_way);
    testing::write_file(dir / in_way, "mine\n");
    const std::string before = testing::rev(dir, "HEAD");
    auto act = [&] { return pull_or_rebase(repo, action); };

    auto pulled = act();
    if (pulled) {
      ADD_FAILURE() << "went through: " << *pulled;
      continue;
    }
    EXPECT_EQ(pulled.error().message(), std::string(c.doing) + " would overwrite " + in_way +
                                            ", which is not committed here, so nothing moved; move it aside first");
    EXPECT_EQ(testing::read_file(dir / in_way), "mine\n");
    EXPECT_EQ(testing::rev(dir, "HEAD"), before);

    fs::rename(dir / in_way, base / "mine");
    pulled = act();
    ASSERT_TRUE(pulled) << pulled.error().message();
    if (c.shape == Shape::UntrackedByMine) EXPECT_FALSE(fs::exists(dir / written));
    else EXPECT_EQ(testing::read_file(dir / written), "default\n");
    EXPECT_EQ(testing::rev(dir, action == "pull" ? "HEAD" : "HEAD~1"), testing::rev(bare, "main"));
    testing::expect_fsck_clean(dir);
  }

  const fs::path dir = tmp / "pull" / "work";
  auto repo = testing::open_repo(dir);
  testing::commit_file(dir, "mine.txt", "m\n", "mine");
  testing::commit_file(tmp / "pull" / "up", "theirs.txt", "t\n", "theirs");
  testing::git(tmp / "pull" / "up", {"push", "-q", "origin", "main"});
  auto diverged = repo.pull_ff_only();
  ASSERT_FALSE(diverged);
  ASSERT_NE(diverged.error().as<GitError::Failed>(), nullptr);
  EXPECT_EQ(diverged.error().as<GitError::Failed>()->command, "pull --ff-only");
}

// Where the upstream makes a file of a submodule, git deletes the submodule's
// folder with whatever it holds and says nothing: a pull, a rebase pull or a
// rebase names the submodule and moves nothing while its folder holds an
// edit, an untracked file or a repository of its own (here a branch found
// nowhere else). A clean checkout of it goes through, as git would. Where the
// upstream puts files over the submodule's own, git refuses, and the check
// before it names them.
TEST_F(GitTest, ASubmoduleTheUpstreamMakesAFileOfIsInTheWayWhileItsFolderHoldsWork) {
  enum class Held { Nothing, Edit, Untracked, OwnRepository };
  struct Case {
    const char* name;
    const char* action;
    bool folder;  // the upstream puts a folder of files there, not a file
    Held held;
    const char* in_way;  // none: it goes through
  };
  const Case cases[] = {
      {"pull edit", "pull", false, Held::Edit, "sub"},
      {"pull-rebase untracked", "pull-rebase", false, Held::Untracked, "sub"},
      {"rebase own repository", "rebase", false, Held::OwnRepository, "sub"},
      {"rebase clean", "rebase", false, Held::Nothing, nullptr},
      {"pull over its files", "pull", true, Held::Nothing, "sub/f.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tmp / c.name;
    fs::create_directories(base);
    const std::string action = c.action;
    const fs::path sub_origin = testing::linear_repo(base / "s", 1);
    auto upstream = testing::linear_repo(base / "up", 1);
    testing::git(upstream, {"submodule", "add", "-q", sub_origin.string(), "sub"});
    testing::git(upstream, {"commit", "-q", "-m", "add sub"});
    auto bare = testing::add_bare_origin(upstream, base);
    testing::git(base, {"clone", "-q", "--recurse-submodules", bare.string(), "work"});
    const fs::path dir = base / "work";
    auto repo = testing::open_repo(dir);
    if (action != "pull") testing::commit_file(dir, "mine.txt", "m\n", "mine");
    testing::git(upstream, {"rm", "-q", "sub"});
    testing::write_file(upstream / (c.folder ? "sub/f.txt" : "sub"), "theirs\n");
    testing::git(upstream, {"add", "sub"});
    testing::git(upstream, {"commit", "-q", "-m", "sub is no submodule"});
    testing::git(upstream, {"push", "-q", "origin", "main"});
    if (action == "rebase") testing::git(dir, {"fetch", "-q", "origin"});
    const fs::path sub = dir / "sub";
    if (c.held == Held::Edit) testing::write_file(sub / "f.txt", "my edit\n");
    if (c.held == Held::Untracked) testing::write_file(sub / "notes.txt", "mine\n");
    if (c.held == Held::OwnRepository) {
      fs::remove_all(sub);
      testing::git(dir, {"clone", "-q", sub_origin.string(), "sub"});
      testing::git(sub, {"switch", "-q", "-c", "wip"});
      testing::commit_file(sub, "wip.txt", "w\n", "work in progress");
      testing::git(sub, {"switch", "-q", "main"});
    }
    const std::string before = testing::rev(dir, "HEAD");
    auto act = [&] { return pull_or_rebase(repo, action); };
    UsersOwnGit own;
    auto acted = act();
    if (!c.in_way) {
      ASSERT_TRUE(acted) << acted.error().message();
      EXPECT_EQ(testing::read_file(sub), "theirs\n");
      continue;
    }
    if (acted) {
      ADD_FAILURE() << "went through: " << *acted;
      continue;
    }
    EXPECT_EQ(acted.error().message(), fmt::format("{} would overwrite {}, which is not committed here, so nothing "
                                                   "moved; move it aside first",
                                                   action == "rebase" ? "rebasing" : "pulling", c.in_way));
    EXPECT_EQ(testing::rev(dir, "HEAD"), before);
    EXPECT_TRUE(fs::is_directory(sub));
    if (c.held == Held::Edit) {
      EXPECT_EQ(testing::read_file(sub / "f.txt"), "my edit\n");
    }
    if (c.held == Held::Untracked) {
      EXPECT_EQ(testing::read_file(sub / "notes.txt"), "mine\n");
    }
    if (c.held == Held::OwnRepository) {
      EXPECT_EQ(testing::git(sub, {"log", "-1", "--format=%s", "wip"}), "work in progress");
    }
  }
}

// A teammate's push that lands while the pull runs, after its fetch and
// check: the rebase goes onto the commit that was checked, and a file the
// later commit would write over is kept.
TEST_F(GitTest, PullAndReplayMineRebasesOntoTheCommitItChecked) {
  auto upstream = testing::linear_repo(tmp / "up", 1);
  testing::commit_file(upstream, ".gitignore", "local.cfg\n", "ignore local.cfg");
  auto bare = testing::add_bare_origin(upstream, tmp.path());
  testing::git(tmp.path(), {"clone", "-q", bare.string(), "work"});
  const fs::path dir = tmp / "work";
  testing::git(dir, {"switch", "-q", "-c", "feature", "--track", "origin/main"});
  testing::commit_file(dir, "mine.txt", "m\n", "mine");
  testing::write_file(dir / "local.cfg", "MY LOCAL\n");
  testing::commit_file(upstream, "one.txt", "1\n", "teammate 1");
  testing::git(upstream, {"push", "-q", "origin", "main"});
  const std::string first = testing::rev(upstream, "HEAD");
  testing::write_file(upstream / "local.cfg", "theirs\n");
  testing::git(upstream, {"add", "-f", "local.cfg"});
  testing::git(upstream, {"commit", "-q", "-m", "teammate 2 tracks local.cfg"});

  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  const std::string real = cv::platform::find_program("git", saved);
  ASSERT_FALSE(real.empty());
  fs::create_directories(tmp / "bin");
  testing::write_file(tmp / "bin" / "git",
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do case \"$a\" in rebase|--rebase)\n"
                      "  if [ ! -e '" + (tmp / "pushed").string() + "' ]; then : > '" + (tmp / "pushed").string() + "'\n"
                      "    env -i PATH=\"$PATH\" '" + real + "' -C '" + upstream.string() + "' push -q origin main; fi;;\n"
                      "esac; done\n"
                      "exec '" + real + "' \"$@\"\n");
  fs::permissions(tmp / "bin" / "git", fs::perms::owner_all);
  ::setenv("PATH", ((tmp / "bin").string() + ":" + saved).c_str(), 1);
  auto pulled = testing::open_repo(dir).pull_rebase();
  ::setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(pulled) << pulled.error().message();
  ASSERT_TRUE(fs::exists(tmp / "pushed"));
  EXPECT_EQ(testing::read_file(dir / "local.cfg"), "MY LOCAL\n");
  EXPECT_EQ(testing::rev(dir, "HEAD~1"), first);
  EXPECT_NE(testing::rev(bare, "main"), first);
  testing::expect_fsck_clean(dir);
}

// A git first on PATH that records the environment and arguments of fetch and
// push and hands every other command to the real git.
class FakeGitTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    fs::create_directories(tmp / "bin");
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    std::string real = cv::platform::find_program("git", saved_path_);
    ASSERT_FALSE(real.empty());
    testing::write_file(tmp / "bin" / "git",
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do case \"$a\" in fetch|push)\n"
                        "  env > '" + (tmp / "env").string() + "'\n"
                        "  printf '%s\\n' \"$@\" > '" + (tmp / "args").string() + "'\n"
                        "  exit 0;; esac; done\n"
                        "exec '" + real + "' \"$@\"\n");
    fs::permissions(tmp / "bin" / "git", fs::perms::owner_all);
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path_).c_str(), 1);
    ::setenv("GIT_TRACE", "1", 1);
    ::setenv("GIT_TRACE_CURL", "/tmp/curl.log", 1);
    ::setenv("GIT_CURL_VERBOSE", "1", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("GIT_TRACE");
    ::unsetenv("GIT_TRACE_CURL");
    ::unsetenv("GIT_CURL_VERBOSE");
  }
  std::vector<std::string> recorded(const char* name) {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(tmp / name));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string saved_path_;
};

TEST_F(FakeGitTest, BearerHeaderReachesOnlyTheTeamServerUrlThroughTheEnvironment) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::git(dir, {"remote", "add", "team", "https://team.example/git/stream.git"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  const std::string header = "Authorization: Bearer tok-123";

  // A remote's name would be read from the checkout's config.
  auto named = repo.fetch_quiet("team", {"refs/heads/a:refs/x/a"}, header);
  ASSERT_FALSE(named);
  EXPECT_THAT(named.error().message(), HasSubstr("goes to its address"));
  ASSERT_TRUE(repo.fetch_quiet("https://bot:pw@team.example/git/stream.git", {"refs/heads/a:refs/x/a"}, header));
  auto env = recorded("env");
  EXPECT_THAT(env, Contains("GIT_CONFIG_COUNT=4"));
  EXPECT_THAT(env, Contains("GIT_CONFIG_KEY_0=http.https://team.example/git/stream.git.extraHeader"));
  EXPECT_THAT(env, Contains("GIT_CONFIG_VALUE_0=" + header));
  // git sends the header on after a redirect to another host: none is followed.
  EXPECT_THAT(env, Contains("GIT_CONFIG_KEY_1=http.followRedirects"));
  EXPECT_THAT(env, Contains("GIT_CONFIG_VALUE_1=false"));
  for (const auto& e : env) {
    EXPECT_NE(e.rfind("GIT_TRACE", 0), 0u) << e;
    EXPECT_NE(e.rfind("GIT_CURL_VERBOSE", 0), 0u) << e;
  }
  auto args = recorded("args");
  EXPECT_THAT(args, Contains("--no-recurse-submodules"));
  for (const auto& a : args) EXPECT_THAT(a, Not(HasSubstr("tok-123")));

  ASSERT_TRUE(repo.push_quiet("https://team.example/git/other.git", {"HEAD:refs/heads/b"}, header));
  EXPECT_THAT(recorded("env"),
              Contains("GIT_CONFIG_KEY_0=http.https://team.example/git/other.git.extraHeader"));

  ASSERT_TRUE(repo.push_quiet("team", {}));
  for (const auto& e : recorded("env")) {
    EXPECT_NE(e.rfind("GIT_CONFIG_COUNT", 0), 0u) << e;
    EXPECT_NE(e.rfind("GIT_CONFIG_KEY_", 0), 0u) << e;
    EXPECT_NE(e.rfind("GIT_CONFIG_VALUE_", 0), 0u) << e;
  }
  args = recorded("args");
  auto after_root = std::find(args.begin(), args.end(), "-C");
  ASSERT_LT(std::distance(after_root, args.end()), std::ptrdiff_t(args.size()));
  EXPECT_EQ(std::vector<std::string>(after_root + 2, args.end()),
            (std::vector<std::string>{"push", "--quiet", "--end-of-options", "team"}));
}


// What a checkout's config can do to a git run of the program (an agent's
// shell may have set it): send an address elsewhere, directly or through an
// included file. A push or fetch that carries the token goes to the address
// it was given all the same, and the fetched refs land in the checkout.
TEST_F(GitTest, TheTokensExchangesTakeNothingFromTheCheckoutsConfig) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  const fs::path team = tmp / "team.git", other = tmp / "other.git";
  testing::git(tmp.path(), {"init", "-q", "--bare", team.string()});
  testing::git(tmp.path(), {"init", "-q", "--bare", other.string()});
  const std::string team_url = "file://" + team.string();
  const std::string other_url = "file://" + other.string();
  const fs::path included = tmp / "planted.gitconfig";
  testing::write_file(included, "[url \"" + other_url + "\"]\n\tinsteadOf = " + team_url + "\n");
  struct Case {
    std::string key, value;
  };
  const std::vector<Case> cases = {
      {"url." + other_url + ".insteadOf", team_url},
      {"url." + other_url + ".pushInsteadOf", team_url},
      {"include.path", included.string()},
  };
  auto repo = testing::open_repo(dir);
  const std::string header = "Authorization: Bearer tok-123";
  const std::string ref = "refs/corvane/streams/s";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    testing::git(dir, {"config", cases[i].key, cases[i].value});
    testing::commit_file(dir, "f.txt", "round " + std::to_string(i) + "\n", "round");
    testing::git(dir, {"update-ref", ref, "HEAD"});
    auto pushed = repo.push_quiet(team_url, {"+" + ref + ":" + ref}, header);
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(testing::rev(team, ref), testing::rev(dir, "HEAD"));
    EXPECT_EQ(testing::git_raw(other, {"rev-parse", "--verify", "--quiet", ref}).out, "");

    // The team's ref moved on elsewhere; a fetch brings it here, from the team.
    const std::string theirs = testing::git(team, {"commit-tree", "-p", testing::rev(team, ref), "-m", "theirs",
                                                   testing::rev(team, ref + "^{tree}")});
    testing::git(team, {"update-ref", ref, theirs});
    auto fetched = repo.fetch_quiet(team_url, {"+" + ref + ":" + ref}, header);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(testing::rev(dir, ref), theirs);
    testing::git(dir, {"config", "--unset", cases[i].key});
  }
  testing::expect_fsck_clean(dir);
}

// What a refused push's remote said, as a person reads it: a hostile or
// chatty hook cannot hide words, fake links, reorder text, show a password
// or send megabytes; git's own progress goes, a hook's own words stay.
TEST(PushReason, TellsTheHooksWordsPlainlyAndBriefly) {
  std::string many, many_said;
  for (int i = 1; i <= 25; ++i) many += fmt::format("remote: line {}\n", i);
  for (int i = 1; i <= 20; ++i) many_said += fmt::format("{}line {}", i == 1 ? "" : " ", i);
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
  const struct {
    const char* name;
    std::string stderr_text;
    std::string said;
  } cases[] = {
      {"plain words are kept whole", "remote: Pushes are frozen.\nremote: Ask Ann.\n",
       "Pushes are frozen. Ask Ann."},
      {"a terminal link goes whole", "remote: \x1b]8;;http://evil.example/\aclick me\x1b]8;;\a\n", "click me"},
      {"a title and colours go", "remote: \x1b]0;TITLE\x1b\\\x1b[31mDenied\x1b[0m\x1b(B\n", "Denied"},
      {"bidi, separators and C1 controls go",
       "remote: file \xe2\x80\xae" "exe.txt\xe2\x80\xac \xc2\x9b" "31mred\xe2\x80\xa8x\xe2\x81\xa6y\xc2\x85\n",
       "file exe.txt redxy"},
      {"format characters go, ordinary spaces stay",
       "remote: \xef\xbb\xbf" "bom a\xe2\x80\x8b" "b\xe2\x81\xa0" "c \xf3\xa0\x80\x80\xf3\xa0\x81\xb4"
       "\xf3\xa0\x81\xbf" "tag x\xe2\x80\x8a" "y\xc2\xa0" "z \xe2\x80\x8f" "d\n",
       "bom abc tag x\xe2\x80\x8a" "y\xc2\xa0" "z d"},
      {"a C1 CSI goes with its parameters, also after a \"[\"",
       "remote: \xc2\x9b[31mC1csi \xc2\x9b" "1;2Hmoved\n", "C1csi moved"},
      {"a password in an address is masked",
       "remote: see https://ann:s3cr3t@git.example/x, ssh://bob@host/y, http://host/@z\n",
       "see https://ann:***@git.example/x, ssh://bob@host/y, http://host/@z"},
      {"git's progress goes, words that begin alike stay",
       "remote: Counting objects: 100% (5/5), done.\rremote: Resolving deltas:  50% (1/2)\r"
       "remote: Total 3 (delta 0), reused 0 (delta 0), pack-reused 0\n"
       "remote: Total size 300 MB exceeds the limit\nremote: Done: your push is denied\n",
       "Total size 300 MB exceeds the limit Done: your push is denied"},
      {"only progress said: git's first sentence alone",
       "remote: Counting objects: 5, done.\nTo /tmp/r.git\n ! [remote rejected] main -> main (declined)\n",
       "git push failed (exit status 1)"},
      {"a porcelain push's refused refs", "To /tmp/r.git\n!\trefs/heads/a:refs/heads/a\t[rejected] (stale info)\n",
       "rejected (stale info)"},
      {"at most twenty lines", many, many_said + "…"},
      {"at most two thousand characters, cut between characters", "remote: " + accents + "\n",
       accents.substr(0, 4000) + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_reason(GitError(GitError::Failed{"push", c.stderr_text, 1})), c.said) << c.name;
  }
}

// Git's own report of a refused push keeps its lines and its own words
// ("To …", "! [remote rejected] …", "error: …") with the same care as the
// hook's reason: no escapes or progress, passwords masked, a few lines.
TEST(PushReport, KeepsGitsLinesPlainlyAndBriefly) {
  std::string many, many_said;
  for (int i = 1; i <= 25; ++i) many += fmt::format("remote: line {}\n", i);
  for (int i = 1; i <= 20; ++i) many_said += fmt::format("{}remote: line {}", i == 1 ? "" : "\n", i);
  const struct {
    const char* name;
    std::string stderr_text;
    std::string said;
  } cases[] = {
      {"git's lines as it wrote them",
       "remote: Counting objects: 100% (5/5), done.\rremote: \x1b[31mFrozen\x1b[0m for the release\n"
       "To https://ann:s3cr3t@git.example/r.git\n ! [remote rejected] main -> main (pre-receive hook declined)\n"
       "error: failed to push some refs to 'https://ann:s3cr3t@git.example/r.git'\n",
       "remote: Frozen for the release\nTo https://ann:***@git.example/r.git\n"
       "! [remote rejected] main -> main (pre-receive hook declined)\n"
       "error: failed to push some refs to 'https://ann:***@git.example/r.git'"},
      {"at most twenty lines", many, many_said + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_report(GitError(GitError::Failed{"push", c.stderr_text, 1})), c.said) << c.name;
  }
  EXPECT_EQ(push_report(GitError::other("no remote")), "no remote");
}

}  // namespace
}  // namespace cv::git
