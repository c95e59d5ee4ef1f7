// The Git page's history commands through the real program: their exact
// refusals (the busy guard while a scripted turn runs among them, which
// leaves HEAD, the index and the watch alone), a commit of two of three
// files recorded in the stream and announced by the watch, an amend and its
// undo, and a squash.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

class ServeGitPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    auto repos = cv::desktop::testing_git::remote_and_clone(tmp_.path());
    remote_ = repos.remote;
    work_ = repos.work;
    git(work_, {"switch", "-q", "-c", "feat"});
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    stream_ = started["ok"]["id"];
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  json ws(json args = json::object()) {
    args["workspace"] = work_.string();
    return args;
  }
  std::string head() { return git(work_, {"rev-parse", "HEAD"}); }
  std::string status() { return git(work_, {"status", "--porcelain"}); }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    json events = call("stream_events", {{"stream", stream_}});
    for (const auto& e : events["ok"]) out.push_back(e["kind"]);
    return out;
  }
  std::size_t count(const std::string& kind) {
    auto k = kinds();
    return static_cast<std::size_t>(std::count(k.begin(), k.end(), kind));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(work_ / name) << text; }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path remote_, work_;
  std::string stream_;
};

TEST_F(ServeGitPage, RefusalsAnswerTheirTextsAndChangeNothing) {
  write("a.txt", "a\n");
  const std::string before = head();
  const std::string dirty = status();
  // While a scripted turn runs, the stream's agent is busy.
  ASSERT_EQ(call("prompt_agent", {{"stream", stream_}, {"prompt", "wait"}})["ok"], nullptr);
  ASSERT_FALSE(served_.calls->event("agent-delta", stream_).is_null());
  const std::size_t events = kinds().size();
  struct Case {
    const char* cmd;
    json args;
    const char* text;
  };
  const Case cases[] = {
      {"git_commit", ws({{"message", "m"}, {"stream", stream_}}),
       "the agent is working on this stream; commit when the turn has finished"},
      {"git_commit_repos", ws({{"message", "m"}, {"selections", json::array()}, {"stream", stream_}}),
       "the agent is working on this stream; commit when the turn has finished"},
      {"git_commit", ws({{"message", " \n "}}), "message is empty"},
      {"git_commit", ws({{"message", "m"}, {"paths", json::array()}}), "git: choose at least one file to commit"},
      {"git_commit", {{"message", "m"}},
       "invalid args `workspace` for command `git_commit`: command git_commit missing required key workspace"},
      {"git_commit_repos", ws({{"message", "m"}, {"selections", {{{"submodule", "../x"}, {"paths", {"a.txt"}}}}}}),
       "git: ../x is not a submodule of this checkout"},
      {"git_squash", ws({{"target", "origin/main"}, {"message", "m"}}),
       "git: there is nothing to squash: the branch has fewer than two commits"},
      {"git_squash", ws({{"target", "--output=x"}, {"message", "m"}}),
       "git: a target cannot begin with \"-\" (git would read \"--output=x\" as an option)"},
      {"git_undo_amend", ws({{"amended", "origin/main"}, {"was", before}}), "git: the branch has moved on since"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args)["err"], c.text) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(head(), before);
  EXPECT_EQ(status(), dirty);
  EXPECT_FALSE(fs::exists(work_ / "x"));
  EXPECT_EQ(kinds().size(), events);
  EXPECT_EQ(call("follow_up", {{"stream", stream_}, {"text", "that is all"}})["ok"], "steered");
  ASSERT_FALSE(served_.calls->event("turn-finished", stream_).is_null());

  fs::path empty = tmp_.path() / "empty";
  fs::create_directories(empty);
  git(empty, {"init", "-q"});
  EXPECT_EQ(call("git_amend", {{"workspace", empty.string()}, {"plan", json::object()}})["err"],
            "git: there is no commit to amend");
}

TEST_F(ServeGitPage, CommitAmendUndoAndSquashAreRecordedInTheStream) {
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  write("c.txt", "c\n");
  json made = call("git_commit", ws({{"message", "two of three"}, {"stream", stream_}, {"paths", {"a.txt", "b.txt"}}}));
  ASSERT_TRUE(made["ok"].is_string()) << made.dump();
  EXPECT_EQ(made["ok"], head());
  EXPECT_EQ(status(), "?? c.txt");
  EXPECT_EQ(count("commit_observed"), 1u);
  // The watch, woken, finds the commit recorded already and seals no other.
  EXPECT_FALSE(served_.calls->event("workspace-changed").is_null());
  json commits = call("branch_commits", ws())["ok"]["commits"];
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["streams"][0]["id"], stream_);

  json amended = call("git_amend", ws({{"plan", {{"add", {"c.txt"}}, {"message", "all three"}}}}));
  ASSERT_TRUE(amended.contains("ok")) << amended.dump();
  EXPECT_EQ(amended["ok"]["was"], made["ok"]);
  EXPECT_EQ(amended["ok"]["sha"], head());
  EXPECT_EQ(status(), "");
  EXPECT_EQ(count("rewrite"), 1u);
  EXPECT_EQ(call("git_undo_amend", ws({{"amended", amended["ok"]["sha"]}, {"was", amended["ok"]["was"]}}))["ok"],
            nullptr);
  EXPECT_EQ(head(), made["ok"]);
  EXPECT_EQ(status(), "?? c.txt");
  EXPECT_EQ(count("rewrite"), 2u);

  json second = call("git_commit", ws({{"message", "c"}, {"stream", stream_}}));
  ASSERT_TRUE(second["ok"].is_string()) << second.dump();
  json squashed = call("git_squash", ws({{"target", "origin/main"}, {"message", "one"}}));
  ASSERT_TRUE(squashed["ok"].is_string()) << squashed.dump();
  EXPECT_EQ(git(work_, {"rev-list", "--count", "origin/main..HEAD"}), "1");
  EXPECT_EQ(count("rewrite"), 3u);
  commits = call("branch_commits", ws())["ok"]["commits"];
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["subject"], "one");
  EXPECT_EQ(commits[0]["streams"][0]["id"], stream_);
}

}  // namespace
#endif
