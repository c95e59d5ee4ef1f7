// The checkout status through the real program: after the scripted agent
// wrote a file inside a submodule, the submodule's children show that file
// and not one that nobody's stream made.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../../../libs/cv-git/tests/git_fixture.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
namespace gt = cv::git::testing;

// Puts two new files into one submodule, one by a scripted agent's turn and one straight from the
// test, and asks the program for the status of the outer checkout. Only the agent's file may be
// listed under the submodule. The turn must have finished before the status is asked, or its file
// may not be there yet.
TEST(ServeStatus, SubmoduleChildrenAreWhatTheStreamsMade) {
  TempDir tmp;
  fs::path super = gt::submodule_repo(tmp.path());
  ProgramPage p(tmp.path() / "data", kSummariesOn);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  json started = calls.call("start_stream_in_folder", {{"path", super.string()}, {"title", "t"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  ASSERT_EQ(calls.call("prompt_agent", {{"stream", id}, {"prompt", "write sub/notes.txt some notes"}})["ok"], nullptr);
  ASSERT_TRUE(calls.event("turn-finished", id).is_object());
  gt::write_file(super / "sub" / "stray.txt", "not made by a stream\n");

  json status = calls.call("workspace_status", {{"workspace", super.string()}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  // Stays null if no entry has the path "sub", so the next check stops the test before its
  // children are indexed.
  json sub;
  for (const auto& f : status["ok"]["files"])
    if (f["path"] == "sub") sub = f;
  ASSERT_TRUE(sub.is_object()) << status.dump();
  ASSERT_EQ(sub["children"].size(), 1u) << sub.dump();
  // A child's path is relative to the submodule: the prompt's sub/notes.txt is listed here as
  // notes.txt.
  EXPECT_EQ(sub["children"][0]["path"], "notes.txt");
  EXPECT_EQ(sub["submodule"], json::parse(R"(["untracked"])"));

  json refused = calls.call("workspace_status", {{"workspace", (tmp.path() / "data").string()}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
}

}  // namespace
#endif
