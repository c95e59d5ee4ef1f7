// A stream's facts through the program's own transport: renaming, moving it
// between checkouts, hiding it, the title of its first prompt, and what
// removing it would lose and does remove.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;
using namespace cv::desktop::serve;

// Changes single facts of a stream through the program's calls and reads each change back from the
// stream listing, so a right answer to the call alone is not enough. Each test has its own data
// folder and program, makes its stream with create_stream, and adds git repositories only where
// the stream needs a checkout. Refused calls are checked by their error text.
class ServeStreamFacts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.ok()) << served_.program.stderr_text(); }
  json call(const std::string& cmd, json args) { return served_.calls->call(cmd, std::move(args)); }
  // Gives null for a stream that is not in the list, which the removal test uses as its sign that
  // the stream is gone.
  json listed(const std::string& id) {
    const json all = call("list_streams", json::object());
    for (const auto& s : all["ok"]) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }
  // Returns a value, so it cannot use the fatal ASSERT macros: a failed call is recorded and the
  // test goes on with an empty id.
  std::string made(json args) {
    json r = call("create_stream", std::move(args));
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"]["id"].get<std::string>() : std::string();
  }

  // Destroyed after the program, as members go in reverse order, so the folder outlives the
  // process that writes in it.
  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
};

TEST_F(ServeStreamFacts, RenameTrimsAndHidingTakesAnyUuid) {
  const std::string id = made({{"title", "old"}});
  json renamed = call("rename_stream", {{"stream", id}, {"title", "  Parser work \t"}});
  EXPECT_EQ(renamed["ok"]["title"], "Parser work") << renamed.dump();
  EXPECT_EQ(listed(id)["title"], "Parser work");
  // A title of spaces alone trims to nothing and is accepted as an empty title.
  EXPECT_EQ(call("rename_stream", {{"stream", id}, {"title", "   "}})["ok"]["title"], "");
  EXPECT_EQ(call("rename_stream", {{"stream", "nope"}, {"title", "x"}})["err"], "unknown stream nope");

  EXPECT_EQ(call("set_hidden", {{"stream", "not-a-uuid"}, {"hidden", true}})["err"], "unknown stream not-a-uuid");
  // No stream here has this id, yet hiding it succeeds: set_hidden asks only for a well-formed
  // UUID, while rename_stream needs a stream that exists.
  json other = call("set_hidden", {{"stream", "0190a000-0000-7000-8000-00000000abcd"}, {"hidden", true}});
  EXPECT_TRUE(other.contains("ok") && other["ok"].is_null()) << other.dump();
  ASSERT_EQ(call("set_hidden", {{"stream", id}, {"hidden", true}})["ok"], nullptr);
  EXPECT_EQ(listed(id)["hidden"], true);
  ASSERT_EQ(call("set_hidden", {{"stream", id}, {"hidden", false}})["ok"], nullptr);
  EXPECT_EQ(listed(id)["hidden"], false);
}

TEST_F(ServeStreamFacts, MovingToAnotherCheckoutOfTheProject) {
  const fs::path repo = make_repo(tmp_.path() / "repo");
  git(tmp_.path(), {"clone", "-q", repo.string(), "clone"});
  // The canonical path is needed because the answers are compared with it as plain strings.
  const fs::path clone = fs::canonical(tmp_.path() / "clone");
  fs::create_directories(clone / "src");
  const fs::path other = make_repo(tmp_.path() / "other");
  git(other, {"commit", "-q", "--allow-empty", "-m", "another history"});
  // An orphan branch's first commit has no parent, so the checked-out history shares no commit
  // with repo, whatever make_repo put into both.
  git(other, {"checkout", "-q", "--orphan", "fresh"});
  git(other, {"commit", "-q", "--allow-empty", "-m", "own root"});
  const fs::path plain = tmp_.path() / "plain";
  fs::create_directories(plain);

  const std::string id = made({{"title", "work"}, {"repo", repo.string()}});
  // The whole entry is kept, to show after both refusals that they changed nothing in it.
  const json before = listed(id);
  // Only the start of the message is compared; what follows the colon is left open.
  json refused = call("move_stream", {{"stream", id}, {"workspace", plain.string()}});
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with(plain.string() + " is not a git worktree: "))
      << refused.dump();

  EXPECT_EQ(call("move_stream", {{"stream", id}, {"workspace", other.string()}})["err"],
            other.string() + " is a checkout of a different project");
  EXPECT_EQ(listed(id), before);

  // The move names a folder inside the checkout, and the stream gets the checkout's top: clone/src
  // is stored as clone.
  json moved = call("move_stream", {{"stream", id}, {"workspace", (clone / "src").string()}});
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  EXPECT_EQ(moved["ok"]["repo"], clone.string());
  EXPECT_EQ(moved["ok"]["branch"], before["branch"]);
  EXPECT_EQ(moved["ok"]["project"], before["project"]);
  json projects = call("list_projects", json::object())["ok"];
  EXPECT_EQ(projects[0]["workspaces"][0]["path"], clone.string()) << projects.dump();
}

TEST_F(ServeStreamFacts, AFirstPromptTitlesAnUntitledStream) {
  const std::string id = made({{"title", ""}});
  // The title is the prompt's first line that is not blank, trimmed: the empty line before it and
  // "in detail" after it are dropped.
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "\n  Explain the parser\nin detail"}})["ok"], nullptr);
  ASSERT_FALSE(served_.calls->event("turn-finished", id).is_null());
  EXPECT_EQ(listed(id)["title"], "Explain the parser");
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "Something else"}})["ok"], nullptr);
  ASSERT_FALSE(served_.calls->event("turn-finished", id).is_null());
  // The second prompt finds a title already set and leaves it.
  EXPECT_EQ(listed(id)["title"], "Explain the parser");
}

TEST_F(ServeStreamFacts, RemovalTellsWhatItLosesAndRemovesOnce) {
  const fs::path repo = make_repo(tmp_.path() / "repo");
  const std::string id = made({{"title", "gone"}, {"repo", repo.string()}});
  ASSERT_TRUE(call("post_chat", {{"stream", id}, {"body", "hello"}}).contains("ok"));
  // Two refs named after the stream are made by hand, so that the removal has something to delete
  // in the repository. Afterwards nothing may be left under refs/corvane.
  git(repo, {"update-ref", "refs/corvane/streams/" + id, "HEAD"});
  git(repo, {"update-ref", "refs/corvane/heads/" + id, "HEAD"});

  json removal = call("stream_removal", {{"stream", id}});
  ASSERT_TRUE(removal.contains("ok")) << removal.dump();
  const json& r = removal["ok"];
  EXPECT_EQ(r["stream"], id);
  EXPECT_EQ(r["shared"], false);
  EXPECT_EQ(r["onServer"], false);
  // The program never signed in, so nothing has been synced. Only a lower bound is checked, not
  // the exact number of events.
  EXPECT_GE(r["unsynced"].get<int>(), 2);
  EXPECT_EQ(r["withheld"], 0);
  EXPECT_EQ(r["branchGone"], false);

  json removed = call("remove_stream", {{"stream", id}});
  // The removal answers with the same report that stream_removal gave beforehand, so nothing may
  // change the stream between the two calls.
  EXPECT_EQ(removed["ok"], r) << removed.dump();
  EXPECT_TRUE(listed(id).is_null());
  EXPECT_EQ(git(repo, {"for-each-ref", "refs/corvane"}), "");
  EXPECT_EQ(call("remove_stream", {{"stream", id}})["err"], "unknown stream " + id);
  EXPECT_EQ(call("stream_removal", {{"stream", "x"}})["err"], "unknown stream x");
}

}  // namespace
#endif
