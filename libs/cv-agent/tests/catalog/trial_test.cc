/*
 * Runs real programs as agents and checks what try_agent and the sign-in functions report about
 * them. An agent is either a saved one, looked up by its id, or an OwnAgent passed straight to the
 * call. Small shell scripts play the agents that fail or that offer a terminal sign-in, and
 * CV_FAKE_AGENT_PROGRAM plays the one that works. The error texts are compared word for word where
 * they do not depend on the system.
 */
#include "cv/agent/catalog/trial.h"

#include <gtest/gtest.h>

#include "cv/agent/catalog/wire.h"
#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

// Writes an executable shell script into the temporary folder and returns its path, ready to be an
// agent's program. Without the permissions call the file could not be started. The path is good
// only as long as the TempDir lives.
std::string script(TempDir& tmp, const std::string& name, const std::string& body) {
  fs::path p = tmp.path / name;
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

TEST(TryAgent, InstalledAgentAnswersItsProbe) {
  RegistryWorld w;
  ASSERT_TRUE(add_agent(w.tmp.path, "b", 1));
  // The program is gone: trying it downloads it again first.
  fs::remove_all(w.tmp.path / "agents" / "b");
  auto probe = try_agent(w.tmp.path, std::string("b"), std::nullopt);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(wire::to_json(*probe).dump(),
            R"({"name":"fake-acp-agent","version":"1.0.0","resumes":true,"images":true,"tools":null,)"
            R"("signIn":[],"terminalSignIn":false})");

  // An agent of the user's own is tried without being saved; the id is ignored.
  auto own = try_agent(w.tmp.path, std::string("nobody"),
                       OwnAgent{std::nullopt, "Mine", std::string(" ") + CV_FAKE_AGENT_PROGRAM, {}, {}});
  // The leading space before the program's path does not keep it from starting. The name reported
  // is the one the program gives itself, not Mine.
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->name, "fake-acp-agent");
  // Neither a half-written list nor a second entry may remain: the one agent counted below is b,
  // added at the top.
  EXPECT_FALSE(fs::exists(w.tmp.path / "agents.json.part"));
  EXPECT_EQ(load_added(w.tmp.path).size(), 1u);
}

TEST(TryAgent, FailuresAreWordedForTheUser) {
  TempDir tmp;
  auto which = try_agent(tmp.path, std::nullopt, std::nullopt);
  ASSERT_FALSE(which);
  EXPECT_EQ(which.error(), "which agent?");
  auto nobody = try_agent(tmp.path, std::string("zz"), std::nullopt);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "there is no agent zz");

  // All three lines of error output are quoted in order, but the exit code 3 is not mentioned.
  std::string talker = script(tmp, "talker", "echo one >&2\necho two >&2\necho three >&2\nexit 3\n");
  auto said = try_agent(tmp.path, std::nullopt, OwnAgent{std::nullopt, "T", talker, {}, {}});
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(), talker + " ended; it said:\none\ntwo\nthree");

  // exec replaces the shell with sleep, so there is no child that could outlive the script when it
  // is stopped.
  std::string silent = script(tmp, "silent", "exec sleep 30\n");
  auto quiet = try_agent(tmp.path, std::nullopt, OwnAgent{std::nullopt, "S", silent, {}, {}},
                         std::chrono::seconds(1));
  ASSERT_FALSE(quiet);
  // The time in the message is the limit passed in, here 1 s.
  EXPECT_EQ(quiet.error(), silent + " ended, or did not answer as an ACP agent within 1 s");

  // A program that writes back what it reads is no agent; Corvane's own
  // refusal of its own request, echoed back, is not quoted as the answer.
  auto echo = try_agent(tmp.path, std::nullopt, OwnAgent{std::nullopt, "C", "/bin/cat", {}, {}}, std::chrono::seconds(10));
  ASSERT_FALSE(echo);
  EXPECT_EQ(echo.error(), "/bin/cat does not speak the agent protocol (ACP): it sent Corvane's own request back instead of answering it");

  std::string missing = (tmp.path / "no-such-program").string();
  auto none = try_agent(tmp.path, std::nullopt, OwnAgent{std::nullopt, "M", missing, {}, {}});
  ASSERT_FALSE(none);
  // The system's own reason follows the colon, so only the part before it is compared.
  EXPECT_EQ(none.error().rfind(missing + " does not start: ", 0), 0u) << none.error();
}

TEST(SignIn, AgentWithoutTerminalSignIn) {
  TempDir tmp;
  ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "My Tool", CV_FAKE_AGENT_PROGRAM, {}, {}}));
  // The id comes from the name: My Tool becomes own-my-tool.
  auto cmd = sign_in_command(tmp.path, "own-my-tool");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(),
            "My Tool has no sign-in to run in a terminal; see its own instructions for signing in");
  auto nobody = sign_in_agent(tmp.path, "zz", {});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "there is no agent zz");
}

// The script answers one request. It takes the id out of the line it read, since the reply must
// carry the same id, and then waits in a second read so that it does not end right after its
// answer.
TEST(SignIn, TerminalSignInCommandKeepsSecretsOutOfWhatIsShown) {
  TempDir tmp;
  // An agent that offers a terminal sign-in in its handshake, then ends.
  std::string agent = script(
      tmp, "agent",
      "read line\n"
      "id=$(printf '%s' \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n"
      "printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"protocolVersion\":1,\"authMethods\":"
      "[{\"id\":\"login\",\"name\":\"Log in\",\"type\":\"terminal\",\"args\":[\"--login\"],"
      "\"env\":{\"STEP\":\"2\"}}]}}\\n' \"$id\"\n"
      "read more\n");
  ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "Term", agent, {"acp"}, {{"API_TOKEN", "t0k"}}}));
  auto cmd = sign_in_command(tmp.path, "own-term");
  ASSERT_TRUE(cmd) << cmd.error();
  // The arguments of the sign-in method replace the agent's own, so acp is gone, while the
  // variables of both are kept.
  EXPECT_EQ(cmd->words, (sign_in::SignInWords{{{"API_TOKEN", "t0k"}, {"STEP", "2"}}, agent, {"--login"}}));
  EXPECT_EQ(cmd->shown, "env API_TOKEN=******** STEP=2 " + agent + " --login");

  // Points to a program that does not exist, so that opening the terminal fails and the error has
  // to quote the command.
  ScopedEnv terminal("CORVANE_TERMINAL", (tmp.path / "no-terminal").string());
  auto opened = sign_in_agent(tmp.path, "own-term", {});
  ASSERT_FALSE(opened);
  // Both checks are needed: an error that did not quote the command at all would pass the first
  // one alone.
  EXPECT_EQ(opened.error().find("t0k"), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("API_TOKEN=********"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace cv::agent::catalog
