// The bridge program: its command line as a child process, the pump with
// `cat` as the agent, and the whole road: a test editor speaking ACP to
// corvane-acp, a script agent behind it, and the desktop program in serve
// mode recording the turn, or the spool while the program is away.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cv/core/relay/files.h"
#include "cv/core/relay/link.h"
#include "cv/core/relay/observer.h"
#include "cv/platform/process.h"
#include "pump.h"
#include "serve/serve_calls.h"
#include "serve/serve_program.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

namespace cv::bridge {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using desktop::TempDir;

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The outcome of one finished bridge process. A normal exit gives its code, a death by signal the
// negated signal number, so signal 9 would show as -9. That keeps a killed bridge apart from a
// bridge that reports a killed agent as 137.
struct Ran {
  int code = -1;
  std::string err;
  std::string out;
};

Ran run_bridge(const std::vector<std::string>& args, const fs::path& data) {
  platform::SpawnOptions o;
  o.argv = {CV_BRIDGE_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // The bridge gets the test's own folder as its data folder, so each test sees only the files it
  // caused.
  o.env = {{"CORVANE_DATA_DIR", data.string()}};
  auto r = platform::run(o);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return {};
  return {r->status.code ? *r->status.code : -r->status.signal, r->err, r->out};
}

TEST(BridgeCommandLine, FormsAndExitCodes) {
  TempDir t;
  const std::string usage =
      "usage: corvane-acp [claude | codex | gemini | <added agent>] | corvane-acp -- <command> [args\u2026]\n";
  // The size is counted in bytes, and the ellipsis takes three of them in UTF-8.
  EXPECT_EQ(usage.size(), 98u);
  const std::string unknown = "; use claude, codex, gemini, an agent added in the app, or -- <command>\n";
  // "Claude" shows that names are matched by case. A lone "--" has no command after it, so it is
  // looked up as a name and is unknown. The killed shell gives 128 + 9 = 137.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {{"--help"}, 0, usage},
      {{"-h", "x", "y"}, 0, usage},
      {{"Claude"}, 2, "corvane-acp: unknown agent Claude" + unknown},
      {{"--"}, 2, "corvane-acp: unknown agent --" + unknown},
      {{"--", "/nonexistent"}, 1, "corvane-acp: cannot start the agent: *"},
      {{"--", "sh", "-c", "exit 3"}, 3, ""},
      {{"--", "sh", "-c", "kill -9 $$"}, 137, ""},
  };
  // The editor's end closes at once; the bridge stays until its agent ends.
  auto late = run_bridge({"--", "sh", "-c", "sleep 0.3; echo late"}, *t / "data");
  // The end of the editor's input does not cut off the agent's later output, and the exit code is
  // still the agent's own.
  EXPECT_EQ(late.code, 0);
  EXPECT_EQ(late.out, "late\n");
  for (const auto& c : cases) {
    auto r = run_bridge(c.args, *t / "data");
    EXPECT_EQ(r.code, c.code) << c.args.front() << " " << r.err;
    // The starred case is the failed start, whose message ends in the system's own wording, so
    // only the part before the star is compared.
    if (!c.err.empty() && c.err.back() == '*') {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.args.front();
    }
  }
}

// A link that answers every session ask with one tool server.
struct FixedLink : core::relay::DesktopLink {
  std::optional<core::relay::SessionAddOns> ask_session(const core::relay::SessionAsk&) override {
    // The keys stand here as type, name, url, but nlohmann::json sorts object keys, so the
    // expected line has name, type, url.
    return core::relay::SessionAddOns{{json{{"type", "http"}, {"name", "corvane"}, {"url", "u"}}}, std::nullopt};
  }
  std::optional<core::relay::PromptAddOns> ask_prompt(const core::relay::PromptAsk&) override { return std::nullopt; }
};

// With cat as the agent, every line that reaches the agent comes straight back, so what the reader
// thread collects shows exactly what client_pump wrote. The relay and its link are real
// participants here: one well-formed session/new must come back changed, and the lines around it
// must not.
TEST(BridgePump, LinesPassByteForByteAndReplacementsCompact) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<core::relay::Observation> seen;
  // The pump calls the relay from two threads, the relay-client thread and the one in run, so the
  // vector is filled under a lock.
  std::mutex seen_lock;
  core::relay::Relay relay([&](core::relay::Observation o) {
    std::lock_guard g(seen_lock);
    seen.push_back(std::move(o));
  });
  relay.attach_link(std::make_shared<FixedLink>());
  // The outer object and params add two levels to the 129 arrays, 131 in all and over the limit of
  // 128. read_message therefore returns none, and the line passes untouched although it names
  // session/new.
  std::string deep = R"({"id":9,"method":"session/new","params":{"cwd":"/w","x":)" + std::string(129, '[') +
                     std::string(129, ']') + "}}\n";
  // At 5 MiB this line needs at least 640 fills of the reader's 8192-byte buffer, so it tests that
  // the pieces are joined without loss.
  std::string big = "{\"big\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}\n";
  // The lines cover odd spacing with "\r\n", text that is not JSON, an empty line, and a last line
  // without a newline, which must not gain one.
  const std::string sent = "{\"b\":1,  \"a\":2}\r\n"
                           "not json\n"
                           "\n" +
                           deep +
                           R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"mcpServers":[],"cwd":"/w"}})"
                           "\r\n" +
                           big + "{\"last\":true}";
  // Only the second session/new line differs from what was sent: its keys are sorted, the link's
  // server is in mcpServers, and its "\r\n" has become "\n" because client_pump writes its own
  // line end after a replacement.
  const std::string want = "{\"b\":1,  \"a\":2}\r\n"
                           "not json\n"
                           "\n" +
                           deep +
                           R"({"id":1,"jsonrpc":"2.0","method":"session/new","params":{"cwd":"/w","mcpServers":)"
                           R"([{"name":"corvane","type":"http","url":"u"}]}})"
                           "\n" +
                           big + "{\"last\":true}";
  // Writing and reading need threads of their own. A pipe holds far less than the 5 MiB line, so
  // one thread doing both in turn would block for good.
  std::thread editor([&] {
    std::size_t done = 0;
    while (done < sent.size()) {
      // The 65536-byte pieces ignore line ends, so lines reach the pump split at arbitrary places.
      ssize_t n = ::write(in[1], sent.data() + done, std::min<std::size_t>(65536, sent.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  // This returns once the editor thread has closed in[1]: client_pump then closes cat's input, cat
  // ends, and its output pipe ends too. The caller still owns out[1] and must close it before
  // joining the reader, whose loop waits for the end of the pipe.
  auto code = run(cv::agent::AgentCommand{"cat", {}, {}, ""}, relay, in[0], out[1]);
  ::close(out[1]);
  editor.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // The size is compared first, and the contents through a plain bool, so a failure prints 400
  // bytes instead of megabytes.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << got.substr(0, 400);
  // cat answered the session request with itself: no sessionId, no session.
  EXPECT_TRUE(seen.empty());
}

// A link whose session ask waits until the test lets it answer.
struct HeldLink : core::relay::DesktopLink {
  std::promise<void> release;
  // It must be declared after release, since members are initialized in that order and this one
  // takes its future from it.
  std::shared_future<void> released = release.get_future().share();
  std::optional<core::relay::SessionAddOns> ask_session(const core::relay::SessionAsk&) override {
    // This blocks the relay-client thread, as the ask is made from within from_client.
    released.wait();
    return core::relay::SessionAddOns{};
  }
  std::optional<core::relay::PromptAddOns> ask_prompt(const core::relay::PromptAsk&) override { return std::nullopt; }
};

// The shell reads one line, prints two, and then echoes the rest through cat. "hello" is not JSON,
// so it passes without an ask and sets off tick and tock, while the session/new behind it holds
// client_pump inside ask_session. If both directions shared a thread, the two words could not
// arrive before the release.
TEST(BridgePump, TheAgentsLinesFlowWhileAnAskWaits) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  core::relay::Relay relay([](core::relay::Observation) {});
  auto link = std::make_shared<HeldLink>();
  relay.attach_link(link);
  // The outer optional tells whether run returned at all, the inner result whether the agent was
  // started and waited for.
  std::optional<Result<int, std::string>> code;
  std::thread pump([&] {
    code = run(cv::agent::AgentCommand{"sh", {"-c", "read first; echo tick; echo tock; cat"}, {}, ""}, relay, in[0],
               out[1]);
    ::close(out[1]);
  });
  const std::string hello = "hello\n";
  const std::string ask = R"({"id":1,"method":"session/new","params":{"cwd":"/w"}})" "\n";
  // Both lines are short enough to fit in the pipe, so the test's thread can write them without a
  // reader being ready.
  ASSERT_EQ(::write(in[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  ASSERT_EQ(::write(in[1], ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  std::string pending;
  EXPECT_EQ(desktop::serve::read_line(out[0], pending, std::chrono::seconds(10)), "tick");
  EXPECT_EQ(desktop::serve::read_line(out[0], pending, std::chrono::seconds(10)), "tock");
  // Released only after both words were read, which proves they did not depend on the answer.
  link->release.set_value();
  // An empty answer still leads to a rewritten message: the ask had no mcpServers, and it comes
  // back with an empty list.
  EXPECT_EQ(desktop::serve::read_line(out[0], pending, std::chrono::seconds(10)),
            R"({"id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
  ::close(in[1]);
  // Closing the input ends the chain: client_pump sees the end and closes the agent's input, cat
  // ends, and run returns.
  pump.join();
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_TRUE(code && *code);
  EXPECT_EQ(**code, 0);
}

// An ACP agent that logs every line it gets and says "pong" to a prompt;
// "never answer" ends it without an answer, "keep talking" streams words
// without end.
constexpr const char* agent_script = R"py(import json, os, sys
log = open(os.environ["AGENT_LOG"], "a")
for line in sys.stdin:
    log.write(line if line.endswith("\n") else line + "\n")
    log.flush()
    m = json.loads(line)
    method, mid = m.get("method"), m.get("id")
    def send(o):
        sys.stdout.write(json.dumps(o) + "\n")
        sys.stdout.flush()
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": 1,
              "agentCapabilities": {"mcpCapabilities": {"http": True}},
              "agentInfo": {"name": "script-agent", "version": "7"}}})
    elif method == "session/new":
        send({"jsonrpc": "2.0", "id": mid, "result": {"sessionId": "s-1"}})
    elif method == "session/prompt":
        text = m["params"]["prompt"][-1]["text"]
        if text == "never answer":
            sys.exit(0)
        if text == "keep talking":
            import time
            for i in range(600):
                send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s-1",
                      "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "word "}}}})
                time.sleep(0.05)
            sys.exit(0)
        with open(os.path.join(m["params"].get("cwdHint", os.getcwd()), "pong.txt"), "w") as f:
            f.write("pong\n")
        send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s-1",
              "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "pong"}}}})
        send({"jsonrpc": "2.0", "id": mid, "result": {"stopReason": "end_turn"}})
)py";

// The editor's side of one bridge run.
class Editor {
 public:
  // The script is written beside the checkout, not inside it, so it does not show up there as an
  // untracked file.
  Editor(const fs::path& repo, const fs::path& data, const fs::path& log) {
    std::ofstream(repo.parent_path() / "agent.py") << agent_script;
    platform::SpawnOptions o;
    o.argv = {CV_BRIDGE_PATH, "--", "python3", (repo.parent_path() / "agent.py").string()};
    // The bridge takes its working directory as the agent's, so the script's pong.txt lands in the
    // checkout.
    o.cwd = repo.string();
    o.env = {{"CORVANE_DATA_DIR", data.string()}, {"AGENT_LOG", log.string()}};
    o.in = platform::Stdio::Pipe;
    auto c = platform::spawn(o);
    // gtest's ASSERT macros cannot be used in a constructor, so a failed start throws, which gtest
    // reports as a failed test.
    if (!c) throw std::runtime_error(c.error());
    child = std::move(*c);
  }
  // A failed ASSERT leaves only this method; the caller goes on and usually fails at its next
  // line().
  void send(const json& m) {
    std::string line = m.dump() + "\n";
    ASSERT_EQ(::write(child.stdin_fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::string line() { return desktop::serve::read_line(child.stdout_fd(), pending, std::chrono::seconds(30)).value_or("<none>"); }
  platform::Child child;
  std::string pending;
};

// A missing file gives an empty list, while a line that is not JSON throws and fails the test.
std::vector<json> lines_of(const fs::path& p) {
  std::vector<json> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
  return out;
}

// The extra braces around the text block make prompt a list of one object; with one pair fewer it
// would be a plain object, and the script's [-1] would fail.
void prompt(Editor& e, int id, const std::string& text) {
  e.send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "session/prompt"},
          {"params", {{"sessionId", "s-1"}, {"prompt", {{{"type", "text"}, {"text", text}}}}}}});
}

// The editor's conversation: initialize, session/new, one prompt. Every line
// the editor gets is the agent's line unchanged (compared by value with the
// script's own dump).
void converse(Editor& e, const fs::path& repo, bool end = true) {
  // Each request waits for its reply before the next is sent, so the ids 0, 1 and 2 are used up in
  // order and a caller that goes on must start at 3.
  e.send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
          {"params", {{"protocolVersion", 1}, {"clientInfo", {{"name", "ed"}, {"title", "Test Editor"}}}}}});
  // Python's json.dumps puts a space after each colon and comma, which the bridge's own dump does
  // not, so a line written anew would fail this comparison.
  EXPECT_EQ(e.line(), R"({"jsonrpc": "2.0", "id": 0, "result": {"protocolVersion": 1, "agentCapabilities": )"
                      R"({"mcpCapabilities": {"http": true}}, "agentInfo": {"name": "script-agent", "version": "7"}}})");
  e.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session/new"}, {"params", {{"cwd", repo.string()}, {"mcpServers", json::array()}}}});
  EXPECT_EQ(e.line(), R"({"jsonrpc": "2.0", "id": 1, "result": {"sessionId": "s-1"}})");
  prompt(e, 2, "say pong");
  // One prompt brings two lines, first the streamed text and then the result that closes the turn.
  EXPECT_EQ(e.line(), R"({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s-1", "update": )"
                      R"({"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "pong"}}}})");
  EXPECT_EQ(e.line(), R"({"jsonrpc": "2.0", "id": 2, "result": {"stopReason": "end_turn"}})");
  if (!end) return;
  // The script's loop over its input ends here, so it exits with 0 and the bridge passes that code
  // on.
  e.child.close_stdin();
  auto status = e.child.wait();
  EXPECT_EQ(status.code, 0);
}

// The stream of `branch` and its events, once it holds a TurnEnd.
std::pair<std::string, json> recorded_turn(desktop::serve::Calls& calls, const std::string& branch) {
  // The record may lag behind the conversation, so this asks up to 150 times with 100 ms between,
  // about 15 seconds plus the calls. If no turn shows up, the stream name is empty, and callers
  // must check that first.
  for (int i = 0; i < 150; ++i) {
    json streams = calls.call("list_streams")["ok"];
    for (const auto& s : streams) {
      // A stream without a branch yields null here, which matches no name.
      if (s.value("branch", json()) != branch) continue;
      json events = calls.call("stream_events", {{"stream", s["id"]}})["ok"];
      if (events.dump().find("turn_end") != std::string::npos) return {s["id"].get<std::string>(), events};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {"", json()};
}

// Checks the same turn twice: through the program's calls and through the commits under the
// stream's ref in the repository.
void expect_recorded(desktop::serve::Calls& calls, const fs::path& repo) {
  auto [stream, events] = recorded_turn(calls, "feature");
  ASSERT_FALSE(stream.empty()) << "no turn on feature";
  const std::string text = events.dump();
  EXPECT_NE(text.find("Test Editor"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("say pong"), std::string::npos);
  // git log lists the newest commit first, so the starts_with check below is about the latest
  // subject, while the two searches accept a match in any commit.
  std::string log = desktop::testing_git::git(repo, {"log", "--format=%s", "refs/corvane/streams/" + stream});
  EXPECT_NE(log.find(" end"), std::string::npos) << log;
  EXPECT_NE(log.find(" start"), std::string::npos) << log;
  EXPECT_TRUE(log.starts_with("turn ")) << log;
}

// The branch name is what recorded_turn later searches for, so the two must agree.
fs::path feature_repo(const fs::path& dir) {
  auto repo = desktop::testing_git::make_repo(dir / "work");
  desktop::testing_git::git(repo, {"switch", "-q", "-c", "feature"});
  return repo;
}

// done runs many times and must cope with that. It runs once more after the limit, so a condition
// that came true during the last sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A desktop program on its own data folder, ready for bridges, and a
// checkout on branch "feature".
struct Road {
  // The order of the members matters: the paths come from t, and program starts on data.
  // Destruction runs in reverse, so the program goes before the folder it works in.
  TempDir t;
  fs::path data = *t / "data", log = *t / "agent.log";
  fs::path repo = feature_repo(*t);
  desktop::serve::ProgramPage program{data};
  bool ready() {
    // ok() is tested first, so a program that did not start costs no ten-second wait for
    // relay.json.
    return program.ok() && wait_for([&] { return fs::exists(data / "relay.json"); }, std::chrono::seconds(10));
  }
};

TEST(BridgeRoad, EditorBridgeAgentAndTheDesktopProgram) {
  Road r;
  ASSERT_TRUE(r.ready());
  const fs::path &data = r.data, &log = r.log, &repo = r.repo;
  auto& program = r.program;
  {
    // The inner block ends the editor before its log is read, and converse has already waited for
    // the bridge to exit, so the log is complete.
    Editor e(repo, data, log);
    converse(e, repo);
  }
  // The agent got the tool server and the instructions before the prompt.
  auto got = lines_of(log);
  // One line each for initialize, session/new and the prompt, hence the indexes 1 and 2 below.
  ASSERT_EQ(got.size(), 3u);
  auto servers = got[1]["params"]["mcpServers"];
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["name"], "corvane");
  EXPECT_TRUE(servers[0]["url"].get<std::string>().ends_with("/mcp"));
  auto prompt = got[2]["params"]["prompt"];
  // The added instructions come first and the user's text stays last, which is the block the
  // script answers.
  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_TRUE(prompt[0]["text"].get<std::string>().starts_with("You are working in Test Editor. Corvane records"));
  EXPECT_EQ(prompt[1]["text"], "say pong");
  expect_recorded(*program.calls, repo);
  // No spool file means that the reports reached the running program directly.
  EXPECT_FALSE(fs::exists(data / "relay-spool.jsonl"));
}

// A turn the bridge could not finish ends with the side that went away:
// the agent that exited without answering, or the editor that was closed
// while its agent still talked.
TEST(BridgeRoad, AnUnfinishedTurnNamesWhoLeft) {
  struct Case {
    const char* prompt;
    bool editor_leaves;
    const char* error;
  };
  // In the first case the editor's pipes stay open, so editor_left is still false when the agent
  // exits. In the second the agent would talk for at least 30 seconds (600 words, 50 ms apart)
  // unless the closed pipes stopped it.
  for (const Case& c : {Case{"never answer", false, "the agent ended before answering"},
                        Case{"keep talking", true, "the editor went away before the agent answered"}}) {
    SCOPED_TRACE(c.prompt);
    Road r;
    ASSERT_TRUE(r.ready());
    auto& program = r.program;
    Editor e(r.repo, r.data, r.log);
    converse(e, r.repo, false);
    prompt(e, 3, c.prompt);
    if (c.editor_leaves) {
      // Waiting for one word makes sure that the turn is under way before the editor leaves.
      EXPECT_NE(e.line().find("word"), std::string::npos);
      // As a killed editor: both of its pipes close.
      e.child.close_stdin();
      ::close(e.child.take_stdout());
    }
    // The bridge's next write to the closed pipe fails, run closes the agent's output, and the
    // script fails on its own next write, so the bridge ends long before the script would have
    // finished.
    EXPECT_TRUE(e.child.wait_for(std::chrono::seconds(30)));
    std::string ends;
    ASSERT_TRUE(wait_for([&] {
      // The predicate runs again on each poll, so events from the round before must be dropped or
      // they would be counted twice.
      ends.clear();
      const json streams = program.calls->call("list_streams")["ok"];
      for (const auto& s : streams) {
        if (s.value("branch", json()) != "feature") continue;
        const json events = program.calls->call("stream_events", {{"stream", s["id"]}})["ok"];
        for (const auto& ev : events)
          if (ev.value("kind", "") == "turn_end") ends += ev.dump() + "\n";
      }
      // Two ends are expected: the finished "say pong" turn from converse and the unfinished one
      // after it. Each adds one newline, so counting newlines counts turns.
      return std::count(ends.begin(), ends.end(), '\n') == 2;
    }, std::chrono::seconds(15))) << ends;
    EXPECT_NE(ends.find(c.error), std::string::npos) << ends;
  }
}

// No desktop program runs for the first half, so the whole conversation goes to the spool. The
// program is then started on the same data folder and must turn that spool into the same record as
// a live run.
TEST(BridgeRoad, TheSpoolWhileTheProgramIsAway) {
  TempDir t;
  fs::path data = *t / "data", log = *t / "agent.log";
  fs::path repo = feature_repo(*t);
  {
    Editor e(repo, data, log);
    converse(e, repo);
  }
  // Unchanged prompt: no link answered, so no instructions were added.
  auto got = lines_of(log);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["params"]["prompt"].size(), 1u);
  std::vector<std::string> kinds;
  for (const auto& l : lines_of(data / "relay-spool.jsonl")) kinds.push_back(l["kind"]);
  // The script sends a single update per answered prompt, so each kind appears once, in the order
  // of the conversation.
  EXPECT_EQ(kinds, (std::vector<std::string>{"hello", "session", "prompt", "update", "end"}));
  // Compact lines, fields in their order.
  EXPECT_TRUE(slurp(data / "relay-spool.jsonl").starts_with(R"({"kind":"hello","relay":")"));

  desktop::serve::ProgramPage program(data);
  ASSERT_TRUE(program.ok());
  // Both names must be gone before the record is checked; waiting for the first alone could end
  // the wait too early.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(data / "relay-spool.jsonl") && !fs::exists(data / "relay-spool.jsonl.reading"); },
                       std::chrono::seconds(15)));
  expect_recorded(*program.calls, repo);
}

TEST(BridgeLinkTrust, ForeignHostsAndListenersGetNoRequest) {
  TempDir t;
  // The origin is the address without its path, and "/relay" is accepted with or without a slash
  // at the end.
  EXPECT_EQ(core::relay::loopback_origin("http://127.0.0.1:8080/relay/"), "http://127.0.0.1:8080");
  EXPECT_EQ(core::relay::loopback_origin("http://[::1]:8080/relay"), "http://[::1]:8080");
  for (const char* url : {"http://example.com:80/relay", "https://127.0.0.1:80/relay", "http://127.0.0.1:80/mcp",
                          "http://127.0.0.1.example.com:80/relay", "http://127.0.0.1:80/relay/x"})
    EXPECT_EQ(core::relay::loopback_origin(url), std::nullopt) << url;

  // A listener of another user: the bridge asks nothing and spools.
  platform::SpawnOptions o;
  // Changing the user needs the privilege to do so; without it no port is printed and the ASSERT
  // on port_line fails. The script binds port 0, so the system picks a free one, and it sleeps for
  // 60 seconds to keep listening while the checks run.
  o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
            "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen()\n"
            "print(s.getsockname()[1], flush=True)\ntime.sleep(60)\n"};
  auto nobody = platform::spawn(o);
  ASSERT_TRUE(nobody) << nobody.error();
  std::string pending;
  auto port_line = desktop::serve::read_line(nobody->stdout_fd(), pending, std::chrono::seconds(10));
  ASSERT_TRUE(port_line);
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_line));
  EXPECT_FALSE(core::relay::own_listener(port));
  // The config names the other user's port, so it is well formed, and the listener's owner is the
  // reason for the refusal.
  ASSERT_TRUE(core::relay::write_relay_config({"http://127.0.0.1:" + *port_line + "/relay", "tok"}, *t));
  auto link = core::relay::BridgeLink::open(*t);
  EXPECT_EQ(link->ask_session({"r", "/w", std::nullopt, std::nullopt, false}), std::nullopt);
  auto reporter = core::relay::Reporter::open(*t);
  // With no listener of its own to deliver to, the reporter must mark itself failed and write the
  // spool instead.
  reporter.deliver(core::relay::Hello{"r", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(reporter.failed());
  EXPECT_TRUE(fs::exists(*t / "relay-spool.jsonl"));

  // Of an answer only this origin's tool server and the data folder's plugin stay.
  core::relay::SessionAddOns answer{
      {json{{"type", "http"}, {"url", "http://127.0.0.1:9/mcp"}}, json{{"type", "http"}, {"url", "http://evil/mcp"}},
       json{{"type", "stdio"}, {"command", "sh"}}},
      json{{"claudeCode", {{"options", {{"plugins", {{{"type", "local"}, {"path", (*t / "agent-plugin").string()}},
                                                     {{"type", "local"}, {"path", "/tmp/elsewhere"}}}}}}}}}};
  auto kept = core::relay::keep_own(answer, "http://127.0.0.1:9", *t);
  // Of the three servers only the first has the given origin; the second has another host, and the
  // third is a command without an address.
  ASSERT_EQ(kept.mcp_servers.size(), 1u);
  EXPECT_EQ(kept.mcp_servers[0]["url"], "http://127.0.0.1:9/mcp");
  // The plugin inside the data folder stays, and the one under /tmp/elsewhere is dropped.
  EXPECT_EQ((*kept.meta)["claudeCode"]["options"]["plugins"].size(), 1u);
}

}  // namespace
}  // namespace cv::bridge
