/*
 * Checks how a registry entry becomes a launch, and a launch becomes the program, arguments and
 * environment of a process. An entry picks one launch kind for the platform; the launch then
 * yields process words, a printable command line or an AgentCommand. The built-in agents are
 * checked for exact arguments and for agreement between launch and sign-in. Nothing here starts a
 * process.
 */
#include "cv/agent/launch.h"

#include <gtest/gtest.h>

#include "cv/agent/builtin.h"
#include "cv/agent/command.h"
#include "cv/agent/sign_in.h"

namespace {

using namespace cv::agent;

RegistryEntry entry(Distribution d) {
  return {"some-agent", "Some", "1.0", "", {}, {}, {}, {}, {}, std::move(d)};
}

// The order is npx, then uvx, then the binary listed for the platform. Each case removes the
// previous winner to show the next.
TEST(Launches, RegistryEntryChoosesRunnerThenArchive) {
  Package npx{"@a/b@1", {"x"}, {}}, uvx{"pkg", {}, {}};
  Binary bin{"https://h/a.tgz", "./agent", {"--acp"}, {{"K", "v"}}, "abc"};
  std::string here = registry::platform();
  EXPECT_TRUE(std::holds_alternative<Launch::Npx>(entry({npx, uvx, {{here, bin}}}).launch(here)->kind));
  EXPECT_TRUE(std::holds_alternative<Launch::Uvx>(entry({{}, uvx, {{here, bin}}}).launch(here)->kind));
  auto b = entry({{}, {}, {{here, bin}}}).launch(here);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<Launch::BinaryLaunch>(b->kind).binary, bin);
  // A binary listed for another platform does not count, so the entry has no launch at all.
  EXPECT_FALSE(entry({{}, {}, {{"other-os", bin}}}).launch(here));
  EXPECT_FALSE(entry({{}, {}, {{"LINUX-X86_64", bin}}}).launch(here));
  auto added = entry({npx, {}, {}}).to_added_agent(here);
  ASSERT_TRUE(added);
  // The added agent keeps the version of the registry entry it came from.
  EXPECT_EQ(added->registry_version, "1.0");
  EXPECT_FALSE(entry({}).to_added_agent(here));
}

TEST(Launches, BuiltinRegistryIds) {
  EXPECT_EQ(registry::builtin_for("claude-acp"), "claude");
  EXPECT_EQ(registry::builtin_for("codex-acp"), "codex");
  EXPECT_EQ(registry::builtin_for("gemini"), "gemini");
  // Ids match exactly: case and leading spaces count, and the built-in names claude and codex are
  // not themselves registry ids.
  for (const char* no : {"claude", "codex", "CODEX-ACP", "", " gemini"}) EXPECT_FALSE(registry::builtin_for(no));
}

TEST(Launches, ProcessWordsAndCommandLines) {
  Launch npx{Launch::Npx{{"@a/b@1", {"own"}, {}}}};
  EXPECT_EQ(npx.command(), (ProcessWords{"npx", {"--yes", "@a/b@1", "own"}}));
  // Arguments passed in replace the package's own and are not added to them, so own disappears.
  EXPECT_EQ(npx.command(std::nullopt, std::vector<std::string>{"--login"}),
            (ProcessWords{"npx", {"--yes", "@a/b@1", "--login"}}));
  // An empty list still replaces, unlike nullopt, which keeps the package's own arguments.
  EXPECT_EQ(npx.command(std::nullopt, std::vector<std::string>{}), (ProcessWords{"npx", {"--yes", "@a/b@1"}}));
  Launch uvx{Launch::Uvx{{"tool", {"a"}, {}}}};
  EXPECT_EQ(uvx.command(), (ProcessWords{"uvx", {"tool", "a"}}));

  Launch bin{Launch::BinaryLaunch{{"u", "././agent", {"--acp"}, {}, {}}}};
  // The repeated ./ is stripped before joining, so ././agent under the folder becomes
  // /data/agents/x/1/agent.
  EXPECT_EQ(bin.command("/data/agents/x/1"), (ProcessWords{"/data/agents/x/1/agent", {"--acp"}}));
  // With no install folder the program is the bare relative name.
  EXPECT_EQ(bin.command(), (ProcessWords{"agent", {"--acp"}}));
  Launch bare{Launch::BinaryLaunch{{"u", "agent", {}, {}, {}}}};
  EXPECT_EQ(bare.command("/f").program, "/f/agent");

  // Words that are empty or hold a space or a quote of either kind are put in double quotes, with
  // inner double quotes escaped. The tab and the backslash in the last two words do not trigger
  // quoting.
  Launch cmd{Launch::Command{"/opt/my tools/agent", {"plain", "", "say \"hi\"", "it's", "a\tb", "c:\\x"}, {}}};
  EXPECT_EQ(cmd.command_line(),
            R"("/opt/my tools/agent" plain "" "say \"hi\"" "it's" a	b c:\x)");
}

TEST(Launches, AgentCommandFromLaunch) {
  Launch bin{Launch::BinaryLaunch{{"u", "./agent", {}, {{"b", "2"}, {"B", "1"}, {"a", "3"}}, {}}}};
  auto with = AgentCommand::from_launch(bin, "/f", "/work");
  auto without = AgentCommand::from_launch(bin, std::nullopt, "/work");
  EXPECT_NE(with.program, without.program);
  // The environment comes out sorted by byte value, so the capital B precedes a and b whatever the
  // order given.
  EXPECT_EQ(with.env, (std::vector<std::pair<std::string, std::string>>{{"B", "1"}, {"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(with.env, without.env);
  EXPECT_EQ(with.cwd, "/work");
  EXPECT_TRUE(AgentCommand::from_launch(Launch{Launch::Npx{{"p", {}, {}}}}, std::nullopt, "w").env.empty());
}

TEST(BuiltinAgents, LaunchesAreExactAndPinned) {
  auto gemini = client::builtin_launch("gemini", "/w");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->program, "npx");
  EXPECT_EQ(gemini->args, (std::vector<std::string>{"--yes", "@google/gemini-cli@0.61.0", "--acp"}));
  EXPECT_EQ(client::claude_launch("/w").env,
            (std::vector<std::pair<std::string, std::string>>{{"CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1"}}));
  EXPECT_FALSE(client::builtin_launch("Claude", "/w"));
  // Sign-in runs the package without --acp, the flag that the launch above passes.
  EXPECT_EQ(sign_in::command_text(*sign_in::login_command("gemini")), "npx -y @google/gemini-cli@0.61.0");
  // Sign-in runs the same pinned package as the launch.
  for (const char* name : {"claude", "codex", "gemini"}) {
    auto launch = client::builtin_launch(name, "/w");
    // Index 1 is the package with its version, right after the yes flag, so raising the version in
    // one place alone fails here.
    EXPECT_EQ(sign_in::login_command(name)->args.at(1), launch->args.at(1)) << name;
  }
  EXPECT_FALSE(sign_in::login_command("Codex"));
}

}  // namespace
