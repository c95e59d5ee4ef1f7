// The agent tool server through the program: a script agent of the user's
// own logs the session parameters it is given and, when prompted, calls the
// tools with the entry it got; a restart gives a new port and token.
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "tool_agent.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

// Starts the program on a given data directory with the script agent's environment added. What the
// agent does is then observed through its log file, while the test drives the program through
// `calls`.
struct ToolProgram : ProgramPage {
  ToolProgram(const fs::path& data, const fs::path& log, const fs::path& next = {})
      : ProgramPage(data, tool_agent_env(log, next)) {}
  // Arguments default to an empty object rather than null, and are taken by value so that they can
  // be moved on into the page's call.
  json call(const std::string& cmd, json args = json::object()) { return calls->call(cmd, std::move(args)); }
};

class ServeTools : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the script, log and data directory start
  // afresh in a temporary directory of their own. The script has to exist before a test registers
  // its path with add_own_agent.
  void SetUp() override {
    script_ = tmp_.path() / "tool-agent";
    write_tool_agent(script_);
  }

  // The log's lines, once it holds at least `n` of them (20 s at most).
  std::vector<json> log_lines(std::size_t n) { return json_lines(log_, n); }

  // A stream on the checkout's current branch with the script agent, once
  // the watch pass has recorded the branch head; empty after a failure.
  std::string branch_stream(ToolProgram& s, const fs::path& work, const std::string& title) {
    // EXPECT is used throughout this helper because the ASSERT macros return without a value and
    // do not compile in a function that returns a string. A failure here doesn't stop the test, so
    // the caller has to assert that the returned id is not empty.
    EXPECT_TRUE(s.call("add_own_agent", {{"agent", {{"name", "Tools"}, {"program", script_.string()}}}}).contains("ok"));
    json started = s.call("start_stream", {{"workspace", work.string()}, {"title", title}, {"start", "current-branch"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    // Without this return the next line would convert a null id to a string, and the json library
    // throws on that.
    if (!started.contains("ok")) return {};
    const std::string stream = started["ok"]["id"];
    EXPECT_TRUE(s.call("set_agent", {{"stream", stream}, {"agent", "own-tools"}}).contains("ok"));
    for (int i = 0; i < 75; ++i) {
      // A reply that has no head yet reads as null, which is not an object, so polling goes on.
      // The 75 rounds with 200 ms pauses give the watch pass at least 15 s.
      if (s.call("review_status", {{"stream", stream}})["ok"]["head"].is_object()) return stream;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "the watch pass records no branch head";
    return {};
  }

  // Declared first because the initialisers of `data_` and `log_` below use it, and members are
  // initialised in declaration order.
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path log_ = tmp_.path() / "agent.log";
  fs::path script_;
};

TEST_F(ServeTools, SessionsGetTheToolServerAndCallItsTools) {
  // The stream id and the first server entry live outside the inner block, since they are needed
  // again once the first program object is gone.
  std::string stream;
  json first;
  {
    ToolProgram s(data_, log_);
    ASSERT_TRUE(s.calls) << s.program.stderr_text();
    ASSERT_TRUE(s.call("add_own_agent", {{"agent", {{"name", "Tools"}, {"program", script_.string()}}}}).contains("ok"));
    stream = s.call("create_stream", {{"title", "tools"}})["ok"]["id"];
    ASSERT_TRUE(s.call("set_agent", {{"stream", stream}, {"agent", "own-tools"}}).contains("ok"));
    ASSERT_EQ(s.call("prompt_agent", {{"stream", stream}, {"prompt", "call list_streams {}\ncall why {}\ncall post_questions {\"questions\": [\"Which database?\"]}"}})["ok"], nullptr);
    // Five lines are one for the new session, one for the prompt and one for each of the three
    // calls, in that order: 0 is "new", 1 is "prompt", 2 to 4 are the results.
    auto lines = log_lines(5);
    ASSERT_EQ(lines.size(), 5u) << s.program.stderr_text();
    first = lines[0]["new"]["mcpServers"];
    ASSERT_EQ(first.size(), 1u) << lines[0].dump();
    EXPECT_EQ(first[0]["type"], "http");
    EXPECT_EQ(first[0]["name"], "corvane");
    EXPECT_TRUE(first[0]["url"].get<std::string>().starts_with("http://127.0.0.1:")) << first.dump();
    EXPECT_EQ(first[0]["headers"][0]["name"], "Authorization");
    EXPECT_EQ(first[0]["headers"][0]["value"].get<std::string>().size(), 7u + 36u);

    // The instructions that go with the first prompt name the tools.
    auto prompt = lines[1]["prompt"].get<std::string>();
    EXPECT_NE(prompt.find("(stream_info)"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("post_questions"), std::string::npos) << prompt;
    // A tool's answer is JSON text inside the result's content, so it needs a second parse before
    // its fields can be compared.
    auto listed = json::parse(lines[2]["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], stream);
    EXPECT_EQ(listed[0]["this_stream"], true);
    // `why` was called with no arguments, so it is refused with a message for the agent. Both
    // sides are compared as parsed values, which makes key order irrelevant.
    EXPECT_EQ(lines[3]["result"], json::parse(R"({"content":[{"text":"give the file's path, from the checkout's top","type":"text"}],"isError":true})"));
    // The question is posted in the turn under way.
    auto posted = json::parse(lines[4]["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(posted["posted"].size(), 1u) << lines[4].dump();
    EXPECT_EQ(posted["posted"][0].get<std::string>().substr(0, 1), "q");

    std::ifstream plugin(data_ / "agent-plugin" / ".claude-plugin" / "plugin.json");
    EXPECT_TRUE(plugin.good()) << "the agent plugin folder is written at start";
  }
  // After a restart the session is given a new port and a new token.
  ToolProgram again(data_, log_);
  ASSERT_TRUE(again.calls) << again.program.stderr_text();
  ASSERT_EQ(again.call("prompt_agent", {{"stream", stream}, {"prompt", "call list_streams {}"}})["ok"], nullptr);
  // The log is continued across the restart: the five earlier lines stay, and the second session
  // adds "new" at 5, "prompt" at 6 and the call's result at 7.
  auto lines = log_lines(8);
  ASSERT_EQ(lines.size(), 8u) << again.program.stderr_text();
  auto second = lines[5]["new"]["mcpServers"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0]["url"], first[0]["url"]);
  EXPECT_NE(second[0]["headers"], first[0]["headers"]);
  EXPECT_FALSE(lines[7]["result"].contains("isError")) << lines[7].dump();
}

// A check turn's agent records its verdict with that turn's id; the same
// call from the author's ordinary turn is refused and records nothing.
TEST_F(ServeTools, ReportCheckRecordsOnlyInTheChecksOwnTurn) {
  const fs::path seed = make_repo(tmp_.path() / "seed");
  fs::create_directories(seed / ".corvane");
  // The temporary stream closes at the end of the statement, so the text is on disk before git
  // adds the file.
  std::ofstream(seed / ".corvane" / "policy.toml") << "[[check]]\nname = \"lint\"\ninstructions = \"Run the linter.\"\n";
  git(seed, {"add", ".corvane/policy.toml"});
  git(seed, {"commit", "-q", "-m", "policy"});
  git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), (tmp_.path() / "B.git").string()});
  git(tmp_.path(), {"clone", "-q", (tmp_.path() / "B.git").string(), (tmp_.path() / "W").string()});
  // Resolves symbolic links in the temporary path. canonical() fails on a path that does not
  // exist, so this has to come after the clone.
  const fs::path work = fs::canonical(tmp_.path() / "W");
  git(work, {"switch", "-q", "-c", "feature"});
  std::ofstream(work / "feature.txt") << "new\n";
  git(work, {"add", "feature.txt"});
  git(work, {"commit", "-q", "-m", "feature"});

  // The file is named now but not written until the author's turn has been answered. run_check
  // takes no prompt text from the test, so this file is how the check's agent gets its call.
  const fs::path next = tmp_.path() / "next-calls";
  ToolProgram s(data_, log_, next);
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  const std::string stream = branch_stream(s, work, "Feat");
  ASSERT_FALSE(stream.empty());

  // Both turns send this same call, so the turn it comes from is what separates the refusal from
  // the recorded verdict.
  const std::string report = R"(call report_check {"check": "lint", "verdict": "pass", "summary": "clean"})";
  ASSERT_EQ(s.call("prompt_agent", {{"stream", stream}, {"prompt", report}})["ok"], nullptr);
  auto lines = log_lines(3);
  ASSERT_EQ(lines.size(), 3u) << s.program.stderr_text();
  EXPECT_EQ(lines[2]["result"]["isError"], true) << lines[2].dump();
  EXPECT_EQ(lines[2]["result"]["content"][0]["text"],
            "report_check records the verdict of a check you were asked to run, in that check's turn");

  std::ofstream(next) << report << "\n";
  // Started once the author's turn has ended.
  json run;
  // Retries for about 10 s, because the call is not accepted while the author's turn is still
  // ending.
  for (int i = 0; i < 100; ++i) {
    run = s.call("run_check", {{"stream", stream}, {"check", "lint"}});
    if (run.contains("ok")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(run.contains("ok")) << run.dump();
  // The check may run in a session of its own: wait for the second call.
  json call_line;
  // A check in the same session adds a prompt and a call, making 5 lines; one in a new session
  // adds a "new" line too, making 6. Raising `n` step by step covers both without knowing which
  // applies.
  for (std::size_t n = 4; n < 12 && call_line.is_null(); ++n) {
    lines = log_lines(n);
    int calls = 0;
    // Counts from the top of the log in each round. The first call is the author's refused one, so
    // the second is the check's.
    for (const auto& l : lines)
      if (l.contains("call") && ++calls == 2) call_line = l;
  }
  ASSERT_FALSE(call_line.is_null()) << s.program.stderr_text();
  ASSERT_FALSE(call_line["result"].contains("isError")) << call_line.dump();
  auto recorded = json::parse(call_line["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(recorded["check"], "lint");
  EXPECT_EQ(recorded["recorded"], "pass");

  // The verdict carries the check turn's id: the turn whose prompt names the
  // check.
  json events;
  for (int i = 0; i < 50; ++i) {
    events = s.call("stream_events", {{"stream", stream}})["ok"];
    std::size_t results = 0;
    for (const auto& e : events) results += e["kind"] == "gate_result" ? 1 : 0;
    if (results > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string check_turn;
  std::vector<json> results;
  for (const auto& e : events) {
    // value() throws on anything but an object, hence the test before it. A prompt without a
    // "check" field yields an empty string and is passed over.
    if (e["kind"] == "prompt" && e["data"].is_object() && e["data"].value("check", "") == "lint") check_turn = e["turn"];
    if (e["kind"] == "gate_result") results.push_back(e);
  }
  ASSERT_FALSE(check_turn.empty()) << events.dump();
  // Exactly one result also shows that the author's refused call left nothing behind.
  ASSERT_EQ(results.size(), 1u) << events.dump();
  EXPECT_EQ(results[0]["turn"], check_turn);
  EXPECT_EQ(results[0]["data"]["verdict"], "pass");
}

// The architecture tools read the stream's branch changes: a Cargo workspace
// whose app uses util's Mem, and a branch that adds util's Extra holding one.
TEST_F(ServeTools, TheArchitectureTypeAndFindToolsReadTheBranchChanges) {
  const fs::path seed = make_repo(tmp_.path() / "seed");
  // Creates missing parent folders first, since an output stream does not. An existing file is
  // replaced, which is how lib.rs is changed on the branch later.
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  write(seed / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
  write(seed / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
  write(seed / "crates/util/src/lib.rs", "pub struct Mem {\n    pub n: u32,\n}\n");
  write(seed / "crates/app/Cargo.toml",
        "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
  write(seed / "crates/app/src/main.rs", "use util::Mem;\n\nfn show(m: &Mem) -> u32 {\n    m.n\n}\n");
  git(seed, {"add", "-A"});
  git(seed, {"commit", "-q", "-m", "workspace"});
  git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), (tmp_.path() / "B.git").string()});
  git(tmp_.path(), {"clone", "-q", (tmp_.path() / "B.git").string(), (tmp_.path() / "W").string()});
  const fs::path work = fs::canonical(tmp_.path() / "W");
  git(work, {"switch", "-q", "-c", "feature"});
  // Mem's own text stays as it was and only a module line is added, so the tool should report the
  // type as "same" although its file changed.
  write(work / "crates/util/src/lib.rs", "pub mod extra;\n\npub struct Mem {\n    pub n: u32,\n}\n");
  write(work / "crates/util/src/extra.rs", "pub struct Extra {\n    pub m: crate::Mem,\n}\n");
  git(work, {"add", "-A"});
  git(work, {"commit", "-q", "-m", "extra"});

  ToolProgram s(data_, log_);
  ASSERT_TRUE(s.calls) << s.program.stderr_text();
  const std::string stream = branch_stream(s, work, "Arch");
  ASSERT_FALSE(stream.empty());

  // The calls cover a name in another letter case, a type asked for at the end where it does not
  // exist yet, a type with users in two modules, and an argument of the wrong kind.
  const std::string calls = "call architecture_find {\"name\": \"MEM\"}\n"
                            "call architecture_find {\"name\": \"extra\", \"end\": \"before\"}\n"
                            "call architecture_type {\"type\": \"Mem\"}\n"
                            "call architecture_type {\"type\": 5}";
  ASSERT_EQ(s.call("prompt_agent", {{"stream", stream}, {"prompt", calls}})["ok"], nullptr);
  auto lines = log_lines(6);
  ASSERT_EQ(lines.size(), 6u) << s.program.stderr_text();
  auto answer = [&](std::size_t i) {
    EXPECT_FALSE(lines[i]["result"].contains("isError")) << lines[i].dump();
    const std::string text = lines[i]["result"]["content"][0]["text"];
    // Parsing without exceptions gives a discarded value for bad text, so the comparison below
    // fails with a message instead of the test throwing. dump() writes sorted keys without spaces,
    // so equality proves the compact form.
    auto value = json::parse(text, nullptr, false);
    EXPECT_EQ(text, value.dump()) << "one line, keys in byte order";
    return value;
  };
  auto found = answer(2);
  ASSERT_EQ(found["found"].size(), 1u) << found.dump();
  EXPECT_EQ(found["found"][0]["type"], "type:crates/util/src/lib.rs#Mem");
  EXPECT_EQ(found["found"][0]["module"], "util");
  auto there = answer(3);
  EXPECT_EQ(there["thereAtTheOtherEnd"], "after") << there.dump();
  EXPECT_EQ(there["foundThere"][0]["name"], "Extra");
  auto mem = answer(4);
  EXPECT_EQ(mem["change"], "same") << mem.dump();
  // Mem has two users, `show` in app and Extra in util. Extra shares Mem's module, so this list
  // names app alone while "usedBy" holds both.
  EXPECT_EQ(mem["usedByOtherModules"], json({"app"}));
  ASSERT_EQ(mem["usedBy"].size(), 2u);
  EXPECT_EQ(mem["usedBy"][0]["at"]["path"], "crates/app/src/main.rs");  // other modules' users first
  EXPECT_EQ(mem["usedBy"][1]["by"]["name"], "Extra");
  EXPECT_EQ(lines[5]["result"], json::parse(R"({"content":[{"text":"give the type's name or id","type":"text"}],)"
                                            R"("isError":true})"));
}

}  // namespace
#endif
