// The summaries setting through the real program: a turn that changed a
// file gets its summary line, unless CORVANE_SUMMARIES is exactly "off"; and
// the summarizers' folders that a killed program left are gone at start.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cv/platform/process.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// A repository with one commit on main.
void make_repo(const fs::path& repo) {
  fs::create_directories(repo);
  std::ofstream(repo / "README") << "hello\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                        {"add", "README"},
                                        {"commit", "-q", "-m", "first"}}) {
    cv::platform::SpawnOptions o;
    o.argv = {"git", "-C", repo.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
             {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto r = cv::platform::run(o);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  }
}

std::size_t annotations(Calls& calls, const std::string& stream) {
  std::size_t n = 0;
  const json events = calls.call("stream_events", {{"stream", stream}})["ok"];
  for (const auto& e : events) n += e["kind"] == "annotation";
  return n;
}

TEST(ServeSummaries, AWriteTurnIsSummarizedUnlessTheSettingIsOff) {
  struct Case {
    std::optional<std::string> setting;
    bool summarized;
  } cases[] = {{std::nullopt, true}, {"Off", true}, {"off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    TempDir tmp;
    make_repo(tmp.path() / "repo");
    ProgramPage p(tmp.path() / "data", {{"CORVANE_SUMMARIES", c.setting}});
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    json started = calls.call("start_stream_in_folder", {{"path", (tmp.path() / "repo").string()}, {"title", "t"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const std::string id = started["ok"]["stream"]["id"];
    ASSERT_EQ(calls.call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt some notes"}})["ok"], nullptr);
    json finished = calls.event("turn-finished", id);
    ASSERT_TRUE(finished.is_object());
    ASSERT_EQ(finished["changedFiles"], 1) << finished.dump();
    // The summary comes after the turn, from the summaries thread.
    std::size_t found = 0;
    for (int i = 0; i < (c.summarized ? 200 : 20) && found == 0; ++i) {
      found = annotations(calls, id);
      if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One line for the turn's tool calls and one for its file changes.
    EXPECT_EQ(found > 0, c.summarized) << found;
  }
}

// A killed program cannot remove its summarizer's folder: the next start
// does, and leaves the one of a program still running.
TEST(ServeSummaries, TheFoldersOfAKilledProgramsSummarizerGoAtStart) {
  TempDir tmp;
  const fs::path temp = tmp.path() / "temp";
  fs::create_directories(temp);
  const fs::path left = temp / "corvane-summarizer-Ab12Cd";
  fs::create_directories(left / "work");
  std::ofstream(left / ".in-use") << "";
  std::ofstream(left / "work" / "notes.txt") << "from the killed program\n";
  const fs::path running = temp / "corvane-summarizer-Ef34Gh";
  fs::create_directories(running);
  const int held = ::open((running / ".in-use").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  ProgramPage p(tmp.path() / "data", {{"CORVANE_SUMMARIES", std::nullopt}, {"TMPDIR", temp.string()}});
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  // The page is served while the program still starts: a call that needs
  // the started program answers once the start is done.
  Page& page = *p.page;
  ASSERT_TRUE(page.call(1, "list_streams").contains("ok"));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
  ::close(held);
}

}  // namespace
#endif
