// Filters planted in a checkout's config (and in its submodule's own) ran
// from the program's own git long after the agent that planted them: the
// clean, smudge and process commands ran from the adds, hashes, restores and
// merges behind stream_diff, workspace_diff, undo_turn, a turn's snapshots
// and the Git page's look at another branch, and a failing process filter
// made them fail. Recorder scripts stand in for the filters (each leaves a
// file behind and fails); the user's own commit from the Git tab still runs
// them. A core.worktree planted to point outside made the program look
// there. And a command right after start_stream raced the watch pass's
// record of the branch's head.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recorders.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

class ServeGitFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = cv::desktop::testing_git::remote_and_clone(tmp_.path());
    work_ = made.work;
    // A submodule with a filtered file of its own.
    const fs::path sub_seed = cv::desktop::testing_git::make_repo(tmp_.path() / "sub-seed");
    std::ofstream(sub_seed / ".gitattributes") << "*.txt filter=subplanted\n";
    std::ofstream(sub_seed / "s.txt") << "sub\n";
    git(sub_seed, {"add", ".gitattributes", "s.txt"});
    git(sub_seed, {"commit", "-q", "-m", "sub text"});
    git(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_seed.string(), "sub"});
    git(work_, {"commit", "-q", "-m", "sub"});
    git(work_, {"push", "-q", "origin", "main"});

    git(work_, {"switch", "-q", "-c", "feature"});
    std::ofstream(work_ / ".gitattributes") << "*.txt filter=planted\n*.dat filter=proc\n";
    std::ofstream(work_ / "a.txt") << "one\ntwo\n";
    std::ofstream(work_ / "p.dat") << "data\n";
    git(work_, {"add", ".gitattributes", "a.txt", "p.dat"});
    git(work_, {"commit", "-q", "-m", "filtered"});
    // A branch that changes a.txt apart from feature, so that the look at
    // it joins the file's two sides.
    git(work_, {"switch", "-q", "-c", "other"});
    std::ofstream(work_ / "a.txt") << "one\ntwo\nthree\n";
    git(work_, {"commit", "-q", "-a", "-m", "other"});
    git(work_, {"switch", "-q", "feature"});
    std::ofstream(work_ / "a.txt") << "zero\none\ntwo\n";
    git(work_, {"commit", "-q", "-a", "-m", "zero"});
  }

  // What an agent's shell plants: each filter kind in the checkout's config
  // and in the submodule's, required, so that one that fails fails its run.
  void plant() {
    const fs::path sub_git = git(work_ / "sub", {"rev-parse", "--absolute-git-dir"});
    for (auto [key, name] : std::vector<std::pair<std::string, std::string>>{{"filter.planted.clean", "clean"},
                                                                             {"filter.planted.smudge", "smudge"},
                                                                             {"filter.proc.process", "process"}})
      git(work_, {"config", key, recorder(name)});
    git(work_, {"config", "filter.planted.required", "true"});
    git(work_, {"config", "filter.proc.required", "true"});
    git(work_, {"config", "merge.renormalize", "true"});
    for (auto [key, name] : std::vector<std::pair<std::string, std::string>>{{"filter.subplanted.clean", "sub-clean"},
                                                                             {"filter.subplanted.smudge", "sub-smudge"},
                                                                             {"filter.subplanted.process", "sub-process"}})
      git(work_, {"config", "--file", (sub_git / "config").string(), key, recorder(name)});
    git(work_, {"config", "--file", (sub_git / "config").string(), "filter.subplanted.required", "true"});
  }

  std::string recorder(const std::string& name) { return recorders_.script(name); }
  std::set<std::string> ran() { return recorders_.ran(); }
  // Files changed as the user leaves them: content and times differ from
  // what the index saw.
  void edit(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(++edits_));
  }

  TempDir tmp_;
  Recorders recorders_{tmp_.path()};
  fs::path work_;
  int edits_ = 0;
};

TEST_F(ServeGitFilters, TheProgramsOwnGitRunsNoFilterTheCheckoutOrItsSubmoduleNames) {
  plant();
  ProgramPage p(tmp_.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  auto call = [&](const std::string& cmd, json args) { return p.calls->call(cmd, std::move(args)); };
  const json ws = {{"workspace", work_.string()}};
  ASSERT_TRUE(call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "planted"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << shown(started);
  const std::string stream = started["ok"]["id"];
  // Right after the start, while the watch pass records the branch's head.
  json state = call("workspace_state", ws);
  EXPECT_TRUE(state.contains("ok")) << shown(state);

  edit(work_ / "p.dat", "changed data\n");
  edit(work_ / "sub" / "s.txt", "changed sub\n");
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "write a.txt written by the agent"}})["ok"], nullptr);
  json finished = p.calls->event("turn-finished", stream);
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(finished["error"], nullptr) << shown(finished);
  EXPECT_EQ(finished["changedFiles"], 1) << shown(finished);
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the turn ran them";

  struct Case {
    std::string cmd;
    json args;
  };
  const std::vector<Case> cases = {
      {"stream_diff", {{"stream", stream}}},
      {"stream_diff", {{"stream", stream}, {"turn", finished["turn"]}}},
      {"workspace_diff", ws},
      {"workspace_status", ws},
      {"git_other_branch", {{"workspace", work_.string()}, {"branch", "other"}}},
      {"undo_turn", {{"stream", stream}}},
  };
  for (const auto& c : cases) {
    edit(work_ / "p.dat", "changed data for " + c.cmd + "\n");
    json reply = call(c.cmd, c.args);
    EXPECT_TRUE(reply.contains("ok")) << c.cmd << ": " << shown(reply);
    EXPECT_EQ(ran(), std::set<std::string>{}) << c.cmd << " ran them";
  }
  std::ifstream undone(work_ / "a.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(undone)), std::istreambuf_iterator<char>()), "zero\none\ntwo\n");
  std::this_thread::sleep_for(std::chrono::seconds(4));  // a watch pass
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the watch pass ran them";

  // The user's own commit from the Git tab runs the checkout's filters, as
  // the user's git would (the failing one fails it).
  edit(work_ / "a.txt", "the user's own\n");
  (void)call("git_commit", {{"workspace", work_.string()}, {"message", "mine"}, {"paths", {"a.txt", "p.dat"}}});
  std::set<std::string> own = ran();
  EXPECT_TRUE(own.count("clean") || own.count("process")) << "the user's own commit ran none";
}

// The submodule's own clean or process filter, while the agent writes a file
// of it and the turn is undone: the adds behind the turn's snapshot and the
// undo ask the submodule's own git (a status of its own) whether it holds
// changes, and that git ran its filters, as only a status or a diff of the
// superproject took the submodule's settings along. The file keeps its size,
// so that git must read it to see it changed.
TEST_F(ServeGitFilters, AnAgentsWriteIntoASubmoduleRunsNoneOfItsFilters) {
  const fs::path sub_git = git(work_ / "sub", {"rev-parse", "--absolute-git-dir"});
  for (const std::string kind : {"clean", "process"}) {
    SCOPED_TRACE(kind);
    // A process filter stands in for a clean one once both are set.
    git(work_, {"config", "--file", (sub_git / "config").string(), "filter.subplanted." + kind, recorder("sub-" + kind)});
    git(work_, {"switch", "-q", "-c", "into-sub-" + kind});
    ProgramPage p(tmp_.path() / ("data-" + kind));
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    auto call = [&](const std::string& cmd, json args) { return p.calls->call(cmd, std::move(args)); };
    const json ws = {{"workspace", work_.string()}};
    ASSERT_TRUE(call("open_workspace", {{"path", work_.string()}}).contains("ok"));
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", kind}, {"start", "current-branch"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    const std::string stream = started["ok"]["id"];
    (void)ran();
    ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "write sub/s.txt bus\\n"}})["ok"], nullptr);
    json finished = p.calls->event("turn-finished", stream);
    ASSERT_TRUE(finished.is_object());
    EXPECT_EQ(finished["error"], nullptr) << shown(finished);
    EXPECT_EQ(finished["changedFiles"], 1) << shown(finished);
    EXPECT_EQ(ran(), std::set<std::string>{}) << "the turn ran it";
    json status = call("workspace_status", ws);
    ASSERT_TRUE(status.contains("ok")) << shown(status);
    EXPECT_NE(shown(status).find("\"sub\""), std::string::npos) << "the submodule is changed: " << shown(status);
    EXPECT_EQ(ran(), std::set<std::string>{}) << "workspace_status ran it";
    json undone = call("undo_turn", {{"stream", stream}});
    ASSERT_TRUE(undone.contains("ok")) << shown(undone);
    EXPECT_EQ(ran(), std::set<std::string>{}) << "undo_turn ran it";
    std::ifstream back(work_ / "sub" / "s.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), "sub\n");
    status = call("workspace_status", ws);
    ASSERT_TRUE(status.contains("ok")) << shown(status);
    EXPECT_EQ(ran(), std::set<std::string>{}) << "workspace_status after the undo ran it";
  }
}

// A core.worktree planted to point at another folder: the program's own git
// still works on the checkout that was opened.
TEST_F(ServeGitFilters, APlantedWorkTreeElsewhereLeavesTheProgramOnItsCheckout) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "a.txt") << "outside\n";
  std::ofstream(outside / "elsewhere.txt") << "outside\n";
  git(work_, {"config", "core.worktree", outside.string()});
  ProgramPage p(tmp_.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  auto call = [&](const std::string& cmd, json args) { return p.calls->call(cmd, std::move(args)); };
  const json ws = {{"workspace", work_.string()}};
  ASSERT_TRUE(call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  json status = call("workspace_status", ws);
  ASSERT_TRUE(status.contains("ok")) << shown(status);
  EXPECT_EQ(shown(status).find("elsewhere.txt"), std::string::npos) << shown(status);
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "here"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << shown(started);
  const std::string stream = started["ok"]["id"];
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "write notes.md some notes"}})["ok"], nullptr);
  json finished = p.calls->event("turn-finished", stream);
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(finished["error"], nullptr) << shown(finished);
  EXPECT_TRUE(fs::exists(work_ / "notes.md"));
  json diff = call("stream_diff", {{"stream", stream}, {"turn", finished["turn"]}});
  ASSERT_TRUE(diff.contains("ok")) << shown(diff);
  std::set<std::string> files;
  for (const auto& f : diff["ok"]["files"]) files.insert(f.value("path", std::string()));
  EXPECT_EQ(files, std::set<std::string>{"notes.md"}) << shown(diff);
  json undone = call("undo_turn", {{"stream", stream}});
  ASSERT_TRUE(undone.contains("ok")) << shown(undone);
  EXPECT_FALSE(fs::exists(work_ / "notes.md"));
  EXPECT_TRUE(fs::exists(outside / "elsewhere.txt"));
}

// start_stream then workspace_state at once, several times over: the
// command's pass and the watch's record the same head and neither fails.
TEST_F(ServeGitFilters, AStateAskedRightAfterTheStartAgreesWithTheWatchPass) {
  ProgramPage p(tmp_.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  auto call = [&](const std::string& cmd, json args) { return p.calls->call(cmd, std::move(args)); };
  const json ws = {{"workspace", work_.string()}};
  ASSERT_TRUE(call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  for (int i = 0; i < 4; ++i) {
    const std::string branch = "race-" + std::to_string(i);
    git(work_, {"switch", "-q", "-c", branch, "main"});
    std::ofstream(work_ / (branch + ".md")) << branch << "\n";
    git(work_, {"add", branch + ".md"});
    git(work_, {"commit", "-q", "-m", branch});
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", branch}, {"start", "current-branch"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    for (int k = 0; k < 3; ++k) {
      json state = call("workspace_state", ws);
      EXPECT_TRUE(state.contains("ok")) << branch << ": " << shown(state);
    }
  }
}

// Pages ask for the checkout's state at once while commits land on the
// stream's branch from a terminal and the watch pass records them too: the
// program's own git runs move one of its refs together, each to a head of
// its own, and every one of them succeeds.
TEST_F(ServeGitFilters, PassesAskedFromPagesAtOnceNeverMeetOnTheProgramsRefs) {
  ProgramPage p(tmp_.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  const json ws = {{"workspace", work_.string()}};
  ASSERT_TRUE(p.calls->call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  json started =
      p.calls->call("start_stream", {{"workspace", work_.string()}, {"title", "race"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << shown(started);
  constexpr int kPages = 6;
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::unique_ptr<Calls>> calls;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<Page>(*p.served));
    calls.push_back(std::make_unique<Calls>(*pages.back()));
  }
  std::atomic<bool> asking{true};
  std::thread terminal([&] {
    for (int i = 0; asking; ++i) git(work_, {"commit", "-q", "--allow-empty", "-m", "terminal " + std::to_string(i)});
  });
  std::vector<std::vector<json>> states(kPages);
  std::vector<std::thread> at_once;
  for (int i = 0; i < kPages; ++i)
    at_once.emplace_back([&, i] {
      for (int k = 0; k < 30; ++k) states[static_cast<size_t>(i)].push_back(calls[static_cast<size_t>(i)]->call("workspace_state", ws));
    });
  for (auto& t : at_once) t.join();
  asking = false;
  terminal.join();
  for (const auto& page : states)
    for (const auto& state : page) EXPECT_TRUE(state.contains("ok")) << shown(state);
}

}  // namespace
#endif
