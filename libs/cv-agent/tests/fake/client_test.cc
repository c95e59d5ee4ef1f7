// The scripted agent behind the real AgentClient, in both of its forms: on a
// thread of this process over in-memory pipes (what CORVANE_AGENT=fake uses)
// and as a child process on its standard streams (the process road: launch,
// process group, kill, error output). Both play the same scenario list.
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

#include <unistd.h>

#include "cv/agent/fake/start.h"
#include "cv/platform/process.h"
#include "rig.h"

namespace cv::agent::fake {
namespace {

using testing::TempDir;

// A stand-in workbench: serves file requests under the session's folder,
// answers permissions with a set option and keeps every update as a line.
class Recorder final : public ClientHandler {
 public:
  // The line is built before the lock is taken, so the lock covers only the list. Updates arrive
  // while a test waits in wait_for on its own thread, hence the notification for each one.
  void on_update(const std::string& session_id, SessionUpdate update) override {
    std::string line = session_id + "|" + describe(update.value);
    std::lock_guard g(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  Result<std::string, std::string> read_text_file(const ReadTextFile& request) override {
    std::ifstream in(request.path, std::ios::binary);
    // The agent turns this error into its own short answer, as the read of missing.md shows; the
    // text here does not reach the updates.
    if (!in) return cv::err(std::string("cannot read ") + request.path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Result<void, std::string> write_text_file(const WriteTextFile& request) override {
    // An existing file is emptied first, so a shorter content leaves nothing of the old one
    // behind.
    std::ofstream out(request.path, std::ios::binary | std::ios::trunc);
    out << request.content;
    // Also catches a file that could not be opened, since writing to a stream in a failed state
    // leaves it failed.
    if (!out) return cv::err(std::string("cannot write ") + request.path);
    return cv::Ok{};
  }
  // An empty option means that the user picked nothing; the plan scenario then ends its turn as
  // cancelled.
  std::optional<std::string> request_permission(const PermissionRequest&) override {
    std::lock_guard g(lock_);
    return permission_;
  }

  void answer_permissions_with(std::optional<std::string> option) {
    std::lock_guard g(lock_);
    permission_ = std::move(option);
  }
  // Waits until `line` has been received; all lines so far when it has.
  bool wait_for(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is checked before the first wait too, so a line that came earlier is found at
    // once. A line already removed by take() is not found any more. The whole line must match,
    // session id included, and false means that the time ran out.
    std::unique_lock g(lock_);
    return changed_.wait_for(g, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Hands over the lines and leaves the list empty, so that the next comparison sees only what
  // came after this call.
  std::vector<std::string> take() {
    std::lock_guard g(lock_);
    return std::exchange(lines_, {});
  }

 private:
  // Turns an update into a short text that a test can compare: a tool call with id call-write and
  // status pending becomes "call call-write pending", and a missing status is written as a dash.
  // Option updates keep none of their content.
  static std::string describe(const decltype(SessionUpdate::value)& value) {
    return std::visit(
        [](const auto& u) -> std::string {
          using T = std::decay_t<decltype(u)>;
          if constexpr (std::is_same_v<T, SessionUpdate::AgentMessageChunk>) return "say " + u.text;
          else if constexpr (std::is_same_v<T, SessionUpdate::AgentThoughtChunk>) return "think " + u.text;
          else if constexpr (std::is_same_v<T, ToolCall>) return "call " + u.tool_call_id + " " + u.status.value_or("-");
          else if constexpr (std::is_same_v<T, ToolCallUpdate>) return "update " + u.tool_call_id + " " + u.status.value_or("-");
          else if constexpr (std::is_same_v<T, SessionUpdate::UsageUpdate>) return "usage " + std::to_string(u.used);
          else if constexpr (std::is_same_v<T, SessionUpdate::ConfigOptionUpdate>) return "options";
          else if constexpr (std::is_same_v<T, SessionUpdate::SubagentSpawned>) return "spawned " + u.subagent_session_id;
          else if constexpr (std::is_same_v<T, SessionUpdate::SubagentStateUpdate>) return "state " + u.subagent_session_id + " " + u.state;
          else if constexpr (std::is_same_v<T, SessionUpdate::Other>) return "other " + u.kind;
          else return "other";
        },
        value);
  }

  // Guards both lines_ and permission_, which the test's thread and the threads calling the
  // handler share.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Permissions are granted until a test says otherwise, so the ask scenario needs no preparation.
  std::optional<std::string> permission_ = "allow";
};

enum class Form { InProcess, ChildProcess };

// Starts an agent in the form given by the parameter and opens one session in a fresh folder. The
// tests then mostly go through turn(), which plays one prompt and returns the lines the Recorder
// collected for it.
class FakeClient : public ::testing::TestWithParam<Form> {
 protected:
  // Also called by hand from a test that needs a new client in each round. Everything but the
  // folder is therefore assigned anew here, the recorder included.
  void SetUp() override {
    recorder_ = std::make_shared<Recorder>();
    auto started = GetParam() == Form::InProcess
                       ? start_fake(recorder_)
                       : AgentClient::start(AgentCommand{CV_FAKE_AGENT_PROGRAM, {}, {}, dir_.path().string()}, recorder_);
    ASSERT_TRUE(started) << started.error().text();
    client_ = *started;
    auto opened = client_->new_bare_session(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error().text();
    session_ = opened->session_id;
  }

  // The updates of a finished turn, without its usage update.
  std::vector<std::string> turn(const std::string& text, StopReason::Kind stop = StopReason::Kind::EndTurn) {
    // Blocks until the turn is over, so a test that has to act during a turn must call this from
    // another thread.
    auto outcome = client_->prompt_text(session_, text);
    EXPECT_TRUE(outcome) << text << ": " << outcome.error().text();
    if (!outcome) return {};
    EXPECT_EQ(outcome->stop_reason.kind, stop) << text;
    // Takes everything recorded since the last take(), not just this turn's lines. Updates caused
    // outside a turn must be taken before it, or they appear in front of the result.
    std::vector<std::string> lines = recorder_->take();
    EXPECT_FALSE(lines.empty()) << text;
    // Only a usage line at the very end is dropped; one in the middle would stay and fail the
    // comparison.
    if (!lines.empty() && lines.back().find("|usage ") != std::string::npos) lines.pop_back();
    return lines;
  }
  // Puts the session id in front, as the Recorder does. Lines of a subagent carry that subagent's
  // id and are built without this.
  std::string S(std::string_view rest) { return session_ + "|" + std::string(rest); }

  // Members are destroyed in reverse order, so the fixture lets go of the client before the
  // recorder and the folder it works with.
  TempDir dir_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<AgentClient> client_;
  std::string session_;
};

TEST_P(FakeClient, HandshakeAndSessions) {
  EXPECT_EQ(client_->agent_name(), "fake-acp-agent");
  EXPECT_EQ(client_->agent_version(), "1.0.0");
  EXPECT_EQ(client_->protocol_version(), 1u);
  EXPECT_TRUE(client_->capabilities().steering);
  EXPECT_TRUE(client_->capabilities().fork);
  EXPECT_TRUE(client_->capabilities().resume);
  EXPECT_FALSE(client_->capabilities().load_session);
  EXPECT_TRUE(session_.starts_with("fake-session-")) << session_;
  if (GetParam() == Form::ChildProcess) {
    EXPECT_NE(client_->pid(), static_cast<std::uint32_t>(::getpid()));
    // The child puts its own process id into the session id. The separator after it keeps pid 12
    // from matching a session of pid 123.
    EXPECT_TRUE(session_.starts_with("fake-session-" + std::to_string(client_->pid()) + "-"));
  }
  auto fork = client_->fork_session(session_, dir_.path().string(), "msg-1");
  ASSERT_TRUE(fork) << fork.error().text();
  EXPECT_TRUE(fork->starts_with("fake-fork-")) << *fork;
  // A fork can be resumed by the id just returned, while an id the agent never gave out is refused
  // below.
  auto resumed = client_->resume_session(*fork, dir_.path().string(), {});
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(resumed->config_options.size(), 3u);
  auto missing = client_->resume_session("nobody", dir_.path().string(), {});
  EXPECT_FALSE(missing);
}

// All scenarios run in one session and build on each other: a file written by one is read by the
// next, and the number of turns goes into a later id. A turn added or moved here changes that
// number.
TEST_P(FakeClient, PlaysTheScenarioList) {
  EXPECT_EQ(turn("hello there"), (std::vector<std::string>{S("think Planning a greeting"), S("say Hel"), S("say lo!")}));

  // The prompt holds a backslash and an n, not a line break. The agent turns them into one, as the
  // read that follows shows.
  EXPECT_EQ(turn("write notes.md a\\nb"),
            (std::vector<std::string>{S("call call-write pending"), S("update call-write -"),
                                      S("update call-write completed"), S("say write completed")}));
  EXPECT_EQ(turn("read notes.md"), std::vector<std::string>{S("say read: a\nb")});
  EXPECT_EQ(turn("read missing.md"), std::vector<std::string>{S("say read: <error>")});

  EXPECT_EQ(turn("ask"), std::vector<std::string>{S("say permission: allow")});
  // Stays in force for the rest of this test.
  recorder_->answer_permissions_with(std::nullopt);
  EXPECT_EQ(turn("plan", StopReason::Kind::Cancelled),
            (std::vector<std::string>{S("call call-plan pending"), S("update call-plan completed"), S("say plan: cancelled")}));

  auto options = client_->set_config_option(session_, "fast", true);
  ASSERT_TRUE(options) << options.error().text();
  // The update comes from setting the option, outside any turn. Left in the list, it would be the
  // first line of the whoami turn.
  EXPECT_EQ(recorder_->take(), std::vector<std::string>{S("options")});
  EXPECT_EQ(turn("whoami"), std::vector<std::string>{S("say model=fake-fast effort=low fast=true")});
  // The option takes a boolean, so the word true as a string is refused.
  EXPECT_FALSE(client_->set_config_option(session_, "fast", std::string("true")));

  EXPECT_EQ(turn("shell logs/a.txt hi there"),
            (std::vector<std::string>{S("call call-shell pending"), S("update call-shell -"),
                                      S("update call-shell completed"), S("say shell wrote")}));
  std::ifstream written(dir_.path() / "logs/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hi there");

  // Turns are counted from 0: hello is 0, shell is 7, and this one is 8. Setting an option is no
  // turn and does not count.
  std::string sub = "sub-" + session_ + "-8";  // eight turns came before
  EXPECT_EQ(turn("message ended"), (std::vector<std::string>{S("spawned " + sub), S("call call-message pending"),
                                                             S("state " + sub + " completed")}));
  auto dropped = client_->prompt_text(session_, "dropped");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code(), -32603);
  // Clears whatever the failed prompt left, since turn() was not there to take it.
  recorder_->take();

  // The agent answers each numbered line with a summary of the same number, so 4 and 5 come back,
  // not 1 and 2.
  EXPECT_EQ(turn("Write one short line each\n[4] x\n[5] y"), std::vector<std::string>{S("say [4] fake summary 4\n[5] fake summary 5")});
  EXPECT_EQ(turn("nonsense"), std::vector<std::string>{S("say unknown command")});
}

TEST_P(FakeClient, SubagentsFinishAfterTheTurn) {
  // This is the first turn of a new session, so the subagent's number is 0.
  std::string sub = "sub-" + session_ + "-0";
  EXPECT_EQ(turn("agents 200 found.txt"),
            (std::vector<std::string>{S("spawned " + sub), sub + "|call " + sub + "-read in_progress", S("say the agents carry on")}));
  // The awaited line is the last of the four, so once it is there the list can be compared whole
  // and found.txt is already written.
  ASSERT_TRUE(recorder_->wait_for(S("say the agents are done")));
  EXPECT_EQ(recorder_->take(), (std::vector<std::string>{sub + "|update " + sub + "-read completed", sub + "|say found three gauges",
                                                         S("state " + sub + " completed"), S("say the agents are done")}));
  std::ifstream found(dir_.path() / "found.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(found), {}), "three gauges\n");
}

// A client that goes takes the agent's threads with it: its reader and, for
// the agent in this process, the subagent that would have finished later
// never reach the handler once the client is gone. Played many times, as
// the threads used to outlive what they call into only now and then.
TEST_P(FakeClient, NothingReachesTheHandlerOnceTheClientIsGone) {
  for (int round = 0; round < 20; ++round) {
    // The first round uses the client the fixture has started; later rounds need a new one, with a
    // new recorder.
    if (round > 0) SetUp();
    ASSERT_TRUE(client_->prompt_text(session_, "agents 150 found.txt"));
    // Shows that the test held the last reference. If something else still owned the client,
    // reset() would not destroy it and the checks below would prove nothing.
    std::weak_ptr<AgentClient> gone = client_;
    client_.reset();
    ASSERT_TRUE(gone.expired());
    // Lines that came while the client lived are allowed and thrown away; only what comes from
    // here on counts.
    recorder_->take();
    EXPECT_FALSE(recorder_->wait_for(S("say the agents are done"), std::chrono::milliseconds(300))) << round;
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{}) << round;
    // The one reference left is the fixture's own.
    EXPECT_EQ(recorder_.use_count(), 1) << "a thread still holds the handler, round " << round;
  }
}

TEST_P(FakeClient, SteeringAndCancellingReachARunningTurn) {
  std::thread waiting([&] { EXPECT_EQ(turn("wait"), (std::vector<std::string>{S("say waiting"), S("say steered: go left")})); });
  // The line proves that the turn is running. A steer sent earlier could find no turn and be
  // turned down.
  ASSERT_TRUE(recorder_->wait_for(S("say waiting")));
  auto steered = client_->steer(session_, {PromptBlock::text("go left")});
  waiting.join();
  ASSERT_TRUE(steered) << steered.error().text();
  EXPECT_TRUE(*steered);

  auto between = client_->steer(session_, {PromptBlock::text("late")});
  ASSERT_TRUE(between);
  // Steering without a turn is not an error: the call succeeds and answers false.
  EXPECT_FALSE(*between) << "no turn runs: the agent asks for a prompt";

  std::thread idling([&] { EXPECT_EQ(turn("idle", StopReason::Kind::Cancelled), std::vector<std::string>{S("say idling")}); });
  ASSERT_TRUE(recorder_->wait_for(S("say idling")));
  ASSERT_TRUE(client_->cancel(session_));
  idling.join();

  // Told to cancel the moment the prompt is out, the agent stops that turn
  // (a cancel written before the prompt finds no turn and is dropped).
  auto stopping = std::async(std::launch::async, [&] {
    return client_->prompt(session_, {PromptBlock::text("wait")}, [&] { EXPECT_TRUE(client_->cancel(session_)); });
  });
  // Without this a lost cancel would leave get() waiting for a turn that does not end. Killing the
  // agent after 20 s lets the prompt fail, and the test can report it.
  if (stopping.wait_for(std::chrono::seconds(20)) != std::future_status::ready) client_->kill();
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped) << "the cancel did not reach the turn: " << stopped.error().text();
  EXPECT_EQ(stopped->stop_reason.kind, StopReason::Kind::Cancelled);
}

// Commands that scenarios start get /dev/null and the agent's error output in
// the child-process form, so they can neither eat nor corrupt the protocol
// lines. In-process they would share the test runner's streams, so only the
// child form runs these.
class FakeClientProcess : public FakeClient {};

TEST_P(FakeClientProcess, ShellChildrenLeaveTheProtocolAlone) {
  EXPECT_EQ(turn("background echo not-json; cat; echo $? > cat.status"), std::vector<std::string>{S("say running in the background")});
  // The command runs on after its turn, so the file is polled for, 300 times 10 ms or about three
  // seconds at most.
  for (int i = 0; i < 300 && !std::filesystem::exists(dir_.path() / "cat.status"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream status(dir_.path() / "cat.status");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(status), {}), "0\n") << "cat read /dev/null to its end";
  std::thread idling([&] { turn("idle sh echo more-noise; cat", StopReason::Kind::Cancelled); });
  ASSERT_TRUE(recorder_->wait_for(S("say idling")));
  // Gives the command time to print its noise and start cat before the cancel ends the turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(client_->cancel(session_));
  idling.join();
  // An ordinary turn must still work: a stray line in the output or a request eaten by cat would
  // break it.
  EXPECT_EQ(turn("hello"), (std::vector<std::string>{S("think Planning a greeting"), S("say Hel"), S("say lo!")}));
}

// A hanging in-process agent sleeps until the program ends: no kill there.
TEST_P(FakeClientProcess, KillEndsAHangingAgentAndItsChildren) {
  // The shell writes its own process id and then becomes sleep through exec, which keeps the id.
  // So sh.pid names the sleeping process itself.
  EXPECT_EQ(turn("background echo $$ > sh.pid; exec sleep 30"), std::vector<std::string>{S("say running in the background")});
  pid_t sleeper = 0;
  for (int i = 0; i < 300 && sleeper == 0; ++i) {
    std::ifstream in(dir_.path() / "sh.pid");
    // The file may not exist yet or still be empty. A failed read sets the id back to 0, so the
    // loop tries again.
    if (!(in >> sleeper)) sleeper = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Also keeps 0 away from the kill call below, where it would mean the test's own process group.
  ASSERT_GT(sleeper, 0);
  std::thread hanging([&] {
    auto outcome = client_->prompt_text(session_, "hang");
    EXPECT_FALSE(outcome) << "a hanging turn ends only with the agent";
  });
  // Makes sure that the agent is in the middle of the hanging turn when it is killed.
  ASSERT_TRUE(recorder_->wait_for(S("say almost done")));
  client_->kill();
  hanging.join();
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    // Signal 0 is not delivered; the call only tells whether the process exists. It is repeated
    // because a killed process keeps its id until it has been reaped.
    gone = ::kill(sleeper, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the background command is in the agent's process group";
}

TEST_P(FakeClient, CrashClosesTheConnectionMidTurn) {
  auto outcome = client_->prompt_text(session_, "crash");
  ASSERT_FALSE(outcome);
  auto kind = outcome.error().kind();
  // Both kinds are accepted, as the test runs against a thread and against a child process; what
  // matters is that the prompt fails instead of waiting on.
  EXPECT_TRUE(kind == AgentError::Kind::Closed || kind == AgentError::Kind::Exited) << outcome.error().text();
}

// The program's own streams, without a client: a fatal error of the agent
// goes to its error output (where the client keeps its tail) and ends it.
TEST(FakeAgentProgram, AFatalErrorReachesTheErrorOutput) {
  platform::SpawnOptions options;
  options.argv = {CV_FAKE_AGENT_PROGRAM};
  options.in = platform::Stdio::Pipe;
  auto started = platform::spawn(options);
  ASSERT_TRUE(started) << started.error();
  platform::Child child = std::move(started).value();
  // The prompt is the first thing the program gets, with no handshake and no session opened before
  // it, and it still plays the turn.
  ASSERT_TRUE(platform::write_all(child.stdin_fd(), testing::prompt_request(1, "s", "wait").dump() + "\n"));
  FdReader out_source(child.take_stdout());
  LineReader out(out_source);
  std::string line;
  ASSERT_EQ(out.read_line(line), LineStatus::Line);
  EXPECT_EQ(line, testing::update_line("s", testing::chunk("waiting", "s", 0)));
  // The wait scenario is now blocked on input that will not come. The end of its input is the
  // fatal error this test is about.
  child.close_stdin();
  // Nothing more may appear on the protocol stream: the error text belongs to the error output
  // alone.
  EXPECT_EQ(out.read_line(line), LineStatus::End);
  EXPECT_EQ(platform::read_all(child.stderr_fd()).value_or("(not read)"), "thread 'fake-acp-agent' panicked: client closed while waiting\n");
  EXPECT_EQ(child.wait().code, 1);
}

// The last argument names the instances, so a failure reads InProcess or ChildProcess instead of a
// number.
INSTANTIATE_TEST_SUITE_P(Forms, FakeClient, ::testing::Values(Form::InProcess, Form::ChildProcess),
                         [](const auto& info) { return info.param == Form::InProcess ? "InProcess" : "ChildProcess"; });
// A derived fixture is a suite of its own and does not repeat the tests of FakeClient, so those
// still run once in each form.
INSTANTIATE_TEST_SUITE_P(Forms, FakeClientProcess, ::testing::Values(Form::ChildProcess),
                         [](const auto&) { return "ChildProcess"; });

}  // namespace
}  // namespace cv::agent::fake
