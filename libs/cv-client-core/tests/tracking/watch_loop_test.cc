// The watch thread over a real checkout: its state reported at the first
// cycle and again only when the work tree changes, legacy refs moved on the
// first visit, a fetch reported though the work tree is the same, a burst of
// wake-ups during a cycle giving exactly one more cycle, a state that a
// page read between cycles reported once the checkout is no longer so, and
// a branch
// switched, a policy written, or the target moved in another worktree,
// between cycles looked at before the next.
#include "cv/core/tracking/watch_loop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/tracking/workspace_status.h"
#include "cv/git/repo.h"

namespace cv::core::track {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;

struct RecordingSink : WatchSink {
  std::mutex m;
  std::vector<std::string> streams;
  std::vector<WorkspaceState> states;
  void stream_changed(std::string_view s) override {
    std::lock_guard l(m);
    streams.emplace_back(s);
  }
  void workspace_changed(const WorkspaceState& s) override {
    std::lock_guard l(m);
    states.push_back(s);
  }
  std::size_t reported() {
    std::lock_guard l(m);
    return states.size();
  }
  bool reported_on(const fs::path& folder, const std::string& branch) {
    std::lock_guard l(m);
    return std::any_of(states.begin(), states.end(),
                       [&](const WorkspaceState& s) { return s.workspace == folder.string() && s.branch == branch; });
  }
};

class WatchLoop : public cv::core::testing::EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
    repo = cv::git::testing::init_repo(tmp / "w");
    commit_file(repo, "a.txt", "a\n", "a");
    repo = fs::canonical(repo);
    shared.engine = std::shared_ptr<Engine>(&*engine, [](Engine*) {});
    shared.lock = std::make_shared<agent::NamedMutex>("engine lock");
    shared.sink = sink;
    shared.folders = [this](Engine&) {
      ++cycles;
      return std::vector<std::string>{repo.string()};
    };
  }
  cv::git::testing::TempDir tmp;
  fs::path repo;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::atomic<int> cycles{0};
  WatchShared shared;
};

TEST_F(WatchLoop, ReportsTheStateFirstAndThenOnlyWhenItChanges) {
  git(repo, {"update-ref", "refs/morrowfell/heads/x", "HEAD"});
  git(repo, {"update-ref", "refs/corvane/heads/y", "HEAD"});
  WatchMemory memory;
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->states.size(), 1u);
  EXPECT_EQ(sink->states[0].workspace, repo.string());
  EXPECT_EQ(sink->states[0].branch, "main");
  // Legacy refs moved on the first visit; the system's own refs kept.
  EXPECT_EQ(git(repo, {"for-each-ref", "--format=%(refname)", "refs/morrowfell"}), "");
  EXPECT_EQ(git(repo, {"for-each-ref", "--format=%(refname)", "refs/corvane"}),
            "refs/corvane/heads/x\nrefs/corvane/heads/y");
  watch_cycle(shared, memory);
  EXPECT_EQ(sink->states.size(), 1u);
  cv::git::testing::write_file(repo / "b.txt", "b\n");
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->states.size(), 2u);
  EXPECT_NE(sink->states[1].digest, sink->states[0].digest);
}

// A fetch in a terminal leaves the work tree as it was, yet changes what the
// pages tell of the remote: the next cycle reports the checkout again, once,
// whether the fetch brought commits of a branch the checkout is not on or
// nothing at all (then only the time of the last fetch is new).
TEST_F(WatchLoop, AFetchInATerminalIsReportedAtTheNextCycle) {
  const fs::path bare = tmp / "origin.git";
  git(tmp.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  git(repo, {"remote", "add", "origin", bare.string()});
  git(repo, {"push", "-q", "origin", "main"});
  git(repo, {"switch", "-q", "-c", "feature"});
  const fs::path other = tmp / "other";
  git(tmp.path(), {"clone", "-q", bare.string(), other.string()});
  WatchMemory memory;
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->reported(), 1u);
  for (bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "origin's main moved" : "nothing new");
    const std::size_t before = sink->reported();
    if (moved) {
      commit_file(other, "b.txt", "b\n", "b");
      git(other, {"push", "-q", "origin", "main"});
    }
    // FETCH_HEAD's time is read to the millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    git(repo, {"fetch", "-q", "origin"});
    watch_cycle(shared, memory);
    EXPECT_EQ(sink->reported(), before + 1);
    watch_cycle(shared, memory);
    EXPECT_EQ(sink->reported(), before + 1) << "reported once";
  }
}

// The policy in force comes from the author's own policy.toml or from the
// target branch: either written between cycles makes the checkout's pass
// due at the next look, not at the next cycle; nothing written, none is.
TEST_F(WatchLoop, APolicyWrittenBetweenCyclesIsLookedAtBeforeTheNext) {
  git(repo, {"switch", "-q", "-c", "feature"});
  engine->projects_dir = tmp / "personal";
  auto id = cv::git::Repo::open(repo)->identity();
  ASSERT_TRUE(id);
  const auto own = personal::folder(*engine, id->id);
  ASSERT_TRUE(own);
  struct Case {
    const char* name;
    bool due;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"nothing written", false, [] {}},
      {"the author's own policy.toml", true, [&] {
         fs::create_directories(*own);
         cv::git::testing::write_file(*own / "policy.toml", "[review]\napprovals = 0\n");
       }},
      {"a commit on the target", true, [&] {
         git(repo, {"switch", "-q", "main"});
         commit_file(repo, ".corvane/policy.toml", "[review]\napprovals = 2\n", "policy");
         git(repo, {"switch", "-q", "feature"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchMemory memory;
    watch_cycle(shared, memory);
    ASSERT_TRUE(heads_moved(memory).empty());
    c.write();
    EXPECT_EQ(heads_moved(memory), c.due ? std::vector<std::string>{repo.string()} : std::vector<std::string>{});
  }
}

// The target moved by a commit in another worktree of the repository, one
// the program may not even know: the checkout whose branch lands on it is
// as it was, yet its pass is due at the next look and reports it again, so
// that an open land plan is read anew. Once: nothing moved, nothing told.
TEST_F(WatchLoop, ATargetMovedInAnotherWorktreeIsReportedForTheCheckoutOnABranch) {
  const fs::path linked = tmp / "linked";
  git(repo, {"worktree", "add", "-q", "-b", "feature", linked.string()});
  const fs::path linked_top = fs::canonical(linked);
  commit_file(linked_top, "f.txt", "f\n", "f");
  shared.folders = [&](Engine&) { return std::vector<std::string>{linked_top.string()}; };
  WatchMemory memory;
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->reported(), 1u);
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->reported(), 1u) << "nothing moved";
  commit_file(repo, "m.txt", "m\n", "main moves");
  EXPECT_EQ(heads_moved(memory), std::vector<std::string>{linked_top.string()});
  watch_folders(shared, memory, heads_moved(memory));
  ASSERT_EQ(sink->reported(), 2u);
  EXPECT_EQ(sink->states.back().workspace, linked_top.string());
  EXPECT_NE(sink->states.back().digest, sink->states.front().digest);
  watch_cycle(shared, memory);
  EXPECT_EQ(sink->reported(), 2u) << "reported once";
}

// A page's read between two cycles may find a state that neither cycle
// saw, such as a bisect started and reset in a terminal in between: the
// cycle that finds the checkout back as it reported it last reports it
// again, for that page to read it anew. A read of the state a cycle
// reported makes no report of its own.
TEST_F(WatchLoop, AStateAReadFoundBetweenCyclesIsFollowedByAReport) {
  shared.reads = std::make_shared<CheckoutReads>();
  // What the status command does for a page.
  auto page_reads = [&] {
    auto status = core::git::workspace_status(*engine, *shared.lock, repo.string());
    ASSERT_TRUE(status);
    ASSERT_FALSE(status->digest.empty());
    shared.reads->note(status->workspace, status->digest);
  };
  WatchMemory memory;
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->reported(), 1u);
  page_reads();
  watch_cycle(shared, memory);
  EXPECT_EQ(sink->reported(), 1u) << "a read of what was reported";

  git(repo, {"bisect", "start"});
  page_reads();
  git(repo, {"bisect", "reset"});
  watch_cycle(shared, memory);
  ASSERT_EQ(sink->reported(), 2u) << "the bisect the page read has ended";
  EXPECT_EQ(sink->states[1], sink->states[0]);
  watch_cycle(shared, memory);
  EXPECT_EQ(sink->reported(), 2u) << "reported once";
}

TEST_F(WatchLoop, ABurstOfWakeUpsDuringACycleGivesOneMoreCycle) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  shared.folders = [&](Engine&) {
    if (++cycles == 1) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });
    }
    return std::vector<std::string>{};
  };
  auto sender = watch_spawn(shared);
  ASSERT_TRUE(sender);
  while (cycles.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 10; ++i) sender->wake();
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(cycles.load(), 2);
  // Then the 3 seconds' wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(cycles.load(), 3);
}

// A branch switched in a terminal shows at the next look at the HEAD files,
// not 3 seconds later at the next cycle: here the second cycle never ends,
// so only that look can report it. In the checkout, and in a linked
// worktree, whose HEAD file lives in the repository's own folder.
TEST_F(WatchLoop, ABranchSwitchedBetweenCyclesIsReportedBeforeTheNext) {
  git(repo, {"branch", "other"});
  git(repo, {"branch", "elsewhere"});
  const fs::path linked = tmp / "linked";
  git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
  const fs::path linked_top = fs::canonical(linked);
  struct Case {
    const char* name;
    fs::path folder;
    std::string to;
  };
  // The second cycle waits here until let go.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
  };
  for (const Case& c : {Case{"the checkout", repo, "other"}, Case{"a linked worktree", linked_top, "elsewhere"}}) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<RecordingSink>();
    auto gate = std::make_shared<Gate>();
    shared.sink = seen;
    shared.folders = [gate, folders = std::vector<std::string>{repo.string(), linked_top.string()}](Engine&) {
      if (++gate->started > 1) {
        std::unique_lock l(gate->m);
        gate->cv.wait(l, [&] { return gate->release; });
      }
      return folders;
    };
    auto sender = watch_spawn(shared);
    shared.sink.reset();
    ASSERT_TRUE(sender);
    while (seen->reported() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    git(c.folder, {"switch", "-q", c.to});
    bool told = false;
    for (int i = 0; i < 400 && !(told = seen->reported_on(c.folder, c.to)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(told) << "not reported before the next cycle";
    {
      std::lock_guard l(gate->m);
      gate->release = true;
    }
    gate->cv.notify_all();
    // The loop ends with its last sender, and lets go of its sink then.
    { auto gone = std::move(*sender); }
    while (seen.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace cv::core::track
