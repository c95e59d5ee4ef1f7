// Commands planted in a checkout's git config (by an agent's shell, say) ran
// later from the program's own git: why_line's blame ran the text
// conversion and the smudge filter, history_page's log and the log of every
// turn ran gpg.program for a signed commit, the landing plan's fetch ran
// the remote's upload-pack, and the Git page's look at another branch ran
// the merge driver of a file both branches changed. Recorder scripts stand
// in for them; the
// user's own fetch from the Git tab still runs what the user's git would.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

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

class ServeGitConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = cv::desktop::testing_git::remote_and_clone(tmp_.path());
    work_ = made.work;
    git(work_, {"switch", "-q", "-c", "feature"});
    std::ofstream(work_ / ".gitattributes") << "*.txt filter=planted diff=planted merge=planted\n";
    std::ofstream(work_ / "a.txt") << "one\ntwo\n";
    git(work_, {"add", ".gitattributes", "a.txt"});
    git(work_, {"commit", "-q", "-m", "text"});
    // The branch's tip made again with a signature in its header.
    const fs::path object = tmp_.path() / "signed-commit";
    std::ofstream(object) << "tree " << git(work_, {"rev-parse", "HEAD^{tree}"}) << "\nparent "
                          << git(work_, {"rev-parse", "HEAD~1"})
                          << "\nauthor t <t@example.com> 1700000000 +0000\ncommitter t <t@example.com> 1700000000 +0000\n"
                             "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n\nsigned\n";
    const std::string id = git(work_, {"hash-object", "-t", "commit", "-w", object.string()});
    git(work_, {"update-ref", "refs/heads/feature", id});
    // A branch that adds a.txt too, so that joining it with feature merges
    // the file's two sides.
    git(work_, {"switch", "-q", "-c", "other", "HEAD~1"});
    std::ofstream(work_ / ".gitattributes") << "*.txt filter=planted diff=planted merge=planted\n";
    std::ofstream(work_ / "a.txt") << "one\ntwo\nthree\n";
    git(work_, {"add", ".gitattributes", "a.txt"});
    git(work_, {"commit", "-q", "-m", "other"});
    git(work_, {"switch", "-q", "feature"});

    for (auto [key, name] : std::vector<std::pair<std::string, std::string>>{{"filter.planted.clean", "clean"},
                                                                             {"filter.planted.smudge", "smudge"},
                                                                             {"diff.planted.textconv", "textconv"},
                                                                             {"diff.planted.command", "ext-diff"},
                                                                             {"diff.external", "external"},
                                                                             {"gpg.program", "gpg"},
                                                                             {"remote.origin.uploadpack", "upload-pack"},
                                                                             {"merge.planted.driver", "merge-driver"}})
      git(work_, {"config", key, recorder(name)});
    git(work_, {"config", "log.showSignature", "true"});
  }

  std::string recorder(const std::string& name) { return recorders_.script(name); }
  std::set<std::string> ran() { return recorders_.ran(); }

  TempDir tmp_;
  Recorders recorders_{tmp_.path()};
  fs::path work_;
};

TEST_F(ServeGitConfig, TheProgramsOwnGitRunsNoCommandTheCheckoutsConfigNames) {
  ProgramPage p(tmp_.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  auto call = [&](const std::string& cmd, json args) { return p.calls->call(cmd, std::move(args)); };
  ASSERT_TRUE(call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "planted"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string stream = started["ok"]["id"];
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "write notes.md some notes"}})["ok"], nullptr);
  ASSERT_TRUE(p.calls->event("turn-finished", stream).is_object());
  // The turn's snapshots run no filter, its log no gpg.
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the turn ran them";

  json why = call("why_line", {{"stream", stream}, {"path", "a.txt"}, {"line", 1}, {"text", "one"}});
  EXPECT_TRUE(why.contains("ok")) << why.dump();
  json history = call("history_page", {{"workspace", work_.string()}, {"query", {{"limit", 5}}}});
  ASSERT_TRUE(history.contains("ok")) << history.dump();
  EXPECT_EQ(history["ok"]["commits"][0]["subject"], "signed") << history.dump();
  json plan = call("land_plan", {{"stream", stream}});
  EXPECT_TRUE(plan.contains("ok")) << plan.dump();
  EXPECT_TRUE(call("workspace_status", {{"workspace", work_.string()}}).contains("ok"));
  json other = call("git_other_branch", {{"workspace", work_.string()}, {"branch", "other"}});
  EXPECT_TRUE(other.contains("ok")) << other.dump();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // a watch pass
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the program's own git ran them";

  // The user's own fetch from the Git tab runs the remote's upload-pack as
  // the user's git would.
  (void)call("git_action", {{"workspace", work_.string()}, {"action", "fetch"}});
  EXPECT_EQ(ran(), std::set<std::string>{"upload-pack"});
}

}  // namespace
#endif
