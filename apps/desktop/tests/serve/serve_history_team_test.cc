// The History tab against a team server that misbehaves, through the real
// program signed in to the stand-in: one that holds its answers back costs a
// page one deadline in all, and the page says it is offline; one that hangs
// thousands of streams on a commit shows only a few of them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cv/platform/process.h"
#include "serve_calls.h"
#include "standin.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "team.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
namespace standin = cv::sync::standin;

class ServeHistoryTeam : public ::testing::Test {
 protected:
  // A repository on main with `n` empty commits, made in one fast-import.
  fs::path repo_of(std::size_t n) {
    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo);
    cv::desktop::testing_git::git(repo, {"init", "-q", "-b", "main"});
    const fs::path script = tmp.path() / "commits.fi";
    {
      std::ofstream out(script);
      for (std::size_t i = 1; i <= n; ++i) {
        const std::string message = "commit " + std::to_string(i) + "\n";
        out << "commit refs/heads/main\ncommitter t <t@example.com> " << 1700000000 + i << " +0000\ndata "
            << message.size() << "\n"
            << message << "\n";
      }
    }
    cv::platform::SpawnOptions o;
    o.argv = {"sh", "-c", "git -C \"$1\" fast-import --quiet < \"$2\"", "sh", repo.string(), script.string()};
    o.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}};
    auto r = cv::platform::run(o);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return repo;
  }

  json page_of(Calls& calls, const fs::path& repo) {
    const json r = calls.call("history_page", {{"workspace", repo.string()}, {"query", {{"cursor", 0}, {"limit", 500}}}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.value("ok", json());
  }

  TempDir tmp;
  standin::StandIn server;
  standin::Team team{server};
  const std::string ann = team.add("ann@example.org", "ann", "Ann", "pw-ann-1").id;
};

// 450 commits are three batches, each of which asks the team which of its
// streams made them. The server holds every answer back: the first ask
// waits out the page's deadline, the later ones are not sent, and the page
// lists every commit with offline set, instead of waiting out three asks.
TEST_F(ServeHistoryTeam, AServerThatHoldsItsAnswersCostsAPageOneDeadline) {
  const fs::path repo = repo_of(450);
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  ASSERT_TRUE(p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"));
  server.fault("/v1/commit-streams", standin::Fault::Hold);

  const auto started = std::chrono::steady_clock::now();
  const json page = page_of(*p.calls, repo);
  const auto took = std::chrono::steady_clock::now() - started;
  server.release_held();

  EXPECT_EQ(page["commits"].size(), 450u);
  EXPECT_TRUE(page["next"].is_null());
  EXPECT_TRUE(page["offline"].get<bool>());
  EXPECT_EQ(server.count("/v1/commit-streams"), 1u);
  // One held ask alone would take a send's 20 s limit.
  EXPECT_LT(took, std::chrono::seconds(19));
}

// A server that names 20,000 streams for one commit: the row shows the
// first few, the other rows none, and the page is not offline.
TEST_F(ServeHistoryTeam, AServerThatHangsThousandsOfStreamsOnACommitShowsAFew) {
  const fs::path repo = repo_of(3);
  const std::string newest = cv::desktop::testing_git::git(repo, {"rev-parse", "HEAD"});
  server.on("POST", "/v1/commit-streams", [&](const standin::Request&) {
    json links = json::array();
    for (int i = 0; i < 20000; ++i)
      links.push_back({{"key", newest}, {"stream", "s-" + std::to_string(i)}, {"title", "lie " + std::to_string(i)}});
    return standin::Reply::json(200, links.dump());
  });
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  ASSERT_TRUE(p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"));

  const json page = page_of(*p.calls, repo);
  ASSERT_EQ(page["commits"].size(), 3u);
  EXPECT_FALSE(page["offline"].get<bool>());
  const json& streams = page["commits"][0]["streams"];
  ASSERT_EQ(streams.size(), 20u);
  EXPECT_EQ(streams[0]["id"], "s-0");
  EXPECT_EQ(streams[19]["title"], "lie 19");
  EXPECT_TRUE(page["commits"][1]["streams"].empty());
}

}  // namespace
#endif
