#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST_F(GitTest, CloneReportsProgressAndOpensTheRepository) {
  auto origin = testing::submodule_repo(tmp / "src");
  std::vector<std::string> lines;
  auto r = Repo::clone(origin.string(), tmp / "copy", true,
                       [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->root, fs::canonical(tmp / "copy"));
  EXPECT_TRUE(fs::exists(tmp / "copy" / "sub" / "f.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), HasSubstr("Cloning into"));
  for (const auto& l : lines) {
    EXPECT_FALSE(l.empty());
    EXPECT_EQ(l, std::string(trim(l)));
  }
}

TEST_F(GitTest, FailedCloneKeepsTheLastLinesWithoutProgressCounters) {
  // A fake git that writes a first line, rewritten counters, blank lines and
  // five error lines, then fails.
  auto bin = tmp / "bin";
  testing::write_file(bin / "git",
                      "#!/bin/sh\n"
                      "printf 'Cloning into dest...\\n' >&2\n"
                      "for i in 10 20 30 40 50; do printf 'Receiving objects: %s%%\\r' $i >&2; done\n"
                      "printf '\\r\\n   \\n' >&2\n"
                      "for i in 1 2 3 4 5; do printf 'fatal: line %s\\n' $i >&2; done\n"
                      "printf 'dropped without end' >&2\n"
                      "exit 128\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  std::string old_path = ::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  std::vector<std::string> lines;
  auto r = Repo::clone("--upload-pack=x", tmp / "dest", false,
                       [&](std::string_view l) { lines.emplace_back(l); });
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << r.error().message();
  EXPECT_EQ(f->command, "clone");
  EXPECT_EQ(f->code, 128);
  EXPECT_EQ(f->stderr_text, "fatal: line 2\nfatal: line 3\nfatal: line 4\nfatal: line 5");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Cloning into dest...");
  EXPECT_EQ(lines[1], "Receiving objects: 10%");
  EXPECT_EQ(lines[5], "Receiving objects: 50%");
}

TEST_F(GitTest, CloneOfAMissingRemoteFailsWithGitsMessage) {
  std::vector<std::string> lines;
  auto r = Repo::clone((tmp / "no-such-repo").string(), tmp / "dest", false,
                       [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->command, "clone");
  EXPECT_THAT(f->stderr_text, HasSubstr("does not exist"));
}

TEST_F(GitTest, ARemoteAskingForAPasswordFailsAtOnce) {
  testing::ChallengingServer server;
  auto start = std::chrono::steady_clock::now();
  auto r = Repo::clone("http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git",
                       tmp / "dest", false, [](std::string_view) {});
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << r.error().message();
  EXPECT_THAT(f->stderr_text, HasSubstr("terminal prompts disabled"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace cv::git
