// The agent catalog through the program's transport, outside test mode: the
// registry from a loopback stand-in (fetched, saved, off, a missing file),
// registry agents added and replaced, own agents added, tried and removed,
// the agent choice of a stream refused for what cannot run, and a sign-in
// handed to a terminal as whole words.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG && defined(CV_FAKE_AGENT_PROGRAM)
#include "catalog/fixture.h"
#include "cv/agent/catalog/download.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using catalog_test::Format;
using catalog_test::HttpServer;

using Env = ProgramPage::Env;

// The program started with `env` over the serve tests' own, its agents the
// catalog's, and one page.
struct CatalogProgram : ProgramPage {
  CatalogProgram(const fs::path& data, Env env) : ProgramPage(data, with_catalog_agents(std::move(env))) {}
  static Env with_catalog_agents(Env env) {
    env.insert(env.begin(), {"CORVANE_AGENT", std::nullopt});
    return env;
  }
  json call(const std::string& cmd, json args = json::object()) { return calls->call(cmd, std::move(args)); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a["id"]);
  return out;
}

class ServeCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A PATH with git and the tools the scripts use, without npx or uvx.
    fs::create_directories(tmp_.path() / "bin");
    for (const char* tool : {"git", "sed", "cat", "mv"}) fs::create_symlink(fs::path("/usr/bin") / tool, tmp_.path() / "bin" / tool);
    archive_ = catalog_test::make_archive(Format::TarGz, {{"agent", catalog_test::agent_script(), 0755}});
    server_.emplace();
    server_->serve("/b.tar.gz", {200, archive_, ""});
    serve_registry("1.0");
  }

  // A registry of an npx agent "n", a checked download "b" (the scripted
  // agent), an unchecked one "u" and "bad", whose listed digest is wrong.
  void serve_registry(const std::string& b_version) {
    json bin = {{cv::agent::registry::platform(), {{"archive", server_->url("/b.tar.gz")}, {"cmd", "./agent"}}}};
    json checked = bin;
    checked[cv::agent::registry::platform()]["sha256"] = catalog_test::sha256_hex(archive_);
    json wrong = bin;
    wrong[cv::agent::registry::platform()]["sha256"] = std::string(64, '0');
    json doc = {{"version", "1"},
                {"agents",
                 {{{"id", "n"}, {"name", "N"}, {"version", "3"}, {"distribution", {{"npx", {{"package", "n@3"}}}}}},
                  {{"id", "b"}, {"name", "B"}, {"version", b_version}, {"distribution", {{"binary", checked}}}},
                  {{"id", "u"}, {"name", "U"}, {"version", "2"}, {"distribution", {{"binary", bin}}}},
                  {{"id", "bad"}, {"name", "Bad"}, {"version", "2"}, {"distribution", {{"binary", wrong}}}}}}};
    server_->serve("/registry.json", {200, doc.dump(), ""});
  }

  CatalogProgram start(Env env = {}) {
    env.insert(env.begin(), {{"PATH", (tmp_.path() / "bin").string()},
                             {"CORVANE_ACP_REGISTRY", server_->url("/registry.json")}});
    return CatalogProgram(data(), std::move(env));
  }
  fs::path data() const { return tmp_.path() / "data"; }

  TempDir tmp_;
  std::string archive_;
  std::optional<HttpServer> server_;
};

TEST_F(ServeCatalog, TheRegistryIsSavedForADayAndStillListedWhenOutOfReach) {
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  json live = s.call("agent_registry", {{"refresh", false}})["ok"];
  EXPECT_EQ(live["source"], "live");
  EXPECT_EQ(ids(live["agents"]), (std::vector<std::string>{"n", "b", "u", "bad"}));
  EXPECT_EQ(live["agents"][0]["needs"], "node");
  EXPECT_EQ(live["agents"][1]["checksum"], true);
  json saved = s.call("agent_registry", {{"refresh", false}})["ok"];
  EXPECT_EQ(saved["source"], "saved");
  EXPECT_EQ(saved["fetchedMs"], live["fetchedMs"]);
  EXPECT_EQ(server_->hits("/registry.json"), 1);

  server_.reset();
  json out = s.call("agent_registry", {{"refresh", true}})["ok"];
  EXPECT_EQ(out["source"], "saved");
  EXPECT_EQ(out["fetchedMs"], live["fetchedMs"]);
  EXPECT_EQ(out["problem"].get<std::string>().rfind("the ACP registry is out of reach: ", 0), 0u) << out["problem"];
  EXPECT_EQ(s.call("agent_registry", json::object())["err"],
            "invalid args `refresh` for command `agent_registry`: command agent_registry missing required key refresh");
}

TEST_F(ServeCatalog, TheRegistrySettingChoosesTheBuiltInCopy) {
  const std::string missing = (tmp_.path() / "no-registry.json").string();
  for (auto [setting, problem] : {std::pair<std::string, std::string>{"off", ""}, {missing, missing + ": "}}) {
    CatalogProgram s = start({{"CORVANE_ACP_REGISTRY", setting}});
    ASSERT_TRUE(s.calls) << s.program.stderr_text();
    json listed = s.call("agent_registry", {{"refresh", true}})["ok"];
    EXPECT_EQ(listed["source"], "built-in") << setting;
    EXPECT_EQ(listed["fetchedMs"], nullptr);
    if (problem.empty()) {
      EXPECT_EQ(listed["problem"], nullptr);
    } else {
      EXPECT_EQ(listed["problem"].get<std::string>().rfind(problem, 0), 0u) << listed["problem"];
    }
  }
  EXPECT_EQ(server_->hits("/registry.json"), 0);
}

TEST_F(ServeCatalog, RegistryAgentsAreAddedCheckedAndReplaced) {
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  EXPECT_EQ(s.call("add_agent", {{"id", "claude-acp"}})["err"], "claude-acp is built in; choose it in the Agent list");
  EXPECT_EQ(s.call("add_agent", {{"id", "zz"}})["err"], "the ACP Registry has no agent zz");
  EXPECT_EQ(s.call("add_agent", {{"id", "bad"}})["err"],
            "the download of Bad is not the file the ACP Registry lists (its checksum differs); nothing was installed");

  json added = s.call("add_agent", {{"id", "b"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  EXPECT_EQ(ids(added["ok"]), (std::vector<std::string>{"claude", "codex", "gemini", "b"}));
  EXPECT_EQ(added["ok"][3], (json{{"id", "b"}, {"name", "B"}, {"source", "registry"}, {"available", true}, {"note", nullptr}}));
  EXPECT_TRUE(fs::exists(data() / "agents" / "b" / "1.0" / "agent"));
  ASSERT_TRUE(s.call("add_agent", {{"id", "u"}}).contains("ok"));

  // A new version moves the agent last and takes the old folder away.
  serve_registry("1.1");
  ASSERT_EQ(s.call("agent_registry", {{"refresh", true}})["ok"]["source"], "live");
  json again = s.call("add_agent", {{"id", "b"}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(ids(again["ok"]), (std::vector<std::string>{"claude", "codex", "gemini", "u", "b"}));
  EXPECT_FALSE(fs::exists(data() / "agents" / "b" / "1.0"));
  EXPECT_TRUE(fs::exists(data() / "agents" / "b" / "1.1" / "agent"));

  json probe = s.call("try_agent", {{"id", "b"}, {"agent", nullptr}});
  ASSERT_TRUE(probe.contains("ok")) << probe.dump();
  EXPECT_EQ(probe["ok"]["name"], "fake-acp-agent");
  EXPECT_EQ(probe["ok"]["terminalSignIn"], false);
  // The unchecked download is pinned to its first digest.
  json file = json::parse(slurp(data() / "agents.json"));
  EXPECT_EQ(file[0]["id"], "u");
  EXPECT_NE(file[0].dump().find(catalog_test::sha256_hex(archive_)), std::string::npos) << file.dump();
}

TEST_F(ServeCatalog, OwnAgentsGetIdsFromTheirNamesAndAreTriedAndRemoved) {
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  struct Case {
    std::string name, id;
  };
  for (const Case& c : {Case{"  My Local Model!  ", "own-my-local-model"}, Case{"My Local Model", "own-my-local-model-2"},
                        Case{"?!", "own-agent"}}) {
    json list = s.call("add_own_agent", {{"agent", {{"id", nullptr}, {"name", c.name}, {"program", CV_FAKE_AGENT_PROGRAM},
                                                    {"args", json::array()}, {"env", json::object()}}}});
    ASSERT_TRUE(list.contains("ok")) << list.dump();
    EXPECT_EQ(ids(list["ok"]).back(), c.id) << c.name;
  }
  EXPECT_EQ(s.call("add_own_agent", {{"agent", {{"name", "X"}, {"program", "   "}}}})["err"],
            "an agent needs a name and a command");
  EXPECT_EQ(s.call("add_own_agent", {{"agent", {{"id", "b"}, {"name", "X"}, {"program", "x"}}}})["err"],
            "b is not an agent of your own");

  EXPECT_EQ(s.call("try_agent", json::object())["err"], "which agent?");
  EXPECT_EQ(s.call("try_agent", {{"id", nullptr}, {"agent", {{"name", "F"}, {"program", "/bin/false"}}}})["err"],
            "/bin/false ended, or did not answer as an ACP agent within 180 s");
  json probe = s.call("try_agent", {{"id", "own-agent"}});
  ASSERT_TRUE(probe.contains("ok")) << probe.dump();
  EXPECT_EQ(probe["ok"]["version"], "1.0.0");

  json before = s.call("remove_agent", {{"id", "nobody"}});
  ASSERT_TRUE(before.contains("ok")) << before.dump();
  EXPECT_EQ(ids(before["ok"]).size(), 6u);
  json after = s.call("remove_agent", {{"id", "own-agent"}});
  EXPECT_EQ(ids(after["ok"]).size(), 5u);
}

TEST_F(ServeCatalog, AStreamsAgentMustBeOneThatRunsHere) {
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  std::string stream = s.call("create_stream", {{"title", "choice"}})["ok"]["id"];
  ASSERT_TRUE(s.call("add_own_agent", {{"agent", {{"name", "Mine"}, {"program", CV_FAKE_AGENT_PROGRAM}}}}).contains("ok"));
  EXPECT_EQ(s.call("set_agent", {{"stream", stream}, {"agent", "claude"}})["err"],
            "Claude cannot run on this machine: Needs Node.js: npx must be on the PATH.");
  EXPECT_EQ(s.call("set_agent", {{"stream", stream}, {"agent", "nope"}})["err"],
            "the agent nope is not set up on this computer; choose another in the Agent list above the prompt");
  // A refusal for an unknown stream stores nothing, not even the default.
  EXPECT_EQ(s.call("set_agent", {{"stream", "nope"}, {"agent", "own-mine"}})["err"], "unknown stream nope");
  EXPECT_EQ(s.call("session_preview", {{"stream", stream}})["ok"]["agentId"], "claude");

  json chosen = s.call("set_agent", {{"stream", stream}, {"agent", "own-mine"}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  EXPECT_EQ(chosen["ok"]["agentId"], "own-mine");
  EXPECT_EQ(chosen["ok"]["started"], false);
  EXPECT_EQ(s.calls->event("session-changed", stream), chosen["ok"]);

  // Its agent removed, the stream still names it, among agents without it,
  // so that the page shows it as removed rather than another one chosen.
  ASSERT_TRUE(s.call("remove_agent", {{"id", "own-mine"}}).contains("ok"));
  json gone = s.call("session_preview", {{"stream", stream}});
  ASSERT_TRUE(gone.contains("ok")) << gone.dump();
  EXPECT_EQ(gone["ok"]["agentId"], "own-mine") << gone.dump();
  const auto left = ids(gone["ok"]["agents"]);
  EXPECT_EQ(std::find(left.begin(), left.end(), "own-mine"), left.end()) << gone.dump();
}

// Gemini without a key was offered as ready, and a stream that chose it
// failed at its first prompt; it reads as needing setting up now, as Codex
// without a sign-in does, until a key is set.
TEST_F(ServeCatalog, GeminiIsReadyOnlyWithAKey) {
  spill(tmp_.path() / "bin" / "npx", "#!/bin/sh\nexit 1\n", fs::perms::owner_all);
  const std::string note =
      "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal account from it.";
  struct Case {
    std::optional<std::string> key;
    bool ready;
  } cases[] = {{std::nullopt, false}, {"k", true}};
  for (const auto& c : cases) {
    CatalogProgram s = start({{"GEMINI_API_KEY", c.key}, {"GOOGLE_API_KEY", std::nullopt}, {"GOOGLE_GENAI_USE_VERTEXAI", std::nullopt}});
    ASSERT_TRUE(s.calls) << s.program.stderr_text();
    json agents = s.call("remove_agent", {{"id", "nobody"}})["ok"];
    auto gemini = std::find_if(agents.begin(), agents.end(), [](const json& a) { return a["id"] == "gemini"; });
    ASSERT_NE(gemini, agents.end()) << agents.dump();
    EXPECT_EQ((*gemini)["available"], c.ready) << agents.dump();
    std::string stream = s.call("create_stream", {{"title", "g"}})["ok"]["id"];
    json chosen = s.call("set_agent", {{"stream", stream}, {"agent", "gemini"}});
    if (c.ready) EXPECT_TRUE(chosen.contains("ok")) << chosen.dump();
    else EXPECT_EQ(chosen["err"], "Gemini cannot run on this machine: " + note);
  }
}

// The pids an agent's starts wrote, oldest first.
std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> out;
  std::ifstream in(file);
  for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
  return out;
}

// True once no process `pid` runs (gone, or a zombie that waits to be reaped).
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// An own agent in use by two streams (one chose it, one followed it as the
// agent chosen last) was still answering after its removal, and after a
// restart a new stream started with it. Now the removal stops its processes,
// both streams ask for another agent at their next prompt and name it as
// removed, and new streams get the built-in default; a restart keeps that.
TEST_F(ServeCatalog, ARemovedAgentAnswersNothingBeforeAndAfterARestart) {
  const fs::path pids = tmp_.path() / "pids";
  spill(tmp_.path() / "peer", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec '" CV_FAKE_AGENT_PROGRAM "'\n",
        fs::perms::owner_all);
  std::string chose, followed;
  auto refused = [](CatalogProgram& s, const std::string& stream) {
    json sent = s.call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}});
    if (sent.contains("err")) return sent["err"];
    return s.calls->event("turn-finished", stream)["error"];
  };
  const json not_set_up =
      "the agent own-sdk-peer is not set up on this computer; choose another in the Agent list above the prompt";
  {
    CatalogProgram s = start();
    ASSERT_TRUE(s.calls) << s.program.stderr_text();
    ASSERT_TRUE(s.call("add_own_agent", {{"agent", {{"name", "SDK peer"}, {"program", (tmp_.path() / "peer").string()}}}})
                    .contains("ok"));
    for (auto* id : {&chose, &followed}) {
      // A checkout of its own each.
      const fs::path work = fs::canonical(cv::desktop::testing_git::make_repo(tmp_.path() / (id == &chose ? "A" : "B")));
      cv::desktop::testing_git::git(work, {"switch", "-q", "-c", id == &chose ? "a" : "b"});
      json made = s.call("start_stream", {{"workspace", work.string()}, {"title", "t"}, {"start", "current-branch"}});
      ASSERT_TRUE(made.contains("ok")) << made.dump();
      *id = made["ok"]["id"];
    }
    ASSERT_TRUE(s.call("set_agent", {{"stream", chose}, {"agent", "own-sdk-peer"}}).contains("ok"));
    for (const auto& stream : {chose, followed}) {
      ASSERT_EQ(s.call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}})["ok"], nullptr);
      json finished = s.calls->event("turn-finished", stream);
      ASSERT_EQ(finished["error"], nullptr) << finished.dump() << s.program.stderr_text();
    }
    const auto running = pids_in(pids);
    ASSERT_EQ(running.size(), 2u);
    for (pid_t pid : running) ASSERT_FALSE(ended(pid)) << pid;

    ASSERT_TRUE(s.call("remove_agent", {{"id", "own-sdk-peer"}}).contains("ok"));
    for (pid_t pid : running) EXPECT_TRUE(holds_within(std::chrono::seconds(10), [&] { return ended(pid); })) << pid;
    for (const auto& stream : {chose, followed}) {
      EXPECT_EQ(refused(s, stream), not_set_up) << stream;
      json view = s.call("session_preview", {{"stream", stream}})["ok"];
      EXPECT_EQ(view["agentId"], "own-sdk-peer") << view.dump();
      EXPECT_EQ(view["agentName"], "SDK peer") << view.dump();
    }
    std::string fresh = s.call("create_stream", {{"title", "new"}})["ok"]["id"];
    EXPECT_EQ(s.call("session_preview", {{"stream", fresh}})["ok"]["agentId"], "claude");
  }
  CatalogProgram again = start();
  ASSERT_TRUE(again.calls) << again.program.stderr_text();
  EXPECT_EQ(refused(again, chose), not_set_up);
  EXPECT_EQ(again.call("session_preview", {{"stream", followed}})["ok"]["agentName"], "SDK peer");
  std::string fresh = again.call("create_stream", {{"title", "after"}})["ok"]["id"];
  EXPECT_EQ(again.call("session_preview", {{"stream", fresh}})["ok"]["agentId"], "claude");
  // Started twice, never again.
  EXPECT_EQ(pids_in(pids).size(), 2u);
}

// An own agent whose terminal sign-in has words and values with spaces and
// quotes: a script that answers the handshake from a file and waits.
class ServeSignIn : public ServeCatalog {
 protected:
  void SetUp() override {
    ServeCatalog::SetUp();
    json result = {{"protocolVersion", 1},
                   {"authMethods",
                    {{{"id", "login"}, {"name", "Log in"}, {"type", "terminal"},
                      {"args", {"--login", "a b 'c'"}}, {"env", {{"STEP", "two \"words\""}}}}}}};
    spill(folder_ / "result.json", result.dump());
    spill(agent_,
          "#!/bin/sh\nread line\nid=$(printf '%s' \"$line\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/')\n"
          "printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":%s}\\n' \"$id\" \"$(cat '" + (folder_ / "result.json").string() +
              "')\"\nread more\n",
          fs::perms::owner_all);
    // A stand-in terminal that writes its arguments, one a line.
    spill(terminal_,
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (folder_ / "args").string() + ".part'\n"
          "mv '" + (folder_ / "args").string() + ".part' '" + (folder_ / "args").string() + "'\n",
          fs::perms::owner_all);
  }
  void add_agent(CatalogProgram& s) {
    json added = s.call("add_own_agent", {{"agent", {{"name", "Term"}, {"program", agent_.string()},
                                                     {"env", {{"API_TOKEN", "s3 cret"}}}}}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
  }
  fs::path folder_ = tmp_.path() / "my agents";
  fs::path agent_ = folder_ / "agent";
  fs::path terminal_ = folder_ / "term";
};

TEST_F(ServeSignIn, EveryWordReachesTheTerminalWholeAndTheSecretStaysMasked) {
  CatalogProgram s = start({{"CORVANE_TERMINAL", terminal_.string()}});
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  add_agent(s);
  json answer = s.call("sign_in_agent", {{"agent", "own-term"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const std::string shown = "env API_TOKEN=******** \"STEP=two \\\"words\\\"\" \"" + agent_.string() +
                            "\" --login \"a b 'c'\"";
  EXPECT_EQ(answer["ok"], shown);
  std::string args;
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    args = slurp(folder_ / "args");
  }
  const std::string words = "env\nAPI_TOKEN=s3 cret\nSTEP=two \"words\"\n" + agent_.string() + "\n--login\na b 'c'\n";
  EXPECT_EQ(args.rfind("-T\nSign in to Term\n-e\nsh\n-c\n", 0), 0u) << args;
  EXPECT_TRUE(args.ends_with("\nsh\n" + words)) << args;
}

TEST_F(ServeSignIn, WithoutATerminalTheAnswerSaysWhatToRun) {
  const std::string none = (tmp_.path() / "no-terminal").string();
  CatalogProgram s = start({{"CORVANE_TERMINAL", none}});
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  add_agent(s);
  json answer = s.call("sign_in_agent", {{"agent", "own-term"}});
  const std::string shown = "env API_TOKEN=******** \"STEP=two \\\"words\\\"\" \"" + agent_.string() +
                            "\" --login \"a b 'c'\"";
  EXPECT_EQ(answer["err"], "no terminal could be opened (" + none + ": No such file or directory); run `" + shown + "` in one");
  EXPECT_EQ(s.call("sign_in_agent", {{"agent", "fake"}})["err"], "there is no agent fake");
}

// A registry of the test's own that lists hostile downloads: a 3 MB archive
// that unpacks to 3 GiB, one of 100,009 entries, and a download past 1 GiB
// that gives no length. Each was once accepted as an agent (the data folder
// peaked at 9 GiB).
class ServeHostileRegistry : public ServeCatalog {
 protected:
  void SetUp() override {
    ServeCatalog::SetUp();
    server_->serve("/bomb.tar.gz", {200, bomb(), ""});
    std::vector<catalog_test::Entry> many;
    for (int i = 0; i < 100'009; ++i) many.push_back({"f/" + std::to_string(i), ""});
    server_->serve("/many.tar.gz", {200, catalog_test::make_archive(Format::TarGz, many), ""});
    catalog_test::HttpServer::Answer endless;
    endless.streamed = cv::agent::catalog::kMaxAgentBytes + (64 << 20);  // no length, just past the budget
    server_->serve("/endless", endless);
    json agents = json::array();
    for (auto [id, name, path] : {std::tuple{"bomb", "Bomb", "/bomb.tar.gz"}, {"many", "Many", "/many.tar.gz"},
                                  {"endless", "Endless", "/endless"}}) {
      json bin = {{cv::agent::registry::platform(), {{"archive", server_->url(path)}, {"cmd", "./agent"}}}};
      agents.push_back({{"id", id}, {"name", name}, {"version", "1"}, {"distribution", {{"binary", bin}}}});
    }
    server_->serve("/registry.json", {200, json{{"version", "1"}, {"agents", agents}}.dump(), ""});
  }

  // gzip of `bytes`, one member.
  static std::string gzip(std::string_view bytes) {
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    std::vector<char> buf(bytes.size() + (1 << 16));
    std::size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
  }

  // A tar entry "agent" of 3 GiB of zeros, gzip-compressed as members of
  // 1 MiB each: about 3 MB.
  static std::string bomb() {
    const std::uint64_t size = 3ull << 30;
    std::string header(512, '\0');
    header.replace(0, 5, "agent");
    header.replace(100, 7, "0000755");
    header.replace(108, 7, "0000000");
    header.replace(116, 7, "0000000");
    header.replace(124, 11, fmt::format("{:011o}", size));
    header.replace(136, 11, "00000000000");
    header[156] = '0';
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    header.replace(148, 7, fmt::format("{:06o}", sum) + std::string(1, '\0'));
    const std::string mib(1 << 20, '\0');
    std::string out = gzip(header + mib);
    const std::string member = gzip(mib);
    for (std::uint64_t i = 1; i < size >> 20; ++i) out += member;
    return out;
  }
};

TEST_F(ServeHostileRegistry, DownloadsPastAnAgentsBudgetAreRefusedAndLeaveNothing) {
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  struct Case {
    std::string id, refusal;
  };
  for (const Case& c : {Case{"bomb", "unpacking Bomb: it unpacks to more than 1 GiB, far more than an agent needs"},
                        Case{"many", "unpacking Many: it holds more than 50000 files and folders, far more than an agent needs"},
                        Case{"endless", "downloading Endless: it is larger than 1 GiB, far more than an agent needs"}}) {
    json added = s.call("add_agent", {{"id", c.id}});
    EXPECT_EQ(added["err"], c.refusal) << added.dump();
    // Nothing of it stays: no agent folder, no staging folder, no agent.
    EXPECT_FALSE(fs::exists(data() / "agents")) << c.id;
    EXPECT_EQ(s.call("added_agents")["ok"].size(), 0u) << c.id;
  }
}

// A registry of 210 agents whose icons are big (the data folder grew by
// 250 MiB a refresh), some of them stalled (10 s more each): the program
// keeps at most 200 icons and 8 MiB of them, of the current list only, and
// waits for all of them once.
TEST_F(ServeCatalog, IconsKeepToABudgetAndToTheCurrentList) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(100 << 10, ' ') + "</svg>";
  auto listing = [&](int agents) {
    json list = json::array();
    for (int i = 0; i < agents; ++i) {
      const std::string path = "/icons/" + std::to_string(i) + ".svg";
      catalog_test::HttpServer::Answer icon{200, svg, ""};
      if (i % 50 == 7) icon.stall = std::chrono::seconds(60);
      server_->serve(path, icon);
      list.push_back({{"id", "a" + std::to_string(i)}, {"name", "A"}, {"version", "1"}, {"icon", server_->url(path)},
                      {"distribution", {{"npx", {{"package", "a@1"}}}}}});
    }
    server_->serve("/registry.json", {200, json{{"version", "1"}, {"agents", list}}.dump(), ""});
  };
  auto kept = [&] {
    std::uint64_t files = 0, bytes = 0;
    for (const auto& e : fs::directory_iterator(data() / "agent-icons")) {
      ++files;
      bytes += fs::file_size(e.path());
    }
    return std::pair{files, bytes};
  };
  listing(210);
  CatalogProgram s = start();
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  const auto begun = std::chrono::steady_clock::now();
  json live = s.call("agent_registry", {{"refresh", true}})["ok"];
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
  ASSERT_EQ(live["source"], "live");
  ASSERT_EQ(live["agents"].size(), 210u);
  auto [files, bytes] = kept();
  EXPECT_GT(files, 0u);
  EXPECT_LE(files, 200u);
  EXPECT_LE(bytes, 8u << 20);
  std::size_t shown = 0;
  for (const auto& a : live["agents"]) shown += a["icon"].is_string();
  EXPECT_EQ(shown, files);
  for (int i = 200; i < 210; ++i) EXPECT_EQ(server_->hits("/icons/" + std::to_string(i) + ".svg"), 0) << i;

  // A list of ten agents: the icons of the others go.
  listing(10);
  json fewer = s.call("agent_registry", {{"refresh", true}})["ok"];
  ASSERT_EQ(fewer["agents"].size(), 10u);
  std::size_t named = 0;
  for (const auto& a : fewer["agents"]) named += a["icon"].is_string();
  EXPECT_EQ(named, 9u);  // the stalled one, 7, has none
  EXPECT_EQ(kept().first, named);
}

}  // namespace
#endif
