/*
 * Covers the catalog of added agents on disk: folder names, loading and saving agents.json,
 * turning an id into a launch command, and the notes on whether an agent can start. Most tests
 * save a list into a temporary data folder and then ask launch_for, launcher_note or readiness_for
 * about it. Loading treats an unreadable file as an empty list, while changing the list has to
 * refuse such a file, and separate tests hold the two apart. The launcher tests replace PATH, so
 * that programs installed on the machine do not alter the result.
 */
#include "cv/agent/catalog/catalog.h"

#include <thread>

#include <gtest/gtest.h>

#include "cv/agent/catalog/agents_file.h"
#include "cv/agent/catalog/commands.h"
#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

// An agent of this kind has no registry version, so its folder is named "own" where others have
// their version.
AddedAgent own(std::string id, std::string program) {
  return AddedAgent{std::move(id), "Own", std::nullopt, Launch{Launch::Command{std::move(program), {}, {}}}};
}

// Passing nullopt for sha gives an agent with no recorded checksum, which changes its launcher
// note.
AddedAgent binary_agent(std::string id, std::string version, std::string cmd,
                        std::optional<std::string> sha = "ab") {
  return AddedAgent{std::move(id), "Bin", std::move(version),
                    Launch{Launch::BinaryLaunch{Binary{"https://x/a.zip", std::move(cmd), {}, {}, std::move(sha)}}}};
}

TEST(CatalogNames, SafeFolderNamesAndAgentFolders) {
  // Replacement goes by character, not byte: "ä" is two bytes in UTF-8 and gives one underscore.
  // An empty name and ".." become "_", so neither can make a path stay in or climb out of its
  // parent, while the dots in "1.4.0" are kept.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", "a_b"}, {"ä", "_"}, {"", "_"}, {"..", "_"}, {"1.4.0", "1.4.0"}, {"a b", "a_b"}, {"x-acp_2", "x-acp_2"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_folder_name(in), out) << in;
  fs::path data = "/data";
  EXPECT_EQ(agent_dir(data, binary_agent("x-acp", "1.4.0", "a")), "/data/agents/x-acp/1.4.0");
  EXPECT_EQ(agent_dir(data, binary_agent("a b", "1.0", "a")), "/data/agents/a_b/1.0");
  // The version passes through the same replacement as the id, so ".." as a version does not lead
  // up to another folder.
  EXPECT_EQ(agent_dir(data, binary_agent("a b", "..", "a")), "/data/agents/a_b/_");
  EXPECT_EQ(agent_dir(data, own("own-my-tool", "p")), "/data/agents/own-my-tool/own");
}

TEST(CatalogFile, LoadAndSave) {
  TempDir tmp;
  // Neither folder exists yet: loading from there gives an empty list, and saving has to create
  // both.
  fs::path data = tmp.path / "new" / "data";
  EXPECT_TRUE(load_added(data).empty());
  ASSERT_TRUE(save_added(data, {}));
  EXPECT_EQ(read_file(data / "agents.json"), "[]");
  // The .part name must be gone once a save has succeeded.
  EXPECT_FALSE(fs::exists(data / "agents.json.part"));
  std::vector<AddedAgent> list = {own("a", "p"), binary_agent("b", "1", "./b")};
  ASSERT_TRUE(save_added(data, list));
  EXPECT_EQ(load_added(data), list);
  // Loading does not tell a broken file from an empty list, so code that is about to write cannot
  // rely on it alone.
  for (const char* broken : {"{}", R"([{"id":"a"}])", "\xff[]"}) {
    write_file(data / "agents.json", broken);
    EXPECT_TRUE(load_added(data).empty()) << broken;
  }
}

TEST(CatalogFile, UnreadableFileIsNeverOverwritten) {
  TempDir tmp;
  // A command without its program does not read, though the rest of the entry is well formed and
  // worth keeping.
  const std::string broken = R"([{"id":"mine","name":"Mine","launch":{"kind":"command"}}])";
  write_file(tmp.path / "agents.json", broken);
  auto added = add_own_agent(tmp.path, OwnAgent{std::nullopt, "New", "prog", {}, {}});
  ASSERT_FALSE(added);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves room for
  // the details that follow the field name.
  EXPECT_EQ(added.error().rfind("agents.json does not read (missing field `program`", 0), 0u) << added.error();
  EXPECT_NE(added.error().find("so it was left as it is; repair or remove it, then try again"), std::string::npos);
  EXPECT_FALSE(remove_agent(tmp.path, "mine"));
  EXPECT_EQ(read_file(tmp.path / "agents.json"), broken);
}

// Each add reads the file, picks a free id and writes the list back. If two of them overlapped,
// one agent would be lost or an id repeated, and the list of eight would not match. The names come
// out in order because each new agent goes to the end.
TEST(CatalogFile, ConcurrentChangesLoseNothing) {
  TempDir tmp;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "Tool", "t", {}, {}})); });
  // The threads have to finish before the list is loaded, and they use tmp by reference.
  for (auto& t : threads) t.join();
  std::vector<std::string> ids;
  for (const auto& a : load_added(tmp.path)) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"own-tool", "own-tool-2", "own-tool-3", "own-tool-4", "own-tool-5",
                                           "own-tool-6", "own-tool-7", "own-tool-8"}));
}

TEST(CatalogLaunch, BuiltInNamesWinAndIdsMatchExactly) {
  TempDir tmp;
  AddedAgent mine{"mine", "Mine", std::nullopt,
                  Launch{Launch::Command{"/opt/mine", {"--acp"}, {{"b", "2"}, {"B", "1"}}}}};
  // The first agent takes the id of a built-in one. Its own program must not be used, which the
  // check for npx below shows.
  ASSERT_TRUE(save_added(tmp.path, {own("claude", "/opt/fake-claude"), mine}));
  auto claude = launch_for(tmp.path, "claude", "/w");
  // The result has two layers: the outer one fails on an error, the inner one is empty when no
  // agent has the id. An unknown id is therefore a success with nothing in it.
  ASSERT_TRUE(claude && *claude);
  EXPECT_EQ((*claude)->program, "npx");
  for (const char* nobody : {"Claude", "MINE", "nobody"}) {
    auto none = launch_for(tmp.path, nobody, "/w");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << nobody;
  }
  auto c = launch_for(tmp.path, "mine", "/w");
  ASSERT_TRUE(c && *c);
  // The environment comes back sorted by byte value, so "B" precedes "b" although it was given
  // second. The last field is the working folder passed to launch_for.
  EXPECT_EQ(**c, (AgentCommand{"/opt/mine", {"--acp"}, {{"B", "1"}, {"b", "2"}}, "/w"}));
}

TEST(CatalogLaunch, BinaryProgramMustLieInsideItsFolder) {
  TempDir tmp;
  AddedAgent agent = binary_agent("b", "1", "./agent");
  fs::create_directories(agent_dir(tmp.path, agent));
  // The command "./agent" looks as if it stays in the folder, but the link leads to /bin/sh, so
  // the check has to follow links. The second agent names the same program by absolute path.
  fs::create_symlink("/bin/sh", agent_dir(tmp.path, agent) / "agent");
  ASSERT_TRUE(save_added(tmp.path, {agent, binary_agent("abs", "1", "/bin/sh")}));
  for (const char* id : {"b", "abs"}) {
    auto r = launch_for(tmp.path, id, "/w");
    ASSERT_FALSE(r) << id;
    // The message quotes the command as recorded, not the link's target; the first letter of the
    // id tells which of the two to expect.
    EXPECT_EQ(r.error(), std::string("the command ") + (id[0] == 'b' ? "./agent" : "/bin/sh") +
                             " of Bin is not a path inside its folder");
  }
}

TEST(CatalogLaunch, LauncherNotesWithoutTheLaunchers) {
  TempDir tmp;
  // The folder is not created, so a search of PATH finds nothing.
  ScopedEnv path("PATH", (tmp.path / "empty").string());
  AddedAgent npx{"n", "N", "1", Launch{Launch::Npx{Package{"n@1", {}, {}}}}};
  AddedAgent uvx{"u", "U", "1", Launch{Launch::Uvx{Package{"u", {}, {}}}}};
  AddedAgent bin = binary_agent("b", "1", "./bin/agent.exe");
  fs::create_directories(agent_dir(tmp.path, bin) / "bin" / "agent.exe");  // a folder, not the program
  struct Case {
    AddedAgent agent;
    LauncherNote note;
  };
  // A binary agent whose program is absent still counts as available, because it can be downloaded
  // again; without a checksum the note also says that the download goes unchecked. A missing npx,
  // uvx or own program, or a command outside the folder, makes the agent unavailable.
  for (const Case& c : std::vector<Case>{
           {npx, {false, "Needs Node.js: npx must be on the PATH."}},
           {uvx, {false, "Needs uv: uvx must be on the PATH (https://docs.astral.sh/uv/getting-started/installation/)."}},
           {bin, {true, "Downloads again when it next starts."}},
           {binary_agent("b", "1", "./bin/agent.exe", std::nullopt),
            {true, "Downloads again when it next starts. No checksum is recorded for it, so that download is "
                   "not checked."}},
           {own("o", "mytool"), {false, "mytool is not found: change it under More agents."}},
           {binary_agent("x", "1", "/bin/sh"), {false, "the command /bin/sh of Bin is not a path inside its folder"}},
       }) {
    LauncherNote n = launcher_note(tmp.path, c.agent);
    EXPECT_EQ(n.available, c.note.available) << c.agent.id;
    EXPECT_EQ(n.note, c.note.note) << c.agent.id;
  }
  // Same id and version as before, so this is the same folder. Now a regular file is there, the
  // repeated "./" in the command does no harm, and the note disappears.
  write_file(agent_dir(tmp.path, bin) / "bin" / "agent", "x");
  EXPECT_TRUE(launcher_note(tmp.path, binary_agent("b", "1", "././bin/agent")).available);
  EXPECT_FALSE(launcher_note(tmp.path, binary_agent("b", "1", "././bin/agent")).note);

  ASSERT_TRUE(save_added(tmp.path, {own("o", "mytool"), npx}));
  std::vector<std::string> listed;
  // Built-in agents come first, then the added ones in saved order, not sorted by id: "o" stays
  // ahead of "n".
  for (const auto& s : readiness_for(tmp.path)) listed.push_back(s.id + ":" + s.source);
  EXPECT_EQ(listed, (std::vector<std::string>{"claude:built-in", "codex:built-in", "gemini:built-in", "o:own",
                                              "n:registry"}));
}

TEST(CatalogTools, FileToolsAreFoundOneLevelDown) {
  TempDir tmp;
  Tool tool{"compile_commands.json", "compile flags", "configure with CMake", true};
  EXPECT_FALSE(languages::tool_status(tool, tmp.path).found);
  // Two levels below the project folder is too deep to be found; the copy in "build" is one level
  // down and is.
  write_file(tmp.path / "a" / "b" / "compile_commands.json", "[]");
  EXPECT_FALSE(languages::tool_status(tool, tmp.path).found);
  write_file(tmp.path / "build" / "compile_commands.json", "[]");
  EXPECT_TRUE(languages::tool_status(tool, tmp.path).found);
  // Removing the folder makes sure that the next find comes from the project folder itself.
  fs::remove_all(tmp.path / "build");
  write_file(tmp.path / "compile_commands.json", "[]");
  ToolStatus s = languages::tool_status(tool, tmp.path);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.name, "compile_commands.json");
  EXPECT_TRUE(s.file);
  // With the last field false the tool is a program and not a file, so it is found although the
  // project folder has no "sh".
  EXPECT_TRUE(languages::tool_status(Tool{"sh", "", "", false}, tmp.path).found);
}

}  // namespace
}  // namespace cv::agent::catalog
