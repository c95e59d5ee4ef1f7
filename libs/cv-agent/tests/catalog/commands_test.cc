/*
 * Runs the commands behind the agent dialogs from end to end: adding and changing own agents,
 * listing the registry, fetching icons, and installing or removing registry agents. A local HTTP
 * server plays the registry and the download hosts, and an environment setting points the code at
 * it in the icon tests. The number passed to registry_view and add_agent is the current time in
 * milliseconds, which lets a test move past the life of the kept list without waiting. Many checks
 * read the data folder afterwards, because what is left on disk matters as much as the returned
 * value.
 */
#include "cv/agent/catalog/commands.h"

#include <gtest/gtest.h>

#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/icons.h"
#include "cv/agent/catalog/wire.h"
#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

// Keeps the order of the file, so comparing the result also checks each agent's place in the list.
std::vector<std::string> ids(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& a : load_added(data)) out.push_back(a.id);
  return out;
}

TEST(OwnAgents, IdsAreMadeFromTheName) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string id;
  };
  // The cases share one data folder, so the later ids depend on the earlier ones. Letters are
  // lowered, other characters become single hyphens and none remain at the ends; a name with
  // nothing usable gives "agent". "Tool" and "tool" make the same id, so the second gets "-2". The
  // last name begins with the Kelvin sign, whose Unicode lower case is a plain "k".
  for (const Case& c : std::vector<Case>{{"My Tool", "own-my-tool"},
                                         {"My Tool", "own-my-tool-2"},
                                         {"  (local) Claude ", "own-local-claude"},
                                         {"!!!", "own-agent"},
                                         {"Tool", "own-tool"},
                                         {"tool", "own-tool-2"},
                                         {"\xE2\x84\xAA" "elvin", "own-kelvin"}}) {
    auto a = add_own_agent(tmp.path, OwnAgent{std::nullopt, c.name, " prog ", {" a "}, {}});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->id, c.id);
  }
  auto first = load_added(tmp.path).front();
  EXPECT_EQ(first.name, "My Tool");
  // Spaces around the program are trimmed, but those in an argument are kept, since they may be
  // meant.
  EXPECT_EQ(first.launch, (Launch{Launch::Command{"prog", {" a "}, {}}}));
  // The name is trimmed before the test for emptiness, so blanks alone count as no name.
  auto blank = add_own_agent(tmp.path, OwnAgent{std::nullopt, " \t", "prog", {}, {}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "an agent needs a name and a command");
}

TEST(OwnAgents, ChangeKeepsThePlaceAndMasksSecrets) {
  TempDir tmp;
  ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "A", "a", {}, {}}));
  ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "B", "b", {},
                                               {{"OPENAI_API_KEY", "sk-123"}, {"MODE", "fast"}}}));
  ASSERT_TRUE(add_own_agent(tmp.path, OwnAgent{std::nullopt, "C", "c", {}, {}}));
  auto view = added_agents(tmp.path);
  ASSERT_EQ(view.size(), 3u);
  // Masking is chosen per variable: the key is hidden and MODE stays readable.
  EXPECT_EQ(view[1].env, (EnvMap{{"MODE", "fast"}, {"OPENAI_API_KEY", "********"}}));
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(wire::to_json(view[1]).dump(),
            R"({"id":"own-b","name":"B","source":"own","registryVersion":null,"command":"b","program":"b",)"
            R"("args":[],"env":{"MODE":"fast","OPENAI_API_KEY":"********"},"available":false,)"
            R"("note":"b is not found: change it under More agents.","needs":null})");
  // The dialog sends the masked value back: the stored secret stays.
  auto changed = add_own_agent(tmp.path, OwnAgent{"own-b", "B2", "b2", {}, view[1].env});
  ASSERT_TRUE(changed);
  // Giving an id changes that agent instead of adding one. It keeps its second place, and the id
  // stays own-b although the name is now B2.
  EXPECT_EQ(ids(tmp.path), (std::vector<std::string>{"own-a", "own-b", "own-c"}));
  // Read from the file and not from the view, which would show the mask in either case. Had the
  // mask been stored as a value, the real key would be lost.
  EXPECT_EQ(load_added(tmp.path)[1].launch.env().at("OPENAI_API_KEY"), "sk-123");
  EXPECT_EQ(load_added(tmp.path)[1].name, "B2");
}

TEST(RegistryCommands, ListingShowsHowEachAgentRunsHere) {
  RegistryWorld w;
  // With no programs to be found, the listing does not depend on what the machine has installed.
  ScopedEnv path("PATH", (w.tmp.path / "empty").string());
  RegistryListing l = registry_view(w.tmp.path, false, 1);
  EXPECT_EQ(l.source, "live");
  ASSERT_EQ(l.agents.size(), 6u);
  const RegistryAgent& n = l.agents[0];
  EXPECT_EQ(n.runs, "npx");
  EXPECT_EQ(n.command, "npx --yes n@3");
  EXPECT_EQ(n.needs, "node");
  EXPECT_FALSE(n.checksum);
  const RegistryAgent& b = l.agents[1];
  EXPECT_EQ(b.runs, "download");
  EXPECT_TRUE(b.checksum);
  EXPECT_EQ(b.command, w.server.url("/b.tar.gz"));
  EXPECT_FALSE(b.note);
  EXPECT_EQ(l.agents[2].note, "U is downloaded without a check: the ACP Registry lists no checksum for it");
  // An agent with nothing to run on this computer is still listed, but with each of these fields
  // left unset.
  const RegistryAgent& elsewhere = l.agents[4];
  EXPECT_FALSE(elsewhere.runs || elsewhere.command || elsewhere.needs || elsewhere.checksum);
  EXPECT_EQ(l.agents[5].built_in, "claude");
  // A prefix test, as the agents that follow contain the server's changing address. fetchedMs is
  // the time passed in above.
  EXPECT_EQ(wire::to_json(l).dump().rfind(R"({"version":"1","source":"live","fetchedMs":1,"problem":null,"agents":[)", 0), 0u);
}

// A registry entry of an npx agent with an icon address.
std::string agent(const std::string& id, const std::string& icon) {
  // The id and address are pasted in without JSON escaping, so they must not contain quotes or
  // backslashes. The id serves as the name too.
  return R"({"id":")" + id + R"(","name":")" + id + R"(","version":"1","icon":")" + icon +
         R"(","distribution":{"npx":{"package":"x@1"}}})";
}

// The icon each agent of a listing shows, "-" for none.
std::vector<std::string> icons(const RegistryListing& l) {
  std::vector<std::string> out;
  for (const auto& a : l.agents) out.push_back(a.icon.value_or("-"));
  return out;
}

// Begins with an XML declaration and not with the svg element, and still has to be recognised as
// an image.
const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"/>";

// The listing names only icons the program fetched and keeps, at the
// page's own origin; the page's content policy loads no outside image.
TEST(RegistryCommands, IconsAreFetchedWithALiveListAndServedFromTheDataFolder) {
  TempDir tmp;
  HttpServer server;
  // Unset for the duration of the test, so a value from the surrounding environment is not seen.
  ScopedEnv legacy{"MORROWFELL_ACP_REGISTRY", std::nullopt};
  // The eight signature bytes are followed by text that is no picture, yet the icon is accepted:
  // it is recognised without being decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  server.serve("/a.svg", {200, svg, ""});
  server.serve("/b.png", {200, png, ""});
  server.serve("/c.html", {200, "<html>not an image</html>", ""});
  // The two tags add 11 bytes to kMaxIconBytes spaces, which puts this icon just over the limit.
  server.serve("/d.svg", {200, "<svg>" + std::string(kMaxIconBytes, ' ') + "</svg>", ""});
  server.serve("/registry.json",
               {200,
                R"({"version":"1","agents":[)" + agent("a", server.url("/a.svg")) + "," + agent("b", server.url("/b.png")) +
                    "," + agent("c", server.url("/c.html")) + "," + agent("d", server.url("/d.svg")) + "," +
                    agent("e", "http://example.com/e.svg") + "," + agent("f", server.url("/gone.svg")) + "]}",
                ""});
  ScopedEnv setting("CORVANE_ACP_REGISTRY", server.url("/registry.json"));
  RegistryListing live = registry_view(tmp.path, false, 1);
  ASSERT_EQ(live.source, "live");
  auto shown = icons(live);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_TRUE(shown[0].starts_with("/agent-icons/") && shown[0].ends_with(".svg")) << shown[0];
  EXPECT_TRUE(shown[1].starts_with("/agent-icons/") && shown[1].ends_with(".png")) << shown[1];
  // In order: a page that is no image, an icon that is too large, an address on another host, and
  // one the server does not have. None of them keeps its agent out of the listing.
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.end()), (std::vector<std::string>{"-", "-", "-", "-"}));

  auto a = read_kept_icon(tmp.path, shown[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, svg);
  EXPECT_EQ(a->content_type, "image/svg+xml");
  EXPECT_EQ(read_kept_icon(tmp.path, shown[1])->content_type, "image/png");
  // The name comes from a request, so it must not reach other files: a climb to agents.json, a
  // name of the right shape that is not hexadecimal, another folder, and a kept icon's name with
  // .part added all give nothing.
  for (const std::string& bad : std::vector<std::string>{"/agent-icons/../agents.json", "/agent-icons/" + std::string(32, 'g') + ".svg",
                          "/assets/x.svg", shown[0] + ".part"})
    EXPECT_FALSE(read_kept_icon(tmp.path, bad)) << bad;

  // A listing from the kept copy shows the kept icons and fetches none.
  RegistryListing saved = registry_view(tmp.path, false, 2);
  // Same data folder, no forced refresh and one millisecond later, so the kept list is still good.
  EXPECT_EQ(saved.source, "saved");
  EXPECT_EQ(icons(saved), shown);
  EXPECT_EQ(server.hits("/a.svg"), 1);
  // Fetched again with the list, a kept icon is not fetched again.
  (void)registry_view(tmp.path, true, 3);
  EXPECT_EQ(server.hits("/a.svg"), 1);
  // One request for the first live list and one for the forced refresh. An address that gave no
  // usable icon is not remembered and is tried again.
  EXPECT_EQ(server.hits("/c.html"), 2);
}

// Icons that never answer, more of them than fetch at once, wait out their
// own limit beside the others: those after them are still kept, and the
// refresh ends within its deadline.
TEST(RegistryCommands, StalledIconsDoNotStarveTheOthers) {
  TempDir tmp;
  HttpServer server;
  ScopedEnv legacy{"MORROWFELL_ACP_REGISTRY", std::nullopt};
  std::string agents;
  // Enough to occupy every fetcher and leave four more waiting. They are listed ahead of the good
  // icons, so those would be reached late or not at all if a stalled fetch held its place for
  // long.
  const std::size_t stalled = kIconFetchers + 4;
  for (std::size_t i = 0; i < stalled; ++i) {
    const std::string path = "/stalled-" + std::to_string(i) + ".svg";
    // The server holds the answer back for 30 seconds; the body itself would be a valid icon, so
    // only the delay can keep it out.
    server.serve(path, {200, svg, "", std::chrono::seconds(30)});
    agents += agent("s" + std::to_string(i), server.url(path)) + ",";
  }
  server.serve("/a.svg", {200, svg, ""});
  server.serve("/b.svg", {200, svg, ""});
  server.serve("/registry.json", {200,
                                  R"({"version":"1","agents":[)" + agents + agent("a", server.url("/a.svg")) + "," +
                                      agent("b", server.url("/b.svg")) + "]}",
                                  ""});
  ScopedEnv setting("CORVANE_ACP_REGISTRY", server.url("/registry.json"));
  const auto began = std::chrono::steady_clock::now();
  auto shown = icons(registry_view(tmp.path, false, 1));
  // The time measured includes fetching the list as well as the icons.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kIconsDeadline);
  ASSERT_EQ(shown.size(), stalled + 2);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + stalled), std::vector<std::string>(stalled, "-"));
  EXPECT_TRUE(shown[stalled].starts_with("/agent-icons/")) << shown[stalled];
  EXPECT_TRUE(shown[stalled + 1].starts_with("/agent-icons/")) << shown[stalled + 1];
}

TEST(RegistryCommands, AddRefusals) {
  RegistryWorld w;
  struct Case {
    std::string id;
    std::string error;
  };
  // The first three are refused before there is anything to download. The last is downloaded and
  // then rejected by its checksum, so it alone could leave files behind.
  for (const Case& c : std::vector<Case>{
           {"claude-acp", "claude-acp is built in; choose it in the Agent list"},
           {"nope", "the ACP Registry has no agent nope"},
           {"w", "W has nothing that runs on this computer"},
           {"bad", "the download of Bad is not the file the ACP Registry lists (its checksum differs); nothing "
                   "was installed"}}) {
    auto r = add_agent(w.tmp.path, c.id, 1);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  // A refused add does not create the list file, and neither the version folder nor its .part
  // folder remains.
  EXPECT_FALSE(fs::exists(w.tmp.path / "agents.json"));
  EXPECT_FALSE(fs::exists(w.tmp.path / "agents" / "bad" / "2"));
  EXPECT_FALSE(fs::exists(w.tmp.path / "agents" / "bad" / "2.part"));
}

TEST(RegistryCommands, AddDownloadsAndRemoveCleansUp) {
  RegistryWorld w;
  auto b = add_agent(w.tmp.path, "b", 1);
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->note);
  fs::path folder = w.tmp.path / "agents" / "b" / "1.0";
  EXPECT_TRUE(fs::is_regular_file(folder / "agent"));
  auto u = add_agent(w.tmp.path, "u", 1);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->note, "U is downloaded without a check: the ACP Registry lists no checksum for it");
  // Later downloads of it must match the first.
  EXPECT_EQ(std::get<Launch::BinaryLaunch>(load_added(w.tmp.path)[1].launch.kind).binary.sha256, w.archive_sha);

  auto spawn = launch_for(w.tmp.path, "b", "/w");
  ASSERT_TRUE(spawn && *spawn);
  // The relative command from the registry becomes a full path inside the version folder.
  EXPECT_EQ((*spawn)->program, (folder / "agent").string());

  // Added again at the same version: moved to the end, folder kept.
  write_file(folder / "marker", "x");
  ASSERT_TRUE(add_agent(w.tmp.path, "b", 2));
  // Unlike a change to an own agent, adding a registry agent again takes it out of its place and
  // appends it.
  EXPECT_EQ(ids(w.tmp.path), (std::vector<std::string>{"u", "b"}));
  EXPECT_TRUE(fs::exists(folder / "agent"));
  EXPECT_EQ(registry_view(w.tmp.path, false, 2).agents[1].added_version, "1.0");

  // At another version the old version folder goes.
  w.serve_registry("1.1");
  // 86'400'000 milliseconds are one day. By then the kept list is too old, so it is fetched again
  // and version 1.1 is seen.
  ASSERT_TRUE(add_agent(w.tmp.path, "b", 2 + 86'400'000));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(w.tmp.path / "agents" / "b" / "1.1" / "agent"));

  std::string before = read_file(w.tmp.path / "agents.json");
  // Removing a built-in agent or an unknown id succeeds without doing anything; the file stays the
  // same to the byte.
  ASSERT_TRUE(remove_agent(w.tmp.path, "claude"));
  ASSERT_TRUE(remove_agent(w.tmp.path, "nobody"));
  EXPECT_EQ(read_file(w.tmp.path / "agents.json"), before);
  ASSERT_TRUE(remove_agent(w.tmp.path, "b"));
  EXPECT_EQ(ids(w.tmp.path), std::vector<std::string>{"u"});
  // Removal takes the agent's whole folder, not just the version in use.
  EXPECT_FALSE(fs::exists(w.tmp.path / "agents" / "b"));

  // A program that went missing is downloaded again at the next start.
  fs::remove_all(w.tmp.path / "agents" / "u");
  // Starting the agent triggers the download, so launch_for may use the network and write to the
  // data folder.
  auto again = launch_for(w.tmp.path, "u", "/w");
  // The message reads the error only on failure, because a successful result has none to read.
  ASSERT_TRUE(again && *again) << (again ? "" : again.error());
  EXPECT_TRUE(fs::is_regular_file(w.tmp.path / "agents" / "u" / "2" / "agent"));

  // The id belongs to an agent from the registry, and this command changes only those the user
  // defined.
  auto own = add_own_agent(w.tmp.path, OwnAgent{"u", "U", "u", {}, {}});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "u is not an agent of your own");
}

}  // namespace
}  // namespace cv::agent::catalog
