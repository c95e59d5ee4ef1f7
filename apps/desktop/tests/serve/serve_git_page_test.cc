// The Git page's history commands through the real program: their exact
// refusals (the busy guard while a scripted turn runs among them, which
// leaves HEAD, the index and the watch alone), a commit of two of three
// files recorded in the stream and announced by the watch, an amend and its
// undo, and a squash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::push_as_teammate;
using cv::desktop::testing_git::push_file;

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
  // A Rewrite of `cause` replacing exactly `old` (the watch may add its own).
  bool has_rewrite(const std::string& cause, const json& old) {
    json events = call("stream_events", {{"stream", stream_}});
    for (const auto& e : events["ok"])
      if (e["kind"] == "rewrite" && e["data"]["cause"] == cause && e["data"]["old"] == old) return true;
    return false;
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(work_ / name) << text; }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path remote_, work_;
  std::string stream_;
};

struct Case {
  const char* cmd;
  json args;
  const char* text;
};

TEST_F(ServeGitPage, RefusalsAnswerTheirTextsAndChangeNothing) {
  write("a.txt", "a\n");
  const std::string before = head();
  const std::string dirty = status();
  // While a scripted turn runs, the stream's agent is busy.
  ASSERT_EQ(call("prompt_agent", {{"stream", stream_}, {"prompt", "wait"}})["ok"], nullptr);
  ASSERT_FALSE(served_.calls->event("agent-delta", stream_).is_null());
  const std::size_t events = kinds().size();
  const Case cases[] = {
      {"git_commit", ws({{"message", "m"}, {"stream", stream_}}),
       "the agent is working on this stream; commit when the turn has finished"},
      {"git_commit_repos", ws({{"message", "m"}, {"selections", json::array()}, {"stream", stream_}}),
       "the agent is working on this stream; commit when the turn has finished"},
      {"git_change", ws({{"change", {{"kind", "skip"}}}, {"stream", stream_}}),
       "the agent is working on this stream; wait until the turn has finished"},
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

// One change of each kind that matters, its answer and what it recorded.
TEST_F(ServeGitPage, ChangesAnswerWhatTheirUndoNeedsAndOnlyRewordAndFoldSeal) {
  auto commit = [&](const std::string& file, const std::string& text, const std::string& message) {
    write(file, text);
    json made = call("git_commit", ws({{"message", message}, {"stream", stream_}, {"paths", {file}}}));
    EXPECT_TRUE(made["ok"].is_string()) << made.dump();
    return made["ok"].is_string() ? made["ok"].get<std::string>() : std::string();
  };
  auto change = [&](json c) { return call("git_change", ws({{"change", std::move(c)}})); };
  const std::string c1 = commit("a.txt", "a\n", "a");
  const std::string c2 = commit("b.txt", "b\n", "b");

  json reworded = change({{"kind", "reword"}, {"commit", c2}, {"message", "b, reworded"}});
  ASSERT_TRUE(reworded.contains("ok")) << reworded.dump();
  EXPECT_EQ(reworded["ok"]["was"], c2);
  EXPECT_EQ(reworded["ok"]["head"], head());
  EXPECT_EQ(reworded["ok"]["keepsFiles"], true);
  EXPECT_TRUE(has_rewrite("amend", {c2}));

  json folded = change({{"kind", "fold"}, {"commit", "HEAD"}});
  ASSERT_TRUE(folded.contains("ok")) << folded.dump();
  EXPECT_EQ(folded["ok"]["keepsFiles"], true);
  EXPECT_EQ(git(work_, {"rev-list", "--count", "origin/main..HEAD"}), "1");
  EXPECT_TRUE(has_rewrite("squash", {c1, reworded["ok"]["head"]}));
  // Undone: the branch goes back, the files stay.
  json back = change({{"kind", "undo"}, {"done", folded["ok"]}});
  ASSERT_TRUE(back.contains("ok")) << back.dump();
  EXPECT_EQ(head(), reworded["ok"]["head"]);
  EXPECT_EQ(status(), "");

  json dropped = change({{"kind", "drop"}, {"commit", "HEAD"}});
  ASSERT_TRUE(dropped.contains("ok")) << dropped.dump();
  EXPECT_EQ(dropped["ok"]["keepsFiles"], false);
  EXPECT_FALSE(fs::exists(work_ / "b.txt"));
  ASSERT_TRUE(change({{"kind", "undo"}, {"done", dropped["ok"]}}).contains("ok"));
  EXPECT_TRUE(fs::exists(work_ / "b.txt"));

  // A revert that conflicts is an answer, not a failure.
  commit("a.txt", "a2\n", "a2");
  json reverted = change({{"kind", "revert"}, {"commit", c1}});
  ASSERT_TRUE(reverted.contains("ok")) << reverted.dump();
  EXPECT_EQ(reverted["ok"]["conflicts"], json::array({"a.txt"}));
  EXPECT_EQ(reverted["ok"]["head"], reverted["ok"]["was"]);
  ASSERT_TRUE(change({{"kind", "skip"}}).contains("ok"));
  EXPECT_EQ(status(), "");

  // Set aside, new files too, and brought back.
  write("new.txt", "n\n");
  ASSERT_TRUE(change({{"kind", "stash"}}).contains("ok"));
  EXPECT_EQ(status(), "");
  json stashes = call("workspace_status", ws())["ok"]["stashes"];
  ASSERT_EQ(stashes.size(), 1u);
  ASSERT_TRUE(change({{"kind", "unstash"}, {"id", stashes[0]["id"]}, {"keep", false}}).contains("ok"));
  EXPECT_EQ(status(), "?? new.txt");

  // Discarded, then restored by its undo.
  write("a.txt", "changed\n");
  json discarded = change({{"kind", "discard"}, {"root", work_.string()}, {"paths", {"a.txt", "new.txt"}}});
  ASSERT_TRUE(discarded.contains("ok")) << discarded.dump();
  EXPECT_TRUE(discarded["ok"]["restore"].is_string());
  EXPECT_EQ(discarded["ok"]["root"], work_.string());
  EXPECT_EQ(status(), "");
  ASSERT_TRUE(change({{"kind", "undo"}, {"done", discarded["ok"]}}).contains("ok"));
  EXPECT_EQ(status(), " M a.txt\n?? new.txt");

  const Case refusals[] = {
      {"undo", {{"kind", "undo"}, {"done", json::object()}}, "git: there is nothing to undo"},
      {"undo", {{"kind", "undo"}, {"done", {{"head", c1}, {"was", c2}}}}, "git: the branch has moved on since"},
      {"rebase", {{"kind", "rebase"}, {"onto", "--exec=touch x"}},
       "git: a commit cannot begin with \"-\" (git would read \"--exec=touch x\" as an option)"},
      {"discard", {{"kind", "discard"}, {"root", "/"}, {"paths", {"etc"}}}, "git: / is not a submodule of this checkout"},
      {"copy", {{"kind", "copy-to-branch"}, {"commit", c1}, {"branch", "--orphan=x"}},
       "git: a branch name cannot begin with \"-\" (git would read \"--orphan=x\" as an option)"},
  };
  for (const auto& r : refusals) EXPECT_EQ(change(r.args)["err"], r.text) << r.cmd;
  EXPECT_FALSE(fs::exists(work_ / "x"));
  EXPECT_FALSE(fs::exists(work_ / ".git" / "refs" / "heads" / "--orphan=x"));
}

// take-side "mine" keeps the user's text in a merge and in a rebase alike.
TEST_F(ServeGitPage, TakingMySideKeepsMyTextInAMergeAndARebase) {
  git(work_, {"switch", "-q", "-c", "theirs", "origin/main"});
  write("a.txt", "theirs\n");
  git(work_, {"add", "a.txt"});
  git(work_, {"commit", "-q", "-m", "theirs"});
  git(work_, {"switch", "-q", "feat"});
  write("a.txt", "mine\n");
  git(work_, {"add", "a.txt"});
  git(work_, {"commit", "-q", "-m", "mine"});
  for (const char* kind : {"merge", "rebase"}) {
    SCOPED_TRACE(kind);
    json c = std::string(kind) == "merge" ? json{{"kind", "merge"}, {"branch", "theirs"}}
                                          : json{{"kind", "rebase"}, {"onto", "theirs"}};
    json stopped = call("git_change", ws({{"change", c}}));
    ASSERT_EQ(stopped["ok"]["conflicts"], json::array({"a.txt"})) << stopped.dump();
    ASSERT_TRUE(call("git_change", ws({{"change", {{"kind", "take-side"}, {"path", "a.txt"}, {"mine", true}}}}))
                    .contains("ok"));
    std::ifstream in(work_ / "a.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "mine\n");
    git(work_, {std::string(kind) == "merge" ? "merge" : "rebase", "--abort"});
  }
}

// A rebase run in a terminal that stopped on a conflict, with either of
// git's backends, is the Git tab's to finish as one of its own: the status
// reads a rebase of the branch onto origin/main with the file in conflict,
// and Continue, Skip and Abort each end it where they should.
TEST_F(ServeGitPage, ARebaseStoppedInATerminalIsFinishedFromTheGitTab) {
  write("README", "mine\n");
  git(work_, {"commit", "-q", "-am", "mine"});
  push_as_teammate(remote_, tmp_.path() / "W2", "README", "theirs\n", "theirs");
  git(work_, {"fetch", "-q"});
  const std::string mine = head(), theirs = git(work_, {"rev-parse", "origin/main"});
  const struct {
    const char* backend;
    const char* finish;
  } cases[] = {{"merge", "continue"}, {"apply", "continue"}, {"merge", "skip"}, {"apply", "skip"}, {"apply", "abort"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.backend, c.finish));
    git(work_, {"reset", "-q", "--hard", mine});
    ASSERT_FALSE(cv::desktop::testing_git::git_succeeds(
        work_, {"-c", fmt::format("rebase.backend={}", c.backend), "rebase", "origin/main"}));
    const json st = call("workspace_status", ws());
    ASSERT_TRUE(st.contains("ok")) << st.dump();
    EXPECT_EQ(st["ok"]["operation"], "rebase");
    EXPECT_EQ(st["ok"]["operationInfo"]["branch"], "feat");
    EXPECT_EQ(st["ok"]["operationInfo"]["other"], "origin/main");
    EXPECT_EQ(st["ok"]["operationInfo"]["commit"]["subject"], "mine");
    ASSERT_EQ(st["ok"]["conflicts"].size(), 1u) << st.dump();
    EXPECT_EQ(st["ok"]["conflicts"][0]["path"], "README");

    const std::string finish = c.finish;
    if (finish == "continue") write("README", "both\n");
    const json done = finish == "skip" ? call("git_change", ws({{"change", {{"kind", "skip"}}}}))
                                       : call("git_action", ws({{"action", finish}}));
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    const json after = call("workspace_status", ws())["ok"];
    EXPECT_TRUE(after["operation"].is_null()) << after.dump();
    EXPECT_EQ(after["branch"], "feat");
    EXPECT_EQ(status(), "");
    if (finish == "continue") {
      EXPECT_EQ(git(work_, {"rev-parse", "HEAD~1"}), theirs);
      EXPECT_EQ(git(work_, {"show", "HEAD:README"}), "both");
    }
    if (finish == "skip") {
      EXPECT_EQ(head(), theirs);
    }
    if (finish == "abort") {
      EXPECT_EQ(head(), mine);
    }
  }
}

// Branch actions: an unknown word, a remote branch switched to with
// tracking, a fetch that moves nothing, and a pull that brings a submodule
// along.
TEST_F(ServeGitPage, BranchActionsAndTheSubmodulesThatFollowAPull) {
  auto action = [&](json args) { return call("git_action", ws(std::move(args))); };
  EXPECT_EQ(action({{"action", "Fetch"}})["err"], "unknown git action Fetch");
  EXPECT_EQ(action({{"action", "switch"}})["err"], "unknown git action switch");
  EXPECT_EQ(action({{"action", "switch"}, {"branch", "--orphan=x"}})["err"],
            "a branch name cannot begin with \"-\" (git would read \"--orphan=x\" as an option)");

  git(work_, {"switch", "-q", "-c", "topic"});
  write("t.txt", "t\n");
  git(work_, {"add", "t.txt"});
  git(work_, {"commit", "-q", "-m", "t"});
  git(work_, {"push", "-q", "origin", "topic"});
  git(work_, {"switch", "-q", "feat"});
  git(work_, {"branch", "-q", "-D", "topic"});
  json switched = action({{"action", "switch"}, {"branch", "origin/topic"}});
  ASSERT_TRUE(switched["ok"].is_string()) << switched.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic");
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "topic");
  json fetched = action({{"action", "fetch"}});
  ASSERT_TRUE(fetched["ok"].is_string()) << fetched.dump();
  EXPECT_EQ(fetched["ok"].get<std::string>().find("Submodules moved along"), std::string::npos);
  json made = action({{"action", "create"}, {"branch", "fresh"}, {"from", "origin/main"}});
  ASSERT_TRUE(made["ok"].is_string()) << made.dump();
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "fresh");

  // A superproject whose lib, and lib's own vendor, move on the remote.
  auto bare_of = [&](const std::string& name) {
    fs::path seed = cv::desktop::testing_git::make_repo(tmp_.path() / (name + "-seed"));
    fs::path bare = tmp_.path() / (name + ".git");
    git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), bare.string()});
    return std::make_pair(seed, bare);
  };
  auto [vendor_seed, vendor_remote] = bare_of("V");
  auto [lib_seed, lib_remote] = bare_of("L");
  fs::path lib_work = tmp_.path() / "L-work";
  git(tmp_.path(), {"clone", "-q", lib_remote.string(), lib_work.string()});
  git(lib_work, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", vendor_remote.string(), "vendor"});
  git(lib_work, {"commit", "-q", "-m", "vendor"});
  git(lib_work, {"push", "-q", "origin", "HEAD:refs/heads/main"});
  git(work_, {"switch", "-q", "feat"});
  git(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib_remote.string(), "lib"});
  git(work_, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  git(work_, {"commit", "-q", "-m", "lib"});
  git(work_, {"push", "-q", "-u", "origin", "feat"});
  fs::path other = tmp_.path() / "W2";
  git(tmp_.path(), {"clone", "-q", "-b", "feat", remote_.string(), other.string()});
  git(other, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
  std::ofstream(other / "lib" / "vendor" / "v.txt") << "v\n";
  git(other / "lib" / "vendor", {"add", "v.txt"});
  git(other / "lib" / "vendor", {"commit", "-q", "-m", "vendor moved"});
  git(other / "lib" / "vendor", {"push", "-q", "origin", "HEAD:refs/heads/main"});
  std::ofstream(other / "lib" / "more.txt") << "more\n";
  git(other / "lib", {"add", "more.txt", "vendor"});
  git(other / "lib", {"commit", "-q", "-m", "more"});
  git(other / "lib", {"push", "-q", "origin", "HEAD:refs/heads/main"});
  git(other, {"commit", "-q", "-am", "lib moved"});
  git(other, {"push", "-q", "origin", "feat"});
  json pulled = action({{"action", "pull"}});
  ASSERT_TRUE(pulled["ok"].is_string()) << pulled.dump();
  const std::string out = pulled["ok"];
  EXPECT_NE(out.find("\nSubmodules moved along: lib, lib/vendor"), std::string::npos) << out;
  EXPECT_EQ(git(work_ / "lib" / "vendor", {"rev-parse", "HEAD"}), git(other / "lib" / "vendor", {"rev-parse", "HEAD"}));
  EXPECT_EQ(git(work_ / "lib", {"rev-parse", "HEAD"}), git(other / "lib", {"rev-parse", "HEAD"}));
}

// The Git tab's pull, where origin's main starts to track a file the
// checkout has and ignores: the file stays as it was and the pull names it;
// moved aside, the same pull brings origin's file.
TEST_F(ServeGitPage, APullKeepsAnIgnoredFileThatOriginStartsToTrack) {
  auto action = [&](json args) { return call("git_action", ws(std::move(args))); };
  const fs::path other = tmp_.path() / "W2";
  push_as_teammate(remote_, other, ".gitignore", "config.json\n", "ignore config");
  git(work_, {"switch", "-q", "main"});
  git(work_, {"pull", "-q", "--ff-only"});
  push_file(other, "config.json", "default\n", "track a default config");
  write("config.json", "mine\n");
  const std::string before = head();

  json refused = action({{"action", "pull"}});
  EXPECT_EQ(refused["err"],
            "pulling would overwrite config.json, which is not committed here, so nothing moved; move it aside first")
      << refused.dump();
  EXPECT_EQ(head(), before);
  std::ifstream kept(work_ / "config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine\n");

  fs::rename(work_ / "config.json", tmp_.path() / "mine");
  json pulled = action({{"action", "pull"}});
  ASSERT_TRUE(pulled["ok"].is_string()) << pulled.dump();
  EXPECT_EQ(head(), git(other, {"rev-parse", "HEAD"}));
}

// A folder of committed files only, where the other side has a file (and
// back): git replaces one by the other losing nothing, so the switches and
// a pick go as git's own would; a file of the user's in that folder stops
// them, named, with nothing moved.
TEST_F(ServeGitPage, AFolderOfCommittedFilesGivesWayToAFileAndBack) {
  const std::string base = head();
  write("cache", "now a file\n");
  git(work_, {"add", "cache"});
  git(work_, {"commit", "-q", "-m", "cache is a file"});
  const std::string filey = head();
  git(work_, {"switch", "-q", "-c", "foldery", base});
  fs::create_directories(work_ / "cache");
  write("cache/keep", "k\n");
  git(work_, {"add", "cache"});
  git(work_, {"commit", "-q", "-m", "cache is a folder"});
  const auto switch_to = [&](const std::string& branch) {
    return call("git_action", {{"workspace", work_.string()}, {"action", "switch"}, {"branch", branch}});
  };
  json to_file = switch_to("feat");
  EXPECT_TRUE(to_file.contains("ok")) << to_file.dump();
  EXPECT_EQ(head(), filey);
  json to_folder = switch_to("foldery");
  EXPECT_TRUE(to_folder.contains("ok")) << to_folder.dump();
  EXPECT_TRUE(fs::is_regular_file(work_ / "cache" / "keep"));

  json picked = call("git_change", {{"workspace", work_.string()}, {"change", {{"kind", "cherry-pick"}, {"commits", {filey}}}}});
  EXPECT_EQ(picked.dump().find("would overwrite"), std::string::npos) << picked.dump();
  (void)cv::desktop::testing_git::git_succeeds(work_, {"cherry-pick", "--abort"});
  git(work_, {"reset", "-q", "--hard", "foldery"});

  write("cache/mine.txt", "mine\n");
  json held = switch_to("feat");
  EXPECT_EQ(held.value("err", ""),
            "switching would overwrite cache, which is not committed here, so nothing moved; move it aside first")
      << held.dump();
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "foldery");
  std::ifstream in(work_ / "cache" / "mine.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "mine\n");
}

// The Git tab's Merge, Cherry-pick and Revert do not write a file the other
// side tracks over one the checkout keeps ignored, whichever way it is
// ignored: the file is named, kept, and nothing moves; once it is moved aside
// the change goes through and brings it.
TEST_F(ServeGitPage, AMergePickOrRevertKeepsAnIgnoredFileItWouldOverwrite) {
  push_as_teammate(remote_, tmp_.path() / "W2", "gen.txt", "theirs\n", "main adds gen.txt");
  git(work_, {"fetch", "-q"});
  const std::string base = head(), theirs = git(work_, {"rev-parse", "origin/main"});
  const fs::path global = tmp_.path() / "global-ignore", exclude = work_ / ".git" / "info" / "exclude";
  std::ofstream(global) << "gen.txt\n";
  const auto read = [&] {
    std::ifstream in(work_ / "gen.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  enum class Ignored { ExcludesFile, InfoExclude, GitIgnore };
  struct Change {
    const char* kind;
    Ignored ignored;
    const char* doing;
  };
  for (const Change c : {Change{"merge", Ignored::ExcludesFile, "merging"},
                         Change{"cherry-pick", Ignored::InfoExclude, "cherry-picking"},
                         Change{"revert", Ignored::GitIgnore, "reverting"}}) {
    SCOPED_TRACE(c.kind);
    const std::string kind = c.kind;
    git(work_, {"switch", "-q", "-C", "case-" + kind, base});
    json change = {{"kind", kind}};
    if (kind == "merge") change["branch"] = "origin/main";
    if (kind == "cherry-pick") change["commits"] = json::array({theirs});
    if (kind == "revert") {
      // A commit that took the branch's own gen.txt away: its revert brings it back.
      write("gen.txt", "theirs\n");
      git(work_, {"add", "gen.txt"});
      git(work_, {"commit", "-q", "-m", "add gen.txt"});
      git(work_, {"rm", "-q", "gen.txt"});
      git(work_, {"commit", "-q", "-m", "drop gen.txt"});
      change["commit"] = head();
    }
    if (c.ignored == Ignored::ExcludesFile) git(work_, {"config", "core.excludesFile", global.string()});
    if (c.ignored == Ignored::InfoExclude) std::ofstream(exclude, std::ios::app) << "gen.txt\n";
    if (c.ignored == Ignored::GitIgnore) {
      write(".gitignore", "gen.txt\n");
      git(work_, {"add", ".gitignore"});
      git(work_, {"commit", "-q", "-m", "ignore gen.txt"});
    }
    write("gen.txt", "MINE\n");
    ASSERT_EQ(git(work_, {"status", "--porcelain", "--ignored", "--", "gen.txt"}), "!! gen.txt");
    const std::string before = head();

    const json refused = call("git_change", ws({{"change", change}}));
    EXPECT_EQ(refused.value("err", ""), "git: " + std::string(c.doing) +
                                            " would overwrite gen.txt, which is not committed here, so nothing "
                                            "moved; move it aside first")
        << refused.dump();
    EXPECT_EQ(head(), before);
    EXPECT_EQ(read(), "MINE\n");
    EXPECT_EQ(status(), "");

    fs::rename(work_ / "gen.txt", tmp_.path() / ("mine-" + kind));
    const json changed = call("git_change", ws({{"change", change}}));
    ASSERT_TRUE(changed.contains("ok")) << changed.dump();
    EXPECT_NE(head(), before);
    EXPECT_EQ(read(), "theirs\n");
    if (c.ignored == Ignored::ExcludesFile) git(work_, {"config", "--unset", "core.excludesFile"});
    if (c.ignored == Ignored::InfoExclude) std::ofstream(exclude, std::ios::trunc) << "";
  }
}

// A step that writes a file only on its way, where the user keeps that file
// ignored and HEAD does not track it: a pick or revert of a change to it
// (git writes the changed side into the conflict), a rebase or a pull that
// replays commits which track it and later untrack it, a drop of the commit
// that untracked it. Each names the file, keeps it and moves nothing; moved
// aside, each goes through. A switch, which writes only the other branch's
// files, goes through with the file there.
TEST_F(ServeGitPage, AStepThatWritesAFileOnItsWayKeepsAnIgnoredFile) {
  const std::string base = head();
  const auto commit = [&](const std::string& message) {
    git(work_, {"commit", "-q", "-m", message});
    return head();
  };
  git(work_, {"switch", "-q", "-c", "onto", base});
  write("other.txt", "o\n");
  git(work_, {"add", "other.txt"});
  const std::string onto = commit("other");
  git(work_, {"push", "-q", "origin", "onto:case-pull"});
  git(work_, {"switch", "-q", "-c", "hist", base});
  write("gen.txt", "v1\n");
  git(work_, {"add", "gen.txt"});
  commit("track gen.txt");
  write("gen.txt", "v2\n");
  git(work_, {"add", "gen.txt"});
  const std::string changed = commit("change gen.txt");
  git(work_, {"rm", "-q", "gen.txt"});
  const std::string untracked = commit("untrack gen.txt");
  std::ofstream(work_ / ".git" / "info" / "exclude", std::ios::app) << "gen.txt\n";
  const auto read = [&] {
    std::ifstream in(work_ / "gen.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  struct Step {
    const char* name;
    std::string at;  // where the checkout stands
    json change;     // a git_change, or else a git_action
    json action;
    const char* doing;  // empty: the step goes through with the file there
  };
  const Step steps[] = {
      {"pick a change", base, {{"kind", "cherry-pick"}, {"commits", {changed}}}, {}, "cherry-picking"},
      {"revert a change", untracked, {{"kind", "revert"}, {"commit", changed}}, {}, "reverting"},
      {"rebase", untracked, {{"kind", "rebase"}, {"onto", onto}}, {}, "rebasing"},
      {"drop the untracking", untracked, {{"kind", "drop"}, {"commit", untracked}}, {}, "dropping"},
      {"pull and replay mine", untracked, {}, {{"action", "pull-rebase"}}, "pulling"},
      {"switch", untracked, {}, {{"action", "switch"}, {"branch", "onto"}}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    git(work_, {"switch", "-q", "-C", "case-pull", step.at});
    git(work_, {"branch", "-q", "-u", "origin/case-pull"});
    write("gen.txt", "MINE\n");
    ASSERT_EQ(git(work_, {"status", "--porcelain", "--ignored", "--", "gen.txt"}), "!! gen.txt");
    const std::string before = head();
    const auto run = [&] {
      return step.change.is_null() ? call("git_action", ws(step.action)) : call("git_change", ws({{"change", step.change}}));
    };
    const json first = run();
    if (std::string(step.doing).empty()) {
      EXPECT_TRUE(first.contains("ok")) << first.dump();
      EXPECT_EQ(read(), "MINE\n");
      continue;
    }
    const std::string told = fmt::format("{} would overwrite gen.txt, which is not committed here, so nothing moved; "
                                         "move it aside first", step.doing);
    EXPECT_EQ(first.value("err", ""), step.change.is_null() ? told : "git: " + told) << first.dump();
    EXPECT_EQ(head(), before);
    EXPECT_EQ(read(), "MINE\n");
    EXPECT_EQ(status(), "");

    fs::remove(work_ / "gen.txt");
    const json again = run();
    EXPECT_TRUE(again.contains("ok")) << again.dump();
    (void)cv::desktop::testing_git::git_succeeds(work_, {"cherry-pick", "--abort"});
    (void)cv::desktop::testing_git::git_succeeds(work_, {"revert", "--abort"});
  }
}

// A switch by a branch name two remotes have: git takes the branch of
// checkout.defaultRemote, and refuses the name where that is unset. The
// check reads the branch git takes: origin's tracks gen.cfg, which the user
// keeps ignored, backup's does not.
TEST_F(ServeGitPage, ASwitchByANameTwoRemotesHaveIsCheckedAgainstTheBranchGitTakes) {
  const fs::path backup = tmp_.path() / "backup.git";
  git(tmp_.path(), {"clone", "-q", "--bare", remote_.string(), backup.string()});
  git(work_, {"remote", "add", "backup", backup.string()});
  git(work_, {"push", "-q", "backup", "HEAD:topic"});
  write("gen.cfg", "theirs\n");
  git(work_, {"add", "gen.cfg"});
  git(work_, {"commit", "-q", "-m", "track gen.cfg"});
  git(work_, {"push", "-q", "origin", "HEAD:topic"});
  git(work_, {"reset", "-q", "--hard", "HEAD~1"});
  git(work_, {"fetch", "-q", "--all"});
  std::ofstream(work_ / ".git" / "info" / "exclude", std::ios::app) << "gen.cfg\n";
  write("gen.cfg", "MINE\n");
  const auto read = [&] {
    std::ifstream in(work_ / "gen.cfg");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Case {
    const char* remote;  // checkout.defaultRemote, or none
    const char* told;    // the refusal, or empty where the switch goes through
  };
  for (const Case c : {Case{"", "'topic' matched multiple"},
                       Case{"origin", "switching would overwrite gen.cfg, which is not committed here, so nothing "
                                      "moved; move it aside first"},
                       Case{"backup", ""}}) {
    SCOPED_TRACE(c.remote);
    if (*c.remote) git(work_, {"config", "checkout.defaultRemote", c.remote});
    const json r = call("git_action", ws({{"action", "switch"}, {"branch", "topic"}}));
    EXPECT_EQ(read(), "MINE\n");
    if (*c.told) {
      EXPECT_NE(r.value("err", "").find(c.told), std::string::npos) << r.dump();
      EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feat");
    } else {
      EXPECT_TRUE(r.contains("ok")) << r.dump();
      EXPECT_EQ(git(work_, {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "backup/topic");
    }
  }
}

// A push the remote's hook refused is told in the hook's words, with git's
// own report after them for what git said, and a push the remote takes is
// git's own answer.
TEST_F(ServeGitPage, APushTheRemotesHookRefusesIsToldInItsWords) {
  auto action = [&](json args) { return call("git_action", ws(std::move(args))); };
  write("p.txt", "p\n");
  git(work_, {"add", "p.txt"});
  git(work_, {"commit", "-q", "-m", "p"});
  const fs::path hook = remote_ / "hooks" / "pre-receive";
  std::ofstream(hook) << "#!/bin/sh\necho 'Pushes are frozen for the release.' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  const json refused = action({{"action", "push"}});
  const std::string told = refused.value("err", "");
  const std::string reason = "The remote refused the push. What it said: Pushes are frozen for the release.\n\n";
  ASSERT_TRUE(told.starts_with(reason)) << refused.dump();
  const std::string report = told.substr(reason.size());
  EXPECT_TRUE(report.starts_with("remote: Pushes are frozen for the release.\n")) << report;
  EXPECT_NE(report.find("[remote rejected]"), std::string::npos) << report;
  fs::remove(hook);
  const json taken = action({{"action", "push"}});
  EXPECT_TRUE(taken["ok"].is_string()) << taken.dump();
}

// A hostile hook's megabytes, terminal link and password reach the page as
// a few plain lines, and its own "Total size" words are not taken for git's
// progress.
TEST_F(ServeGitPage, AHostileHooksRefusalReachesThePageShortAndPlain) {
  write("h.txt", "h\n");
  git(work_, {"add", "h.txt"});
  git(work_, {"commit", "-q", "-m", "h"});
  const fs::path hook = remote_ / "hooks" / "pre-receive";
  std::ofstream(hook) << "#!/bin/sh\n"
                         "echo 'Total size 300 MB exceeds the limit' >&2\n"
                         "printf '\\033]8;;http://evil.example/\\007see https://ann:s3cr3t@git.example/rules"
                         "\\033]8;;\\007\\n' >&2\n"
                         "head -c 3000000 /dev/zero | tr '\\000' x >&2\n"
                         "echo >&2\n"
                         "exit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  const json refused = call("git_action", ws({{"action", "push"}}));
  std::string said = "Total size 300 MB exceeds the limit see https://ann:***@git.example/rules ";
  said += std::string(2000 - said.size(), 'x') + "…";
  const std::string told = refused.value("err", "");
  const std::string reason = "The remote refused the push. What it said: " + said + "\n\n";
  ASSERT_TRUE(told.starts_with(reason)) << refused.dump().substr(0, 400);
  // Git's report after it is as plain and as short.
  const std::string report = told.substr(reason.size());
  EXPECT_TRUE(report.starts_with("remote: Total size 300 MB exceeds the limit\n")) << report.substr(0, 400);
  EXPECT_NE(report.find("remote: see https://ann:***@git.example/rules"), std::string::npos) << report.substr(0, 400);
  EXPECT_EQ(report.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  EXPECT_TRUE(report.ends_with("…")) << report.size();
  EXPECT_LE(report.size(), 2100u);
}

// A loopback listener whose connections the kernel completes and nobody
// ever answers on.
void listen_silently(int& listener, sockaddr_in& at) {
  listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
}

// A remote that takes the connection and then says nothing does not hold
// the Git tab's push for ever: it ends as a stalled fetch ends.
TEST_F(ServeGitPage, APushToARemoteThatSaysNothingEndsAsStalled) {
  int listener = -1;
  sockaddr_in at{};
  ASSERT_NO_FATAL_FAILURE(listen_silently(listener, at));
  git(work_, {"remote", "set-url", "origin", fmt::format("http://127.0.0.1:{}/r.git", ntohs(at.sin_port))});
  const json pushed = call("git_action", ws({{"action", "push"}}));
  ::close(listener);
  EXPECT_EQ(pushed.value("err", ""), "git push stalled: nothing came for 20 seconds") << pushed.dump();
}

// A program whose pushes end after `stall_ms` of silence, a checkout whose
// origin's pre-receive hook hangs (writing "<its pid> <its sleep's pid>"
// first), and a commit to push.
struct HangingHook {
  explicit HangingHook(const std::string& stall_ms) : served(tmp.path() / "data", {{"CORVANE_GIT_STALL_MS", stall_ms}}) {
    auto repos = cv::desktop::testing_git::remote_and_clone(tmp.path());
    remote = repos.remote;
    work = repos.work;
    git(work, {"switch", "-q", "-c", "feat"});
    std::ofstream(work / "h.txt") << "h\n";
    git(work, {"add", "h.txt"});
    git(work, {"commit", "-q", "-m", "h"});
    const fs::path hook = remote / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nsleep 400 &\necho $$ $! > \"$PWD/hook.pids.part\"\n"
                           "mv \"$PWD/hook.pids.part\" \"$PWD/hook.pids\"\nwait\n";
    fs::permissions(hook, fs::perms::owner_all);
  }
  bool started() {
    return served.ok() &&
           served.calls->call("start_stream", {{"workspace", work.string()}, {"title", "Feat"}, {"start", "current-branch"}})
               .contains("ok");
  }
  // A teammate's commit of `file` ("theirs") on origin's main, fetched here;
  // the remote's hook no longer runs.
  void theirs_fetched(const std::string& file) {
    fs::remove(remote / "hooks" / "pre-receive");
    push_as_teammate(remote, tmp.path() / "W2", file, "theirs\n", "theirs");
    git(work, {"fetch", "-q"});
  }
  // The hook's shell and its sleep, once the hook runs.
  std::vector<pid_t> hook_pids() {
    std::vector<pid_t> pids;
    holds_within(std::chrono::seconds(30), [&] { return fs::exists(remote / "hook.pids"); });
    std::ifstream in(remote / "hook.pids");
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
  // Neither gone nor a zombie not yet reaped.
  static bool running(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.substr(paren + 2, 1) != "Z";
  }
  // Whether each has ended, asked for a few seconds: a killed process's
  // reaping may come a moment later.
  static bool ended(const std::vector<pid_t>& pids) {
    return holds_within(std::chrono::seconds(10),
                        [&] { return std::none_of(pids.begin(), pids.end(), running); });
  }

  TempDir tmp;
  ProgramPage served;
  fs::path remote, work;
};

// A hook of a local remote that hangs without a word holds the Git tab's
// push only for the program's quiet limit (the whole limit would be ten
// minutes): the push ends naming the remote, with the hook and its sleep.
TEST(ServeGitPush, AHookThatHangsEndsThePushAsStalledWithTheHook) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  const json pushed = h.served.calls->call("git_action", {{"workspace", h.work.string()}, {"action", "push"}});
  EXPECT_EQ(pushed.value("err", ""),
            "git push stalled: origin said nothing for 2 seconds (its hooks, or the remote itself, are not answering)")
      << pushed.dump();
  const auto pids = h.hook_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(HangingHook::ended(pids)) << "the hook outlived the push";
}

// A push origin took whose git then hung writing this checkout's record of
// origin's branch, its lock held, ends after the quiet limit without that
// lock: the next fetch of the Git tab goes through. A lock another git held
// before the push stays, and so does one taken while a push that origin
// never got stalled.
TEST(ServeGitPush, AStalledPushLeavesNoLockOfItsOwnAndAnotherGitsStays) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  fs::remove(h.remote / "hooks" / "pre-receive");
  const fs::path hooks = h.work / ".git" / "hooks", armed = h.tmp.path() / "armed", pid = h.tmp.path() / "hook.pid";
  std::ofstream(hooks / "pre-push") << "#!/bin/sh\ntouch '" << armed.string() << "'\n";
  std::ofstream(hooks / "reference-transaction")
      << "#!/bin/sh\nin=$(cat)\nif [ -e '" << armed.string() << "' ] && [ \"$1\" = prepared ] && "
      << "echo \"$in\" | grep -q refs/remotes/origin/feat; then rm -f '" << armed.string() << "'; echo $$ > '"
      << pid.string() << "'; exec sleep 60; fi\nexit 0\n";
  for (const char* hook : {"pre-push", "reference-transaction"}) fs::permissions(hooks / hook, fs::perms::owner_all);
  const auto action = [&](const char* what) {
    return h.served.calls->call("git_action", {{"workspace", h.work.string()}, {"action", what}});
  };
  const fs::path lock = h.work / ".git" / "refs" / "remotes" / "origin" / "feat.lock";

  const auto end_hook = [&] {
    std::ifstream in(pid);
    long p = 0;
    if (in >> p && p > 0) ::kill(static_cast<pid_t>(p), SIGKILL);
    fs::remove(pid);
  };
  const std::string stalled =
      "git push stalled: origin said nothing for 2 seconds (its hooks, or the remote itself, are not answering)";

  const json pushed = action("push");
  end_hook();
  EXPECT_EQ(pushed.value("err", ""), stalled) << pushed.dump();
  EXPECT_EQ(git(h.remote, {"rev-parse", "feat"}), git(h.work, {"rev-parse", "feat"}));
  EXPECT_FALSE(fs::exists(lock));
  const json fetched = action("fetch");
  EXPECT_TRUE(fetched.contains("ok")) << fetched.dump();

  // Another git's lock, and a push that stalls in its own hook.
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "";
  fs::remove(hooks / "reference-transaction");
  std::ofstream(hooks / "pre-push") << "#!/bin/sh\necho $$ > '" << pid.string() << "'\nexec sleep 60\n";
  std::ofstream(h.work / "h2.txt") << "h2\n";
  git(h.work, {"add", "h2.txt"});
  git(h.work, {"commit", "-q", "-m", "h2"});
  const json again = action("push");
  end_hook();
  EXPECT_EQ(again.value("err", ""), stalled) << again.dump();
  EXPECT_TRUE(fs::exists(lock));

  // A lock another git takes while a push stalls before origin took it.
  fs::remove(lock);
  std::ofstream(hooks / "pre-push") << "#!/bin/sh\necho $$ > '" << pid.string() << "'\ntouch '" << lock.string()
                                    << "'\nexec sleep 60\n";
  std::ofstream(h.work / "h3.txt") << "h3\n";
  git(h.work, {"add", "h3.txt"});
  git(h.work, {"commit", "-q", "-m", "h3"});
  const json third = action("push");
  end_hook();
  EXPECT_EQ(third.value("err", ""), stalled) << third.dump();
  EXPECT_NE(git(h.remote, {"rev-parse", "feat"}), git(h.work, {"rev-parse", "feat"}));
  EXPECT_TRUE(fs::exists(lock));
}

// The program stopped while such a push waits ends git's children with it:
// no hook, receive-pack or sleep runs on after the program.
// A git:// remote that takes the connection and never answers holds the Git
// tab's fetch and pulls only for the quiet limit, as it holds a push.
TEST(ServeGitPush, AFetchOrPullFromARemoteThatSaysNothingEndsAsStalled) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  int listener = -1;
  sockaddr_in at{};
  ASSERT_NO_FATAL_FAILURE(listen_silently(listener, at));
  fs::remove(h.remote / "hooks" / "pre-receive");
  git(h.work, {"push", "-q", "-u", "origin", "feat"});
  git(h.work, {"remote", "set-url", "origin", fmt::format("git://127.0.0.1:{}/r.git", ntohs(at.sin_port))});
  const struct {
    const char* action;
    const char* command;
  } cases[] = {{"fetch", "fetch"}, {"pull", "pull"}, {"pull-rebase", "pull"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const json r = h.served.calls->call("git_action", {{"workspace", h.work.string()}, {"action", c.action}});
    EXPECT_EQ(r.value("err", ""), fmt::format("git {} stalled: origin said nothing for 2 seconds (its hooks, or the "
                                              "remote itself, are not answering)",
                                              c.command))
        << r.dump();
  }
  ::close(listener);
}

// The Git tab's Rebase whose post-rewrite hook hangs is held only for the
// quiet limit, as a pull is: the answer says that the branch went through
// and where it stands, and nothing is left under way.
TEST(ServeGitRebase, ARebaseWhoseHookHangsEndsAfterTheQuietLimitSayingWhereTheBranchIs) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  h.theirs_fetched("theirs.txt");
  const fs::path hook = h.work / ".git" / "hooks" / "post-rewrite";
  std::ofstream(hook) << "#!/bin/sh\nsleep 60\n";
  fs::permissions(hook, fs::perms::owner_all);
  const json r = h.served.calls->call("git_rebase", {{"workspace", h.work.string()}, {"onto", "origin/main"}});
  EXPECT_EQ(r.value("err", ""),
            fmt::format("the rebase went through: feat is at {}, but a hook of this checkout did not end within 2 "
                        "seconds",
                        git(h.work, {"rev-parse", "HEAD"}).substr(0, 7)))
      << r.dump();
  EXPECT_EQ(git(h.work, {"rev-parse", "HEAD~1"}), git(h.work, {"rev-parse", "origin/main"}));
  EXPECT_EQ(git(h.work, {"symbolic-ref", "HEAD"}), "refs/heads/feat");
  EXPECT_FALSE(fs::exists(h.work / ".git" / "rebase-merge"));
}

// The Git tab's Continue and Skip of a rebase stopped on a conflict are held
// by a hung post-rewrite hook only for the quiet limit: the answer says the
// rebase went through and where the branch is, and nothing is left under way.
TEST(ServeGitRebase, ContinueAndSkipWhoseHookHangsEndAfterTheQuietLimit) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  h.theirs_fetched("h.txt");
  // The branch is "early", then "h", whose h.txt conflicts with theirs.
  const std::string h_commit = git(h.work, {"rev-parse", "HEAD"});
  git(h.work, {"reset", "-q", "--hard", "HEAD~1"});
  std::ofstream(h.work / "early.txt") << "e\n";
  git(h.work, {"add", "early.txt"});
  git(h.work, {"commit", "-q", "-m", "early"});
  git(h.work, {"cherry-pick", h_commit});
  const std::string mine = git(h.work, {"rev-parse", "HEAD"});
  const fs::path hook = h.work / ".git" / "hooks" / "post-rewrite";
  for (const char* finish : {"continue", "skip"}) {
    SCOPED_TRACE(finish);
    fs::remove(hook);
    git(h.work, {"reset", "-q", "--hard", mine});
    ASSERT_FALSE(cv::desktop::testing_git::git_succeeds(h.work, {"rebase", "origin/main"}));
    std::ofstream(hook) << "#!/bin/sh\nsleep 60\n";
    fs::permissions(hook, fs::perms::owner_all);
    const bool skip = std::string(finish) == "skip";
    if (!skip) std::ofstream(h.work / "h.txt") << "both\n";
    const json args = skip ? json{{"workspace", h.work.string()}, {"change", {{"kind", "skip"}}}}
                           : json{{"workspace", h.work.string()}, {"action", "continue"}};
    const json r = h.served.calls->call(skip ? "git_change" : "git_action", args);
    // The history changes answer git's errors after "git: ".
    EXPECT_EQ(r.value("err", ""),
              fmt::format("{}the rebase went through: feat is at {}, but a hook of this checkout did not end within 2 "
                          "seconds",
                          skip ? "git: " : "", git(h.work, {"rev-parse", "--short=7", "HEAD"})))
        << r.dump();
    EXPECT_EQ(git(h.work, {"log", "--format=%s", "origin/main..feat"}), skip ? "early" : "h\nearly");
    EXPECT_EQ(git(h.work, {"symbolic-ref", "HEAD"}), "refs/heads/feat");
    EXPECT_FALSE(fs::exists(h.work / ".git" / "rebase-merge"));
  }
}

// The Git tab's switch whose post-checkout hook hangs is held only for the
// quiet limit: git moved the checkout before the hook ran, and the answer
// says where it stands; the hook and what it started end with git.
TEST(ServeGitSwitch, ASwitchWhoseHookHangsSaysWhereTheCheckoutIsAndEndsTheHook) {
  HangingHook h("2000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  const fs::path hook = h.work / ".git" / "hooks" / "post-checkout", pids = h.remote / "hook.pids";
  std::ofstream(hook) << "#!/bin/sh\nsleep 400 &\necho $$ $! > '" << pids.string() << ".part'\nmv '" << pids.string()
                      << ".part' '" << pids.string() << "'\nwait\n";
  fs::permissions(hook, fs::perms::owner_all);
  const json r = h.served.calls->call("git_action", {{"workspace", h.work.string()}, {"action", "switch"}, {"branch", "main"}});
  EXPECT_EQ(r.value("err", ""),
            "git switch stalled: a hook of this checkout did not end within 2 seconds; the checkout is on main")
      << r.dump();
  EXPECT_EQ(git(h.work, {"branch", "--show-current"}), "main");
  const auto hung = h.hook_pids();
  ASSERT_EQ(hung.size(), 2u);
  EXPECT_TRUE(HangingHook::ended(hung)) << "the hook outlived the switch";
}

TEST(ServeGitPush, AStoppedProgramLeavesNoPushOrHookRunning) {
  HangingHook h("600000");
  ASSERT_TRUE(h.started()) << h.served.program.stderr_text();
  h.served.page->send_text(
      json{{"id", 1}, {"cmd", "git_action"}, {"args", {{"workspace", h.work.string()}, {"action", "push"}}}}.dump());
  const auto pids = h.hook_pids();
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_TRUE(HangingHook::running(pids[1]));
  cv::platform::Child& program = h.served.program.child();
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(program.wait_for(std::chrono::seconds(30))) << "the program did not stop";
  EXPECT_TRUE(HangingHook::ended(pids)) << "the hook outlived the program";
}

// A bisect run in a terminal stands on the commit it tests: what a page
// sends meanwhile that would move HEAD under it is refused, told as
// git_rebase tells it, with HEAD where the bisect put it; a plain commit
// goes through, as git itself allows. An operation stopped midway is told
// the same way.
TEST_F(ServeGitPage, ABisectUnderWayKeepsItsCommitFromRebaseSquashAndEdits) {
  for (const char* name : {"a", "b", "c"}) {
    write(std::string(name) + ".txt", "x\n");
    git(work_, {"add", "."});
    git(work_, {"commit", "-q", "-m", name});
  }
  push_as_teammate(remote_, tmp_.path() / "W2", "README", "theirs\n", "theirs");
  git(work_, {"fetch", "-q"});
  git(work_, {"bisect", "start", "HEAD", "HEAD~3"});
  const std::string tested = head();
  const std::string text = "a git bisect is under way: end it with git bisect reset first";
  const auto change = [&](json c) { return ws({{"change", std::move(c)}}); };
  const std::pair<const char*, json> refused[] = {
      {"git_squash", ws({{"target", "origin/main"}, {"message", "m"}})},
      {"git_rebase", ws({{"onto", "origin/main"}})},
      {"git_change", change({{"kind", "drop"}, {"commit", "HEAD"}})},
      {"git_change", change({{"kind", "fold"}, {"commit", "HEAD"}})},
      {"git_change", change({{"kind", "rebase"}, {"onto", "origin/main"}})},
      {"git_change", change({{"kind", "merge"}, {"branch", "origin/main"}})},
      {"git_change", change({{"kind", "revert"}, {"commit", "HEAD"}})},
      {"git_change", change({{"kind", "cherry-pick"}, {"commits", {"origin/main"}}})},
      {"git_amend", ws({{"plan", {{"message", "replaced"}}}})},
  };
  for (const auto& [cmd, args] : refused) {
    EXPECT_EQ(call(cmd, args)["err"], text) << cmd << " " << args.dump();
    EXPECT_EQ(head(), tested) << cmd << " " << args.dump();
  }
  EXPECT_EQ(status(), "");
  write("d.txt", "d\n");
  EXPECT_TRUE(call("git_commit", ws({{"message", "d"}, {"paths", {"d.txt"}}})).contains("ok"));
  EXPECT_NE(head(), tested) << "a plain commit goes through during a bisect";
  git(work_, {"bisect", "reset"});
  EXPECT_TRUE(call("git_squash", ws({{"target", "origin/main"}, {"message", "m"}})).contains("ok"));
  EXPECT_TRUE(call("git_amend", ws({{"plan", {{"message", "squashed"}}}})).contains("ok"));

  git(work_, {"switch", "-q", "-c", "side"});
  write("README", "side\n");
  git(work_, {"commit", "-q", "-am", "side"});
  git(work_, {"switch", "-q", "-"});
  write("README", "here\n");
  git(work_, {"commit", "-q", "-am", "here"});
  ASSERT_FALSE(cv::desktop::testing_git::git_succeeds(work_, {"cherry-pick", "side"}));
  EXPECT_EQ(call("git_change", change({{"kind", "drop"}, {"commit", "HEAD"}}))["err"],
            "finish or abort what is in progress first");
}

// git_rebase refuses tracked changes and ignored files origin/main would
// write over, answers the files a rebase would conflict in with branch and
// state as before, and goes through when clean;
// git_push_repos pushes the checkout.
TEST_F(ServeGitPage, RebaseListsItsConflictsOrGoesThroughAndPushReposPushes) {
  write("README", "mine\n");
  git(work_, {"commit", "-q", "-am", "mine"});
  const fs::path other = tmp_.path() / "W2";
  push_as_teammate(remote_, other, "README", "theirs\n", "theirs");
  git(work_, {"fetch", "-q"});

  write("README", "dirty\n");
  EXPECT_EQ(call("git_rebase", ws({{"onto", "origin/main"}}))["err"], "commit the uncommitted changes first");
  git(work_, {"checkout", "-q", "--", "README"});
  const std::string before = head();
  json stopped = call("git_rebase", ws({{"onto", "origin/main"}}));
  EXPECT_EQ(stopped["ok"], json::array({"README"})) << stopped.dump();
  EXPECT_EQ(head(), before);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feat");
  EXPECT_EQ(call("git_rebase", ws({{"onto", "--exec=touch x"}}))["err"],
            "a branch cannot begin with \"-\" (git would read \"--exec=touch x\" as an option)");

  git(work_, {"reset", "-q", "--hard", "origin/main~1"});
  write("b.txt", "b\n");
  git(work_, {"add", "b.txt"});
  git(work_, {"commit", "-q", "-m", "b"});
  // A file origin/main starts to track where the checkout has an ignored
  // one: named, kept, and nothing moves.
  push_file(other, "local.cfg", "theirs\n", "track local.cfg");
  git(work_, {"fetch", "-q"});
  std::ofstream(work_ / ".git" / "info" / "exclude", std::ios::app) << "local.cfg\n";
  write("local.cfg", "mine\n");
  const std::string kept = head();
  EXPECT_EQ(call("git_rebase", ws({{"onto", "origin/main"}}))["err"],
            "rebasing would overwrite local.cfg, which is not committed here, so nothing moved; move it aside first");
  EXPECT_EQ(head(), kept);
  {
    std::ifstream in(work_ / "local.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "mine\n");
  }
  fs::remove(work_ / "local.cfg");
  EXPECT_EQ(call("git_rebase", ws({{"onto", "origin/main"}}))["ok"], json::array());
  EXPECT_EQ(git(work_, {"merge-base", "HEAD", "origin/main"}), git(work_, {"rev-parse", "origin/main"}));

  EXPECT_EQ(call("stream_submodule_branches", ws({{"stream", stream_}}))["ok"], json::array());
  json pushed = call("git_push_repos", ws({{"stream", stream_}}));
  ASSERT_TRUE(pushed["ok"].is_string()) << pushed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "feat"}), head());
  EXPECT_EQ(call("git_push_repos", ws({{"stream", "nope"}}))["err"], "unknown stream nope");
}

// Submodules brought in step with what the checkout records: behind moves
// there, diverged has its own commit rebased onto it, ahead and in step stay.
TEST_F(ServeGitPage, SubmodulesBehindAndDivergedAreBroughtInStep) {
  auto add_sub = [&](const std::string& name) {
    fs::path seed = cv::desktop::testing_git::make_repo(tmp_.path() / (name + "-seed"));
    git(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", seed.string(), name});
    return seed;
  };
  for (const char* n : {"behind", "diverged", "ahead", "even"}) add_sub(n);
  git(work_, {"commit", "-q", "-m", "subs"});
  auto commit_in = [&](const std::string& sub, const std::string& file) {
    std::ofstream(work_ / sub / file) << file << "\n";
    git(work_ / sub, {"add", file});
    git(work_ / sub, {"commit", "-q", "-m", file});
  };
  // The checkout records one commit more in behind and diverged.
  for (const char* n : {"behind", "diverged"}) commit_in(n, "recorded.txt");
  git(work_, {"commit", "-q", "-am", "move subs"});
  for (const char* n : {"behind", "diverged"}) git(work_ / n, {"checkout", "-q", "HEAD~1"});
  commit_in("diverged", "own.txt");
  commit_in("ahead", "further.txt");
  const std::string ahead_head = git(work_ / "ahead", {"rev-parse", "HEAD"});

  json r = call("git_update_submodules", ws({{"paths", {"behind", "diverged", "ahead", "even"}}}));
  ASSERT_TRUE(r["ok"].is_string()) << r.dump();
  const std::string recorded_behind = git(work_, {"rev-parse", "HEAD:behind"});
  const std::string recorded_diverged = git(work_, {"rev-parse", "HEAD:diverged"});
  EXPECT_EQ(r["ok"], "behind: updated to " + recorded_behind.substr(0, 10) + "\ndiverged: rebased onto " +
                         recorded_diverged.substr(0, 10));
  EXPECT_EQ(git(work_ / "behind", {"rev-parse", "HEAD"}), recorded_behind);
  EXPECT_EQ(git(work_ / "diverged", {"rev-parse", "HEAD~1"}), recorded_diverged);
  EXPECT_EQ(git(work_ / "diverged", {"log", "-1", "--format=%s"}), "own.txt");
  EXPECT_EQ(git(work_ / "ahead", {"rev-parse", "HEAD"}), ahead_head);
  EXPECT_EQ(call("git_update_submodules", ws({{"paths", {"../x"}}}))["err"], "git: ../x is not a submodule of this checkout");
}

// Ignore rules: new files cut at 2000 by bytes, one line appended after a
// missing final newline, a repeat changing nothing, the local exclude file,
// a preview's counts, and only checkouts this computer knows.
TEST_F(ServeGitPage, IgnoreRulesAndNewFilesStayInsideKnownCheckouts) {
  fs::create_directories(work_ / "many");
  for (int i = 0; i < 2001; ++i) std::ofstream(work_ / "many" / fmt::format("f{:04}.txt", i)) << i;
  json listed = call("new_files", {{"root", work_.string()}, {"folder", "many"}});
  ASSERT_TRUE(listed["ok"].is_array()) << listed.dump().substr(0, 300);
  ASSERT_EQ(listed["ok"].size(), 2000u);
  EXPECT_EQ(listed["ok"][0], "many/f0000.txt");
  EXPECT_EQ(listed["ok"][1999], "many/f1999.txt");

  { std::ofstream(work_ / ".gitignore", std::ios::binary) << "*.tmp"; }
  json added = call("add_ignores", {{"root", work_.string()}, {"patterns", {"build/", " build/ ", ""}}, {"local", false}});
  EXPECT_EQ(added["ok"], (work_ / ".gitignore").string()) << added.dump();
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(work_ / ".gitignore"), "*.tmp\nbuild/\n");
  EXPECT_EQ(call("add_ignores", {{"root", work_.string()}, {"patterns", {"build/"}}, {"local", false}})["ok"],
            (work_ / ".gitignore").string());
  EXPECT_EQ(read(work_ / ".gitignore"), "*.tmp\nbuild/\n");
  json local = call("add_ignores", {{"root", work_.string()}, {"patterns", {"many/"}}, {"local", true}});
  ASSERT_TRUE(local["ok"].is_string()) << local.dump();
  EXPECT_NE(read(work_ / ".git" / "info" / "exclude").find("many/\n"), std::string::npos);
  EXPECT_EQ(call("new_files", {{"root", work_.string()}, {"folder", "many"}})["ok"], json::array());
  EXPECT_EQ(call("ignore_preview", {{"root", work_.string()}, {"patterns", {"README", "*.none"}}})["ok"],
            json::array({json::array({0, 1}), json::array({0, 0})}));

  fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  git(outside, {"init", "-q"});
  for (const auto& root : {std::string("/"), outside.string()}) {
    json refused = call("add_ignores", {{"root", root}, {"patterns", {"x"}}, {"local", false}});
    EXPECT_EQ(refused["err"], root + " is not a checkout Corvane knows; open it first");
  }
  EXPECT_FALSE(fs::exists(outside / ".gitignore"));
  EXPECT_EQ(call("clipboard_files")["ok"], json::array());
}

}  // namespace
#endif
