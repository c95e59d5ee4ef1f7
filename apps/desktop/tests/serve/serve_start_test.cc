// Streams started where work happens, through the program's own transport:
// a plain local repository followed on its branch, write turns in it taken
// back by undo_turn, and the start commands' refusals.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cv/platform/process.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// Runs git in `dir` with a fixed author and committer, so a commit doesn't depend on an identity
// configured on the machine. ASSERT_TRUE returns only from this helper: a failing command marks
// the test as failed, but the caller carries on with its next line.
void git(const fs::path& dir, std::vector<std::string> args) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
           {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  auto r = cv::platform::run(o);
  // When git could not be run at all, `r` holds no result and its own error is printed in place of
  // git's stderr.
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
}

// Each test gets a temporary folder and a running program of its own, so streams made in one test
// never show up in another. A fatal failure in SetUp keeps the test body from running, which is
// why the bodies use `served_.calls` without checking it.
class ServeFolders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.ok()) << served_.program.stderr_text(); }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  TempDir tmp_;
  // Must stay declared after `tmp_`: its initializer reads the folder's path, and members are
  // destroyed in reverse order, so the program's object goes before the folder does.
  ProgramPage served_{tmp_.path() / "data"};
};

// The first start of the interface: a fresh local repository, followed on
// its branch, which lands on the local main, where the agent's turn writes
// a file.
TEST_F(ServeFolders, ALocalRepositoryIsFollowedAndItsAgentWritesInIt) {
  fs::path repo = tmp_.path() / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  // The unnamed stream is destroyed at the end of the statement, which flushes the text to disk
  // before `git add` reads it.
  std::ofstream(repo / "README") << "hello\n";
  git(repo, {"add", "README"});
  git(repo, {"commit", "-q", "-m", "first"});
  // Leaves the checkout on a branch other than main, so the branch ("notes") and the target
  // ("main") can be told apart below.
  git(repo, {"switch", "-q", "-c", "notes"});

  json started = call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Notes"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const json& stream = started["ok"]["stream"];
  EXPECT_EQ(started["ok"]["leftOut"], json::array());
  EXPECT_EQ(stream["repo"], repo.string());
  EXPECT_EQ(stream["branch"], "notes");
  EXPECT_EQ(stream["target"], "main");
  const std::string id = stream["id"];
  EXPECT_EQ(call("list_streams")["ok"][0]["id"], id);

  // The doubled backslash sends a backslash and an `n`, not a line break. The file is expected to
  // hold a real line break, so the escape is resolved on the program's side of the call.
  json prompted = call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt first\\nnote"}});
  EXPECT_EQ(prompted["ok"], nullptr) << prompted.dump();
  // The reply to `prompt_agent` carries no result of the turn. Waiting for its end here is what
  // makes it sound to read the file next.
  json finished = served_.calls->event("turn-finished", id);
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(finished["error"], nullptr) << finished.dump();
  EXPECT_EQ(finished["changedFiles"], 1);
  std::ifstream in(repo / "notes.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first\nnote");
  json undoable = call("undoable_turn", {{"stream", id}});
  EXPECT_EQ(undoable["ok"], finished["turn"]);

  // The undo takes the file the turn made away again.
  json undone = call("undo_turn", {{"stream", id}});
  ASSERT_TRUE(undone.contains("ok")) << undone.dump();
  // Exactly one path restored and none kept: the file did not exist before the turn, so restoring
  // it means removing it.
  EXPECT_EQ(undone["ok"].dump(),
            json({{"turn", finished["turn"]}, {"restored", {"notes.txt"}}, {"kept", json::array()}}).dump());
  EXPECT_FALSE(fs::exists(repo / "notes.txt"));
  EXPECT_FALSE(served_.calls->event("stream-changed", id).is_null());
  EXPECT_EQ(call("undoable_turn", {{"stream", id}})["ok"], nullptr);
  // An undone turn is not offered twice: the query answers null and a repeated undo is an error,
  // not an empty success.
  EXPECT_EQ(call("undo_turn", {{"stream", id}})["err"], "there is no finished turn to undo");

  // A file the user changed after the turn stays as the user left it.
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt again"}})["ok"], nullptr);
  // The turn has to be over before the file is overwritten, or the agent's own write could land
  // after the user's.
  json second = served_.calls->event("turn-finished", id);
  ASSERT_TRUE(second.is_object());
  // Opening for output truncates, so "again" from the turn becomes just "mine" and the file no
  // longer matches what the turn wrote.
  std::ofstream(repo / "notes.txt") << "mine";
  json kept = call("undo_turn", {{"stream", id}});
  ASSERT_TRUE(kept.contains("ok")) << kept.dump();
  EXPECT_EQ(kept["ok"]["restored"], json::array());
  // A changed file doesn't make the undo fail: the call still answers ok and names the path under
  // `kept`.
  EXPECT_EQ(kept["ok"]["kept"], json::array({"notes.txt"}));
  std::ifstream mine(repo / "notes.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(mine)), std::istreambuf_iterator<char>()), "mine");

  // A start on the same data folder finds the stream, its checkout and
  // every event as they were.
  json listed = call("list_streams")["ok"];
  json events = call("stream_events", {{"stream", id}})["ok"];
  // Both answers are taken before the kill, to compare with later. The wait ensures that the first
  // process is gone before a second one opens the same data folder.
  served_.program.child().kill_and_wait();
  ProgramPage again(tmp_.path() / "data");
  ASSERT_TRUE(again.ok()) << again.program.stderr_text();
  EXPECT_EQ(again.calls->call("list_streams")["ok"], listed);
  EXPECT_EQ(again.calls->call("stream_events", {{"stream", id}})["ok"], events);
  // The last undo restored nothing, yet after the restart its turn is still not offered again.
  EXPECT_EQ(again.calls->call("undoable_turn", {{"stream", id}})["ok"], nullptr);
}

// Runs a table of bad start calls against one program and compares each whole error text. The
// state is checked once, after all of them, so a call that left something behind is caught but not
// named.
TEST_F(ServeFolders, StartArgumentsAreReadBeforeAnythingIsMade) {
  fs::path plain = tmp_.path() / "plain";
  fs::create_directories(plain);
  // Builds the shared opening of argument errors: `path` with `start_stream_in_folder` gives
  // "invalid args `path` for command `start_stream_in_folder`: ". Cases without it expect a
  // message of another form, for values of the right type that the command turns down.
  auto lead = [](const char* key, const char* cmd) {
    return fmt::format("invalid args `{}` for command `{}`: ", key, cmd);
  };
  // The "new-branch" case gives a branch but no `from`, and gets the same answer as an unknown
  // word. The last test passes `from` as well and is accepted.
  struct Case {
    const char* cmd;
    json args;
    std::string err;
  } cases[] = {
      {"start_stream_in_folder", {{"title", "t"}},
       lead("path", "start_stream_in_folder") + "command start_stream_in_folder missing required key path"},
      {"start_stream_in_folder", {{"path", plain.string()}, {"title", "t"}, {"branch", 3}},
       lead("branch", "start_stream_in_folder") + "invalid type: integer `3`, expected a string"},
      {"start_stream_in_folder", {{"path", "relative"}, {"title", "t"}}, "relative is not a full path"},
      {"start_stream", {{"workspace", plain.string()}, {"title", "t"}, {"start", "new-branch"}, {"branch", "b"}},
       "unknown start new-branch"},
      {"start_stream", {{"workspace", plain.string()}, {"title", "t"}, {"start", "Later"}}, "unknown start Later"},
      {"start_stream", {{"workspace", plain.string()}, {"title", "t"}},
       lead("start", "start_stream") + "command start_stream missing required key start"},
      {"start_stream_in_checkout", {{"project", "git:none"}, {"path", plain.string()}, {"title", "t"}},
       "no project git:none on this machine"},
      {"start_stream_in_checkout", {{"project", false}, {"path", plain.string()}, {"title", "t"}},
       lead("project", "start_stream_in_checkout") + "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args)["err"], c.err) << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(call("list_streams")["ok"], json::array());
  // The folder is not a repository, so this also shows that no refused call set one up in it.
  EXPECT_TRUE(fs::is_empty(plain));
}

// Returns what git printed without its trailing line breaks, so commit ids compare directly. A
// failed run gives an empty string, which the caller can't tell from a command that printed
// nothing.
std::string git_out(const fs::path& dir, std::vector<std::string> args) {
  cv::platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = cv::platform::run(o);
  if (!r || !r->status.success()) return "";
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A new branch from the remote's main starts where the remote's main is now,
// not where this computer last fetched it; with the remote out of reach it
// starts from what is here, and the answer says so.
TEST_F(ServeFolders, ANewBranchFromARemoteBranchStartsAfterAFetch) {
  // `origin` is the shared remote, `work` the checkout under test, and `theirs` a second clone
  // that pushes commits `work` hasn't heard of.
  const fs::path seed = tmp_.path() / "seed", origin = tmp_.path() / "B.git", work = tmp_.path() / "W",
                 theirs = tmp_.path() / "theirs";
  fs::create_directories(seed);
  git(seed, {"init", "-q", "-b", "main"});
  std::ofstream(seed / "README") << "hello\n";
  git(seed, {"add", "README"});
  git(seed, {"commit", "-q", "-m", "first"});
  // Bare, because git by default refuses a push to the branch a normal repository has checked out.
  git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), origin.string()});
  git(tmp_.path(), {"clone", "-q", origin.string(), work.string()});
  git(tmp_.path(), {"clone", "-q", origin.string(), theirs.string()});
  const std::string fetched_before = git_out(work, {"rev-parse", "origin/main"});
  // Commits a file named `name` in `theirs`, pushes it to the remote's main and returns the new
  // commit's id. `work` still points at the older commit afterwards.
  auto moved_on = [&](const std::string& name) {
    std::ofstream(theirs / name) << name << "\n";
    git(theirs, {"add", name});
    git(theirs, {"commit", "-q", "-m", name});
    git(theirs, {"push", "-q", "origin", "main"});
    return git_out(theirs, {"rev-parse", "HEAD"});
  };
  const std::string now = moved_on("one.txt");
  // Without this difference the check on `fresh` below would pass even if nothing had been
  // fetched.
  ASSERT_NE(now, fetched_before);

  json started = call("start_stream", {{"workspace", work.string()}, {"title", "Fresh"}, {"start", "new-branch"},
                                       {"branch", "fresh"}, {"from", "origin/main"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["branch"], "fresh");
  EXPECT_EQ(started["ok"]["notFetched"], nullptr);
  EXPECT_EQ(git_out(work, {"rev-parse", "fresh"}), now);

  // Out of reach: the branch starts from the last fetch, and the answer says why.
  moved_on("two.txt");
  // Only the address changes. The `origin/main` that `work` already holds stays at the commit of
  // one.txt, the last one it fetched.
  git(work, {"remote", "set-url", "origin", (tmp_.path() / "gone.git").string()});
  json offline = call("start_stream", {{"workspace", work.string()}, {"title", "Offline"}, {"start", "new-branch"},
                                       {"branch", "offline"}, {"from", "origin/main"}});
  ASSERT_TRUE(offline.contains("ok")) << offline.dump();
  // `now` is still the commit of one.txt: the one adding two.txt reached the remote but not this
  // checkout.
  EXPECT_EQ(git_out(work, {"rev-parse", "offline"}), now);
  ASSERT_TRUE(offline["ok"]["notFetched"].is_string()) << offline.dump();
  const std::string said = offline["ok"]["notFetched"];
  // Only the beginning is compared, as the rest is left open for details of the failure.
  EXPECT_TRUE(said.starts_with("offline starts from origin/main as this computer last fetched it: git fetch failed")) << said;

  // A start from a local branch fetches nothing and says nothing.
  json local = call("start_stream", {{"workspace", work.string()}, {"title", "Local"}, {"start", "new-branch"},
                                     {"branch", "local"}, {"from", "main"}});
  ASSERT_TRUE(local.contains("ok")) << local.dump();
  // The remote is still out of reach here, so an attempted fetch would have failed and left a
  // note.
  EXPECT_EQ(local["ok"]["notFetched"], nullptr);
}

}  // namespace
#endif
