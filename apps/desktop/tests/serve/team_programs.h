// The pieces of a team road through real programs: an origin whose main
// holds a policy with the author's and the reviewer's clones, programs
// whose agent is the script agent reporting checks passed, and signing one
// in to the stand-in as a team member ("pw-" and the login its password).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "tool_agent.h"

namespace cv::desktop::serve {

// The bare origin `tmp`/B.git, its main holding .corvane/policy.toml, and
// its clones `tmp`/W (the author's) and `tmp`/H (the reviewer's).
inline void make_team_origin(const fs::path& tmp, const std::string& policy) {
  using cv::desktop::testing_git::git;
  const fs::path seed = cv::desktop::testing_git::make_repo(tmp / "seed");
  fs::create_directories(seed / ".corvane");
  std::ofstream(seed / ".corvane" / "policy.toml") << policy;
  git(seed, {"add", ".corvane/policy.toml"});
  git(seed, {"commit", "-q", "-m", "policy"});
  const fs::path origin = tmp / "B.git";
  git(tmp, {"clone", "-q", "--bare", seed.string(), origin.string()});
  git(tmp, {"clone", "-q", origin.string(), (tmp / "W").string()});
  git(tmp, {"clone", "-q", origin.string(), (tmp / "H").string()});
}

// A program on `tmp`/`name` whose own agent "Tools" is the script agent at
// `script`, logging to `tmp`/`name`.log and reporting checks passed.
inline std::unique_ptr<ProgramPage> team_program(const fs::path& tmp, const std::string& name, const fs::path& script) {
  auto p = std::make_unique<ProgramPage>(tmp / name, tool_agent_env(tmp / (name + ".log"), {}, "pass"));
  if (!p->ok()) {
    ADD_FAILURE() << p->program.stderr_text();
    return p;
  }
  EXPECT_TRUE(
      p->calls->call("add_own_agent", {{"agent", {{"name", "Tools"}, {"program", script.string()}}}}).contains("ok"));
  return p;
}

inline void sign_in_member(Calls& c, const std::string& url, const std::string& login) {
  json in = c.call("sign_in", {{"url", url}, {"login", login}, {"password", "pw-" + login}});
  ASSERT_TRUE(in.contains("ok")) << shown(in);
  ASSERT_EQ(in["ok"]["offline"], false) << shown(in);
}

}  // namespace cv::desktop::serve
