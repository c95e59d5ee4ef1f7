// The bridge's agent choice over agents.json in a data folder of its own.
#include "choose.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "catalog/fixture.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/commands.h"
#include "support/temp_dir.h"

namespace cv::bridge {
namespace {

namespace fs = std::filesystem;

// Flattens a Choice into one line, so a single string comparison checks program, arguments,
// environment and working directory together. An agent with program npx, argument --yes, variable
// A=1 and folder /w reads "npx --yes [A=1] in /w". The variables print in the order a.env yields
// them.
std::string shown(const Choice& c) {
  if (std::holds_alternative<UnknownAgent>(c)) return "unknown";
  if (const auto* f = std::get_if<SetupFailure>(&c)) return "failed: " + f->reason;
  const auto& a = std::get<cv::agent::AgentCommand>(c);
  std::string out = a.program;
  for (const auto& w : a.args) out += " " + w;
  for (const auto& [k, v] : a.env) out += " [" + k + "=" + v + "]";
  return out + " in " + a.cwd;
}

// agents.json's record of an own agent "own-mine" that runs `program --acp`, as
// the catalog writes it.
std::string own_record(const fs::path& data) {
  // PROGRAM is a marker that the tests later swap for a program name of their own, so the record
  // keeps the exact shape the catalog writes.
  auto added = cv::agent::catalog::add_own_agent(data, {std::nullopt, "mine", "PROGRAM", {"--acp"}, {}});
  EXPECT_TRUE(added) << (added ? "" : added.error());
  std::ifstream in(data / "agents.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Cutting from the first opening brace to the last closing one drops what surrounds the record
  // in the file. This gives a single record only while the file holds just the one added above, so
  // the call has to come before a test writes its own list.
  auto open = text.find('{');
  auto close = text.rfind('}');
  return text.substr(open, close - open + 1);
}

// Replaces the first occurrence only, and hands the record back unchanged when the text isn't
// found.
std::string with(std::string record, const std::string& from, const std::string& to) {
  auto at = record.find(from);
  if (at != std::string::npos) record.replace(at, from.size(), to);
  return record;
}

TEST(BridgeChoice, CommandFormBuiltInsAndAddedAgents) {
  desktop::TempDir t;
  ::setenv("CORVANE_DATA_DIR", (*t).c_str(), 1);
  // The stream is a temporary, so the file is truncated, written and closed by the end of the
  // statement, before the next choose_agent reads it.
  auto agents = [&](const std::string& text) { std::ofstream(*t / "agents.json") << text; };
  const std::string record = own_record(*t);
  // Without this check a differently written id would make the replacement below do nothing, and
  // the cases would fail for a misleading reason.
  ASSERT_NE(record.find("\"own-mine\""), std::string::npos) << record;
  auto own = [&](const std::string& id, const std::string& program) {
    // The quotes belong to the searched text, so only the complete string "own-mine" is exchanged,
    // not a longer value that contains it.
    return with(with(record, "PROGRAM", program), "\"own-mine\"", "\"" + id + "\"");
  };
  // Two records share the id "mine" and a third takes the built-in id "codex". The cases expect
  // the first duplicate to win, and the built-in to win over the record that would run not-this.
  agents("[" + own("mine", "first") + "," + own("mine", "second") + "," + own("codex", "not-this") + "]");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "npx --yes @agentclientprotocol/claude-agent-acp@0.85.1 [CLAUDE_CODE_DISABLE_BACKGROUND_TASKS=1] in /w"},
      {{"gemini", "--verbose"}, "npx --yes @google/gemini-cli@0.61.0 --acp in /w"},
      {{"codex"}, "npx --yes @agentclientprotocol/codex-acp@1.13.1 in /w"},
      {{"mine"}, "first --acp in /w"},
      {{"Mine"}, "unknown"},
      {{"Claude"}, "unknown"},
      {{"--"}, "unknown"},
      {{"--", "claude"}, "claude in /w"},
      {{"--", "my-agent", "--flag", "x"}, "my-agent --flag x in /w"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(choose_agent(c.args, "/w")), c.want) << (c.args.empty() ? "" : c.args[0]);

  // One record that does not read spoils the whole list; built-ins still run.
  agents("[" + own("mine", "first") + "," + with(own("odd", "x"), "\"command\"", "\"pip\"") + "]");
  // The record for "mine" is well formed here, yet it is lost along with its neighbour, whose
  // "command" key was renamed to "pip".
  EXPECT_EQ(shown(choose_agent({"mine"}, "/w")), "unknown");
  EXPECT_EQ(shown(choose_agent({"codex"}, "/w")), "npx --yes @agentclientprotocol/codex-acp@1.13.1 in /w");
  // An empty list followed by stray text leaves "mine" unknown as well.
  agents("[] trailing");
  EXPECT_EQ(shown(choose_agent({"mine"}, "/w")), "unknown");
  ::unsetenv("CORVANE_DATA_DIR");
}


#ifdef CV_FAKE_AGENT_PROGRAM
TEST(BridgeChoice, ABinaryAgentIsSetUpFromItsArchiveOnce) {
  desktop::TempDir t;
  ::setenv("CORVANE_DATA_DIR", (*t).c_str(), 1);
  catalog_test::HttpServer server;
  std::string archive = catalog_test::make_archive(catalog_test::Format::TarGz,
                                                   {{"agent", catalog_test::agent_script(), 0755}});
  server.serve("/a.tar.gz", {200, archive, ""});
  // Both agents download the same archive and differ only in id and expected checksum, so the
  // checksum alone decides between the two outcomes.
  auto binary = [&](const std::string& id, const std::string& sha) {
    using namespace cv::agent;
    return AddedAgent{id, "Bin", "1.0",
                      Launch{Launch::BinaryLaunch{Binary{server.url("/a.tar.gz"), "./agent", {"--acp"}, {}, sha}}}};
  };
  // The second checksum has the 64 hex digits of a SHA-256 but does not match the archive, which
  // drives the mismatch path rather than a malformed value.
  ASSERT_TRUE(cv::agent::catalog::save_added(
      *t, {binary("good", catalog_test::sha256_hex(archive)), binary("bad", std::string(64, 'a'))}));
  // The expected install folder is built from the agent's id and version below the data folder's
  // agents directory.
  const std::string folder = (*t / "agents" / "good" / "1.0").string();
  EXPECT_EQ(shown(choose_agent({"good"}, "/w")), folder + "/agent --acp in /w");
  EXPECT_TRUE(fs::exists(folder + "/agent"));
  EXPECT_EQ(shown(choose_agent({"good"}, "/w")), folder + "/agent --acp in /w");
  EXPECT_EQ(server.hits("/a.tar.gz"), 1);  // the second start found it unpacked
  auto bad = shown(choose_agent({"bad"}, "/w"));
  // Only the beginning and end of the message are compared, which leaves out the part in between
  // that names the download.
  EXPECT_TRUE(bad.starts_with("failed: the download of ")) << bad;
  EXPECT_TRUE(bad.ends_with(" is not the file the ACP Registry lists (its checksum differs); nothing was installed"))
      << bad;
  // A refused download must leave no program behind at the place where a later start would look
  // for it.
  EXPECT_FALSE(fs::exists(*t / "agents" / "bad" / "1.0" / "agent"));
  ::unsetenv("CORVANE_DATA_DIR");
}
#endif

}  // namespace
}  // namespace cv::bridge
