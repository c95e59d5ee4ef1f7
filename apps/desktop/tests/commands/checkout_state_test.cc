// workspace_state over real git checkouts and a real store, through the
// dispatcher on the blocking pool: what the checkout's state names (branch,
// target, its stream, whether the branch is taken, a digest), a waiting
// stream taking the branch HEAD moved to, the "stream-changed" events of a
// pass and the errors of folders outside git.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/app_events.h"
#include "support/command_call.h"
#include "commands/checkout_state.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "support/engine_fixture.h"
#include "support/fake_app.h"
#include "support/git_work.h"
#include "frame/runtime.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
using testing_git::git;
using testing_git::make_repo;

class WorkspaceStateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    hold_ = open_test_engine(tmp_.path());
    ASSERT_TRUE(hold_);
    core::install_project_services(*hold_->engine);
    register_checkout_state_commands(dispatcher_);
    auto state = engine_state(tmp_.path(), hold_);
    state->events = std::make_shared<AppEvents>(app_);
    dispatcher_.set_state(state);
  }

  Reply call(Json args) { return call_command(dispatcher_, "workspace_state", std::move(args)); }
  // The state of the checkout at `folder`; a failed call fails the test.
  Json state_of(const fs::path& folder) {
    Reply r = call(Json{{"workspace", folder.string()}});
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.body;
    return r.kind == Reply::Kind::Json ? Json::parse(r.body) : Json(nullptr);
  }
  // The streams announced since the last look.
  std::vector<std::string> announced() {
    std::vector<std::string> streams;
    auto events = app_->taken();
    for (std::size_t i = seen_; i < events.size(); ++i) {
      EXPECT_EQ(events[i].first, "stream-changed");
      streams.push_back(events[i].second.at("stream").get<std::string>());
    }
    seen_ = events.size();
    return streams;
  }
  core::StreamSummary summary(const std::string& id) {
    auto engine = hold_->locked();
    return engine->summarize_stream(*engine->stream(id).value());
  }
  std::optional<std::string> meta(const std::string& key) {
    auto engine = hold_->locked();
    return engine->store.meta_get(key).value();
  }
  // A stream started in the folder while holding the engine lock.
  core::StreamSummary start(const fs::path& folder, const core::track::StreamStart& how) {
    auto engine = hold_->locked();
    auto made = core::track::start_stream(*engine, folder.string(), "t", how, 1000);
    EXPECT_TRUE(made) << made.error().text();
    return made ? *made : core::StreamSummary{};
  }
  // A clone of a one-commit repository: origin/main is where work lands.
  fs::path cloned(const std::string& name) {
    fs::path origin = make_repo(tmp_.path() / (name + "-origin"));
    git(tmp_.path(), {"clone", "-q", origin.string(), name});
    return tmp_.path() / name;
  }

  TempDir tmp_;
  std::shared_ptr<EngineHold> hold_;
  Runtime runtime_{Runtime::Options{2, 16, 1000}};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  Dispatcher dispatcher_{runtime_, app_};
  std::size_t seen_ = 0;
};

TEST_F(WorkspaceStateCommand, NamesTheStreamFollowingTheCheckout) {
  fs::path work = cloned("work");
  git(work, {"switch", "-q", "-c", "topic"});
  fs::create_directories(work / "sub");
  std::string stream;
  {
    auto engine = hold_->locked();
    auto started = core::projects::start_stream_in_folder(*engine, work.string(), "t", std::nullopt, 1000);
    ASSERT_TRUE(started) << started.error().text();
    stream = started->stream.id;
  }
  // Asked from a folder inside the work tree, the state is its top's.
  Reply r = call(Json{{"workspace", (work / "sub").string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.body;
  Json state = Json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"workspace", "branch", "target", "stream", "branchTaken", "digest", "work"}));
  EXPECT_EQ(state["workspace"], work.string());
  EXPECT_EQ(state["branch"], "topic");
  EXPECT_EQ(state["target"], "origin/main");
  EXPECT_EQ(state["stream"], stream);
  EXPECT_EQ(state["branchTaken"], true);
  EXPECT_EQ(state["digest"].get<std::string>().size(), 16u);
  EXPECT_EQ(announced(), std::vector<std::string>{});

  // The digest follows the work tree.
  std::ofstream(work / "new.txt") << "x\n";
  Json after = state_of(work);
  EXPECT_NE(after["digest"], state["digest"]);
  after["digest"] = state["digest"];
  EXPECT_EQ(after, state);
}

TEST_F(WorkspaceStateCommand, ALocalRepositoryLandsOnItsMain) {
  // Without a remote the local main is where work lands: the folder's
  // stream follows a branch of its own, and the state names both.
  fs::path repo = make_repo(tmp_.path() / "repo");
  git(repo, {"switch", "-q", "-c", "notes"});
  std::string stream;
  {
    auto engine = hold_->locked();
    auto started = core::projects::start_stream_in_folder(*engine, repo.string(), "t", std::nullopt, 1000);
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(started->stream.branch, "notes");
    stream = started->stream.id;
  }
  Json state = state_of(repo);
  EXPECT_EQ(state["branch"], "notes");
  EXPECT_EQ(state["target"], "main");
  EXPECT_EQ(state["stream"], stream);
  EXPECT_EQ(state["branchTaken"], true);
}

TEST_F(WorkspaceStateCommand, CheckoutsNoStreamHolds) {
  fs::path work = cloned("work");
  // No main or master: nothing names a target.
  fs::path local = make_repo(tmp_.path() / "local");
  git(local, {"branch", "-q", "-m", "main", "trunk"});
  git(local, {"switch", "-q", "-c", "feature/main"});
  fs::path alone = make_repo(tmp_.path() / "alone");
  fs::path detached = cloned("detached");
  git(detached, {"switch", "-q", "--detach"});
  fs::path other = cloned("other");
  git(other, {"switch", "-q", "-c", "main-old"});
  struct Case {
    const char* what;
    fs::path folder;
    Json branch;
    Json target;
    bool taken;
  } cases[] = {
      {"on the target's branch", work, "main", "origin/main", true},
      {"no target, a branch whose name ends in main", local, "feature/main", nullptr, true},
      {"no remote, on the local main", alone, "main", "main", true},
      {"a detached head", detached, nullptr, "origin/main", false},
      {"a branch of its own", other, "main-old", "origin/main", false},
  };
  for (const auto& c : cases) {
    Json state = state_of(c.folder);
    EXPECT_EQ(state["workspace"], c.folder.string()) << c.what;
    EXPECT_EQ(state["branch"], c.branch) << c.what;
    EXPECT_EQ(state["target"], c.target) << c.what;
    EXPECT_EQ(state["stream"], nullptr) << c.what;
    EXPECT_EQ(state["branchTaken"], c.taken) << c.what;
  }
  EXPECT_EQ(announced(), std::vector<std::string>{});
}

TEST_F(WorkspaceStateCommand, AWaitingStreamTakesTheBranchHeadMovesTo) {
  fs::path work = cloned("work");
  fs::path elsewhere = cloned("elsewhere");
  git(elsewhere, {"switch", "-q", "-c", "busy"});
  const std::string other = start(elsewhere, core::track::CurrentBranch{}).id;
  git(work, {"switch", "-q", "-c", "topic"});
  const std::string waiting = start(work, core::track::Later{}).id;
  ASSERT_EQ(meta("workspace.pending-from:" + work.string()), "topic");

  // Still on the branch the wait began on: the checkout is the waiting
  // stream's, which gets no branch from it.
  Json state = state_of(work);
  EXPECT_EQ(state["stream"], waiting);
  EXPECT_EQ(state["branchTaken"], true);
  EXPECT_EQ(summary(waiting).branch, std::nullopt);
  EXPECT_EQ(announced(), std::vector<std::string>{});

  // Detached: still the waiting stream's, nothing taken.
  git(work, {"switch", "-q", "--detach"});
  state = state_of(work);
  EXPECT_EQ(state["stream"], waiting);
  EXPECT_EQ(state["branchTaken"], false);
  EXPECT_EQ(announced(), std::vector<std::string>{});

  // On a new branch the stream takes it, with the target, and only it is
  // announced; the wait ends.
  git(work, {"switch", "-q", "-c", "next"});
  state = state_of(work);
  EXPECT_EQ(state["stream"], waiting);
  EXPECT_EQ(state["branch"], "next");
  EXPECT_EQ(state["branchTaken"], true);
  EXPECT_EQ(announced(), std::vector<std::string>{waiting});
  auto taken = summary(waiting);
  EXPECT_EQ(taken.branch, "next");
  EXPECT_EQ(taken.target, "origin/main");
  EXPECT_EQ(meta("workspace.pending:" + work.string()), std::nullopt);
  EXPECT_EQ(meta("workspace.pending-from:" + work.string()), "topic");

  // A second pass finds the stream on its branch and changes nothing.
  EXPECT_EQ(state_of(work), state);
  EXPECT_EQ(announced(), std::vector<std::string>{});
  EXPECT_EQ(summary(other).branch, "busy");
}

TEST_F(WorkspaceStateCommand, AWaitingStreamLeavesTheTargetsBranchAlone) {
  // The wait began on a detached HEAD, so no branch is recorded; HEAD then
  // moves onto the branch where work lands, which no stream may take.
  fs::path work = cloned("work");
  git(work, {"switch", "-q", "--detach"});
  const std::string waiting = start(work, core::track::Later{}).id;
  ASSERT_EQ(meta("workspace.pending-from:" + work.string()), std::nullopt);
  git(work, {"switch", "-q", "main"});
  Json state = state_of(work);
  EXPECT_EQ(state["stream"], waiting);
  EXPECT_EQ(state["branchTaken"], true);
  EXPECT_EQ(announced(), std::vector<std::string>{});
  EXPECT_EQ(summary(waiting).branch, std::nullopt);
  EXPECT_EQ(meta("workspace.pending:" + work.string()), waiting);
}

TEST_F(WorkspaceStateCommand, FoldersOutsideGitAnswerGitsError) {
  fs::path plain = tmp_.path() / "plain";
  fs::create_directories(plain);
  for (const fs::path& folder : {plain, tmp_.path() / "missing"}) {
    Reply r = call(Json{{"workspace", folder.string()}});
    EXPECT_EQ(r.kind, Reply::Kind::Error) << folder;
    EXPECT_TRUE(r.body.starts_with("git: ")) << r.body;
    EXPECT_GT(r.body.size(), std::string("git: ").size()) << r.body;
  }
  Reply missing = call(Json::object());
  EXPECT_EQ(missing.kind, Reply::Kind::Error);
  EXPECT_NE(missing.body.find("missing required key workspace"), std::string::npos) << missing.body;
  EXPECT_EQ(announced(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cv::desktop
