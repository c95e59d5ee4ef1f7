// The client against real agent processes: the test agent program, and a
// stand-in workbench that is killed with SIGKILL.
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cv/agent/client.h"
#include "cv/platform/process.h"
#include "fixture.h"

namespace {

using namespace cv::agent;
using namespace std::chrono_literals;
using acp_test::RecordingHandler;
using acp_test::TempDir;
using Clock = std::chrono::steady_clock;

// Tells whether a process has ended, counting one that is dead but not yet reaped, since its
// parent may be slow to collect it.
bool is_gone(pid_t pid) {
  // A process reaped between the open and the read fails the read (ESRCH):
  // it is gone too.
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;
  std::string s(buf, static_cast<std::size_t>(n));
  // The program name stands in parentheses and may itself contain ") ", so the last match is the
  // one before the state letter. In "12 (a) b) S 1" that gives S.
  auto close = s.rfind(") ");
  // Z is a zombie and X is dead. Text without the marker counts as still running, so a surprise
  // fails the test and does not pass it.
  return close != std::string::npos && (s[close + 2] == 'Z' || s[close + 2] == 'X');
}

// Checks the process before the clock, so one that is already gone passes even with a limit of
// zero.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!is_gone(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Polls for up to about three seconds, 300 tries 10 ms apart, because the processes write their
// pids at their own pace. The file is read afresh on each try. The result may hold fewer pids than
// asked for, so callers check the size or index with at.
std::vector<pid_t> read_pids(const std::string& file, std::size_t at_least) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 300 && pids.size() < at_least; ++i) {
    pids.clear();
    std::ifstream in(file);
    for (pid_t p; in >> p;) pids.push_back(p);
    if (pids.size() < at_least) std::this_thread::sleep_for(10ms);
  }
  return pids;
}

// Gives each test its own folder, pid file and handler. The folder is declared first because the
// pid file path is built from it, and members are initialised in that order.
class AgentProcess : public ::testing::Test {
 protected:
  TempDir dir;
  std::string pidfile = (dir.path / "pids").string();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();

  // Puts the pid file flags before the test's own, and keeps the agent's record and working
  // directory inside the temporary folder.
  AgentCommand command(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"--pidfile", pidfile});
    return AgentCommand{ACP_TEST_AGENT, std::move(flags), {{"ACP_TEST_RECORD", (dir.path / "record").string()}},
                        dir.str()};
  }
  // Returns null after noting the failure, so each test must assert on the result before using it.
  std::shared_ptr<AgentClient> start(std::vector<std::string> flags = {}) {
    auto c = AgentClient::start(command(std::move(flags)), handler);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }
  // Assumes the session opens; there is no check before the result is used.
  std::string session(AgentClient& c) { return c.new_bare_session(dir.str())->session_id; }
};

TEST_F(AgentProcess, HandshakeLineIsExact) {
  auto c = start();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->agent_name(), "test-agent");
  EXPECT_EQ(c->agent_version(), "1.2.3");
  EXPECT_TRUE(c->capabilities().load_session);
  std::ifstream record(dir.path / "record");
  std::string first;
  std::getline(record, first);
  // The whole line is compared, so a change to the client's capabilities, name or version must be
  // made here too. The keys are in alphabetical order, as nlohmann's default object type writes
  // them.
  EXPECT_EQ(first,
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"subagents":{},"terminal":false},"clientInfo":{"name":"corvane","version":"0.1.0"},"protocolVersion":1}})");
  // The agent writes its own pid first; a grandchild, where there is one, comes second.
  EXPECT_EQ(c->pid(), static_cast<std::uint32_t>(read_pids(pidfile, 1).at(0)));
}

TEST_F(AgentProcess, UnknownRequestsAreRefusedAndJunkIsSkipped) {
  auto c = start();
  ASSERT_TRUE(c);
  std::string s = session(*c);
  // This prompt has the agent send a terminal/create request and pass the client's answer back as
  // a message, which makes the refusal visible to the handler.
  ASSERT_TRUE(c->prompt_text(s, "unknown"));
  ASSERT_TRUE(c->prompt_text(s, "junk"));
  ASSERT_EQ(handler->wait_updates(1), 1u);
  const auto& chunk = std::get<SessionUpdate::AgentMessageChunk>(handler->updates.at(0).second.value);
  // The code -32601 is JSON-RPC's method not found, and the id is the agent's own q1.
  EXPECT_EQ(chunk.text,
            R"({"error":{"code":-32601,"message":"Corvane does not implement terminal/create"},"id":"q1","jsonrpc":"2.0"})");
  // An ordinary prompt still works afterwards, so neither the refusal nor the junk closed the
  // connection.
  auto out = c->prompt_text(s, "echo hi");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stop_reason.kind, StopReason::Kind::EndTurn);
  ASSERT_TRUE(out->usage);
  EXPECT_EQ(out->usage->total_tokens, 3u);
}

TEST_F(AgentProcess, ExitTextsCarryTheKeptTail) {
  auto none = AgentClient::start(command({"--exit-at-init"}), handler);
  ASSERT_FALSE(none);
  // With no error output the text stops after the heading's line break.
  EXPECT_EQ(none.error().text(), "the agent exited; last output:\n");
  auto two = AgentClient::start(command({"--init-stderr", "2", "--exit-at-init"}), handler);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), "the agent exited; last output:\nstart 1\nstart 2");

  // Bytes that are not UTF-8 are replaced; the lines after them are kept.
  auto bad = AgentClient::start(command({"--bad-stderr", "--exit-at-init"}), handler);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "the agent exited; last output:\nok 1\n\xEF\xBF\xBD\xEF\xBF\xBD bad\nok 2");

  auto c = start();
  ASSERT_TRUE(c);
  std::string s = session(*c);
  auto r = c->prompt_text(s, "exit 250");
  ASSERT_FALSE(r);
  std::string expected = "the agent exited; last output:\n";
  // The agent writes 250 lines and the last 200 are kept, so the text runs from err 51 to err 250,
  // with no line break after the last.
  for (int i = 51; i <= 250; ++i) expected += "err " + std::to_string(i) + (i < 250 ? "\n" : "");
  EXPECT_EQ(r.error().text(), expected);
  // A notification after the end is closed, not the agent's last output.
  EXPECT_EQ(c->cancel(s).error().text(), "connection to the agent is closed");
}

TEST_F(AgentProcess, ProgramThatDoesNotExist) {
  auto r = AgentClient::start(AgentCommand{"/nonexistent/agent", {}, {}, dir.str()}, handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot start the agent: No such file or directory");
}

TEST_F(AgentProcess, ProtocolVersionsOtherThanOneAreRefused) {
  auto two = AgentClient::start(command({"--protocol", "2"}), handler);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text(), "agent protocol error: agent speaks ACP version 2, Corvane speaks 1");
  // The inner quotes make the version a JSON string. It is not converted to the number 1 but
  // reported as version 0.
  auto text = AgentClient::start(command({"--protocol", "\"1\""}), handler);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "agent protocol error: agent speaks ACP version 0, Corvane speaks 1");
  // The refused agent was shut down before the error came back.
  for (pid_t p : read_pids(pidfile, 2)) EXPECT_TRUE(gone_within(p, 500ms)) << p;
}

TEST_F(AgentProcess, StartTimeLimitEndsASilentAgent) {
  auto t0 = Clock::now();
  // The agent neither answers the handshake nor stops when its input ends, so the client has to go
  // through both the time limit and the kill.
  auto r = AgentClient::start_with_timeout(command({"--init-stderr", "1", "--hang-at-init", "--keep-on-eof"}),
                                           handler, 1s);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the agent exited; last output:\nstart 1");
  // One second of waiting, then 1.5 s for the agent to end before it is killed.
  EXPECT_GE(took, 2400ms);
  EXPECT_LT(took, 4500ms);
  EXPECT_TRUE(gone_within(read_pids(pidfile, 1).at(0), 200ms));
}

TEST_F(AgentProcess, ReleaseLeavesNoAgentOrGrandchild) {
  auto c = start();
  ASSERT_TRUE(c);
  // The sleep prompt has the agent start a grandchild, whose pid is the second in the file.
  ASSERT_TRUE(c->prompt_text(session(*c), "sleep"));
  auto pids = read_pids(pidfile, 2);
  ASSERT_EQ(pids.size(), 2u);
  // Without proof that the grandchild is alive now, finding it gone later would show nothing.
  EXPECT_FALSE(is_gone(pids[1]));
  auto t0 = Clock::now();
  // Drops the test's reference, and releasing the client is what shuts the agent down; there is no
  // explicit stop call.
  c.reset();
  EXPECT_LT(Clock::now() - t0, 1500ms);  // the agent ended by itself at the end of its input
  for (pid_t p : pids) EXPECT_TRUE(gone_within(p, 1s)) << p;
}

TEST_F(AgentProcess, KillDuringAPromptEndsTheGroup) {
  auto c = start();
  ASSERT_TRUE(c);
  std::string s = session(*c);
  // Starts the grandchild first, so the kill has a whole group to end and not just the agent.
  ASSERT_TRUE(c->prompt_text(s, "sleep"));
  auto waiting = std::async(std::launch::async, [&] { return c->prompt_text(s, "hang"); });
  // Gives the second prompt time to reach the agent, so that the kill lands while a call is
  // waiting.
  std::this_thread::sleep_for(50ms);
  auto t0 = Clock::now();
  c->kill();
  auto r = waiting.get();
  // The waiting prompt must fail promptly, well short of the 1.5 s grace an orderly shutdown
  // allows.
  EXPECT_LT(Clock::now() - t0, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AgentError::Kind::Exited);
  for (pid_t p : read_pids(pidfile, 2)) EXPECT_TRUE(gone_within(p, 1s)) << p;
}

TEST_F(AgentProcess, OpenErrorOutputIsAwaitedTwoSeconds) {
  auto c = start();
  ASSERT_TRUE(c);
  std::string s = session(*c);
  auto t0 = Clock::now();
  // The agent closes its standard output but keeps its error output open, so the client waits a
  // limited time for the rest of the tail before it reports the exit.
  auto r = c->prompt_text(s, "close-stdout");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the agent exited; last output:\nstill here");
  // The wait is two seconds; the lower bound allows 100 ms of slack, and the upper one shows that
  // the client does not wait for the error output to close.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(AgentProcess, ALineThatIsNotUtf8ClosesTheConnection) {
  auto c = start();
  ASSERT_TRUE(c);
  // Bad bytes on standard output end the connection, whereas on error output they are merely
  // replaced.
  auto r = c->prompt_text(session(*c), "badline");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AgentError::Kind::Exited);
}

// SIGKILL gives the holder no chance to run any cleanup, so the agent and its grandchild must end
// without its help.
TEST(Workbench, KilledWorkbenchLeavesNoAgentBehind) {
  TempDir dir;
  std::string pidfile = (dir.path / "pids").string();
  cv::platform::SpawnOptions o;
  // The holder takes the agent program and the pid file as its two arguments, in this order.
  o.argv = {ACP_TEST_HOLDER, ACP_TEST_AGENT, pidfile};
  o.out = cv::platform::Stdio::Pipe;
  o.err = cv::platform::Stdio::Inherit;
  auto holder = cv::platform::spawn(o);
  ASSERT_TRUE(holder) << holder.error();
  cv::agent::FdReader out(holder->take_stdout());
  cv::agent::LineReader lines(out);
  std::string line;
  ASSERT_EQ(lines.read_line(line), cv::agent::LineStatus::Line);
  // The holder prints ready after its sleep prompt has been answered. If the client cannot start,
  // the line begins with failed and the test stops here.
  ASSERT_EQ(line, "ready");
  auto pids = read_pids(pidfile, 2);
  ASSERT_EQ(pids.size(), 2u);
  ::kill(holder->pid(), SIGKILL);
  // Collects the killed holder, so the checks below begin once it has really ended.
  holder->wait();
  for (pid_t p : pids) EXPECT_TRUE(gone_within(p, 2s)) << p;
}

}  // namespace
