// What turns leave running, over the real Engine and store with the scripted
// agent as a child process: the wake-up when it ends, the activity view with
// its log tail, the pickup after a restart that leaves a reused pid alone,
// and removing a stream, which ends what its agent left running.
#include <fstream>

#include "agent_fixture.h"
#include "eventually.h"
#include "stream_record.h"
#include "cv/core/background/process_table.h"
#include "cv/core/background/task.h"
#include "cv/model/records.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;
using namespace std::chrono_literals;

// Replaces the engine of the base fixture with one that writes to a real store and starts the
// scripted agent as a child process, so that there are real processes to find, follow and end.
struct BackgroundFixture : EngineFixture {
  StreamRecord record;
  std::string id;
  void SetUp() override {
    // Must run first: it makes the root folder and the repository that the record is opened on.
    EngineFixture::SetUp();
    record.open(root, log->folder.string());
    id = record.id;
    engine = AgentEngine::create(record.log(), sink, false, std::make_shared<ChildLauncher>());
    // The tests wait for the engine to notice by itself that a process ended; a short period keeps
    // those waits small.
    engine->set_background_period(100ms);
  }
  void TearDown() override {
    // Comes before the base TearDown, which drops the engine and deletes the folder, so that
    // nothing a test left running outlives them.
    if (engine) engine->stop_stream(id, {});
    EngineFixture::TearDown();
  }
  // Reads one stored value under the store's lock. A failed read and a missing key both give
  // nullopt.
  std::optional<std::string> meta(const std::string& key) {
    auto g = lock_named(*record.lock);
    auto r = record.core->store.meta_get(key);
    return r.ok() ? *r : std::nullopt;
  }
};

#ifdef CV_FAKE_AGENT_PROGRAM

TEST_F(BackgroundFixture, ACommandLeftRunningWakesTheAgentWhenItEnds) {
  ASSERT_TRUE(engine->prompt(id, "background sleep 1 &", {}));
  // The count is of all finished turns so far, not of new ones: waiting for 2 later returns this
  // turn again, followed by the second.
  auto first = sink->wait_finished(1);
  ASSERT_EQ(first.size(), 1u);
  auto tasks = engine->background_tasks(id);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].command, "sleep 1");
  EXPECT_EQ(tasks[0].turn, first[0].turn);
  // The task is kept twice, in the engine's own list and in the store; the stored copy is what a
  // later start can read.
  EXPECT_TRUE(meta("background:" + id));
  EXPECT_TRUE(engine->wake_state(id));

  auto shown = engine->activity(id);
  if (shown.state == "background") {  // unless the sleep already ended
    EXPECT_EQ(shown.detail, "sleep 1");
    EXPECT_EQ(shown.turn, first[0].turn);
    EXPECT_EQ(shown.since_ms, tasks[0].since_ms);
  }

  // The test sends no second prompt. This turn is the one the engine starts when the sleep ends.
  auto both = sink->wait_finished(2);
  ASSERT_EQ(both.size(), 2u);
  auto prompts = record.all<model::Prompt>(KnownKind::Prompt);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].first.text,
            "What you left running in the background has finished: `sleep 1`. Check how it went and carry on with "
            "what you were doing.");
  EXPECT_EQ(prompts[1].first.woken_by, "sleep 1");
  EXPECT_EQ(prompts[1].first.woken_from, first[0].turn);
  // Waking the agent uses the task up: it leaves both the list and the store, so the same end
  // cannot wake it again.
  EXPECT_TRUE(engine->background_tasks(id).empty());
  EXPECT_FALSE(meta("background:" + id));
  EXPECT_EQ(engine->activity(id).state, "idle");
}

TEST_F(BackgroundFixture, ActivityShowsTheBackgroundCommandWithItsLogAndRemovingTheStreamEndsIt) {
  // The closing `true` keeps sleep from being the last command. Some shells replace themselves
  // with their last command, and the command line checked below would then be gone.
  ASSERT_TRUE(engine->prompt(id, "background sh -c 'echo one > bg.log; echo two >> bg.log; sleep 30; true' &", {}));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  auto tasks = engine->background_tasks(id);
  ASSERT_FALSE(tasks.empty());
  auto shown = engine->activity(id);
  EXPECT_EQ(shown.state, "background");
  // The shell's command line stands for the shell command it runs.
  EXPECT_EQ(shown.detail, "echo one > bg.log; echo two >> bg.log; sleep 30; true");
  // The command names bg.log without a folder; it is resolved against the stream's checkout.
  EXPECT_EQ(shown.log, (log->folder / "bg.log").string());
  // The file ends with a newline, so splitting "one\ntwo\n" gives a third, empty line.
  EXPECT_EQ(shown.tail, (std::vector<std::string>{"one", "two", ""}));
  auto json = shown.to_json();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so a key that is renamed, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "detail", "sinceMs", "heardMs", "log", "tail", "wakeMs", "turn",
                                            "agents"}));

  ASSERT_TRUE(engine->remove_stream(id));
  // `tasks` was copied before the removal, since the engine's own list is empty afterwards. The
  // processes are polled because one that was told to end may take a moment.
  for (const auto& t : tasks)
    EXPECT_TRUE(eventually([&] { return !background::is_running(t.pid); })) << t.command;
  EXPECT_TRUE(engine->background_tasks(id).empty());
  EXPECT_FALSE(meta("background:" + id));
  // Taken after the call to meta(), which takes this same lock itself, and held until the test
  // ends.
  auto g = lock_named(*record.lock);
  EXPECT_FALSE(record.core->stream(id).ok());
}

TEST_F(BackgroundFixture, RemovalIsRefusedWhileATurnWaitsAndChangesNothing) {
  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  // prompt() can return before the turn is under way, and a removal asked for too early would not
  // meet a busy agent.
  ASSERT_TRUE(eventually([&] { return engine->is_busy(id); }));
  auto refused = engine->remove_stream(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the agent is already working on this stream");
  {
    // The inner block gives the lock back before the engine is asked to cancel.
    auto g = lock_named(*record.lock);
    EXPECT_TRUE(record.core->stream(id).ok());
  }
  ASSERT_TRUE(engine->cancel(id));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  // The report of the finished turn may arrive while the stream still counts as busy, and the
  // removal would then be refused again.
  ASSERT_TRUE(eventually([&] { return !engine->is_busy(id); }));
  EXPECT_TRUE(engine->remove_stream(id));
}

TEST_F(BackgroundFixture, RemovingEndsAProcessRecordedOnlyInTheStoredList) {
  platform::SpawnOptions o;
  o.argv = {"sleep", "30"};
  auto left = platform::spawn(std::move(o));
  ASSERT_TRUE(left.ok());
  const auto pid = static_cast<std::uint32_t>(left->pid());
  // Right after the start the child may not show its own command line yet. An unreadable one
  // counts as empty, so the loop simply tries again.
  ASSERT_TRUE(eventually([&] {
    return background::shell_command(background::command_line(pid).value_or(std::vector<std::string>{})) == "sleep 30";
  }));
  // Written as a run before this one left it: the engine holds no task of its own.
  background::BackgroundTask recorded{pid, "sleep 30", 1000, "turn-before", background::start_mark(pid)};
  {
    auto g = lock_named(*record.lock);
    ASSERT_TRUE(record.core->store.meta_set(background::meta_key(id), background::stored_text({recorded})).ok());
  }
  // Makes sure that the removal can know of the process from the stored list alone.
  ASSERT_TRUE(engine->background_tasks(id).empty());

  ASSERT_TRUE(engine->remove_stream(id));
  // The sleep would take 30 s by itself, so an end within 10 s comes from the removal. The test is
  // the parent and waits on the child directly, because an ended child stays in the process table
  // until its parent collects it.
  EXPECT_TRUE(left->wait_for(10s).has_value()) << "the recorded process still runs";
  EXPECT_FALSE(meta("background:" + id));
}

TEST_F(BackgroundFixture, AfterARestartAReusedPidIsLeftAloneAndTheAgentIsTold) {
  platform::SpawnOptions o;
  o.argv = {"sleep", "30"};
  auto other = platform::spawn(std::move(o));
  ASSERT_TRUE(other.ok());
  const auto pid = static_cast<std::uint32_t>(other->pid());
  ASSERT_TRUE(eventually([&] {
    return background::shell_command(background::command_line(pid).value_or(std::vector<std::string>{})) == "sleep 30";
  }));
  // The pid is alive but runs `sleep 30`, not the recorded command, as if the system had given the
  // number to another program. No start mark is recorded, so the command line is what tells the
  // two apart.
  background::BackgroundTask recorded{pid, "npm run serve", 1000, "turn-before", std::nullopt};
  {
    auto g = lock_named(*record.lock);
    ASSERT_TRUE(record.core->store.meta_set(background::meta_key(id), background::stored_text({recorded})).ok());
  }
  // Stands for the next start of the program: the engine takes up what the store lists.
  engine->resume_background();
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  auto prompts = record.all<model::Prompt>(KnownKind::Prompt);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].first.text,
            "Corvane was closed while what you left running in the background had not finished: `npm run serve`. "
            "It is no longer running; closing the app most likely stopped it. Check how far it got, start it again "
            "if it is still needed, and carry on with what you were doing.");
  EXPECT_EQ(prompts[0].first.woken_by, "npm run serve");
  EXPECT_EQ(prompts[0].first.woken_from, "turn-before");
  EXPECT_FALSE(meta("background:" + id));

  // Stopping the stream with that record ends nothing of the other program.
  engine->stop_stream(id, {recorded});
  // That nothing happens cannot be waited for, so a wrongly sent signal gets 200 ms to take effect
  // before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(background::is_running(pid));
}

#endif  // CV_FAKE_AGENT_PROGRAM

// A question the agent left open is handed to the stream once the agent is
// idle after its turn.
TEST_F(EngineFixture, AQuestionLeftOpenMovesToTheNewestTurnWhenTheAgentIsIdle) {
  StreamRecord record;
  record.open(root, log->folder.string());
  engine = AgentEngine::create(record.log(), sink, true);
  auto first = engine->run_turn(record.id, "hello", {});
  ASSERT_TRUE(first);
  // Tied to the first turn, which is already over, so the question is still open when the second
  // turn begins.
  record.put(model::AgentQuestion{"posted", first->turn, {{"q1", "Which database?", {}, std::nullopt}}, {}},
             cv::id::new_txn());
  auto second = engine->run_turn(record.id, "hello", {});
  ASSERT_TRUE(second);
  auto questions = record.all<model::AgentQuestion>(KnownKind::AgentQuestion);
  // The first record stays as it was; the move is a second record that names the newer turn.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].first.op, "moved");
  EXPECT_EQ(questions[1].first.turn_id, second->turn);
  auto open = engine->questions_open(record.id);
  ASSERT_TRUE(open);
  // The assertion above covers the call itself, this one its answer: a moved question no longer
  // counts as open.
  EXPECT_FALSE(*open);
}

// The activity view of a running tool call: its title and the end of the
// file its command writes, read while the turn is under way.
TEST_F(EngineFixture, ActivityOfARunningShellCallShowsItsOutputTail) {
  EXPECT_EQ(engine->activity(stream).state, "idle");
  // The sleep keeps the call open after both lines are written, which leaves about a second in
  // which its tail can be seen.
  ASSERT_TRUE(engine->prompt(stream, "idle run mkdir -p out; printf 'one\\ntwo\\n' > out/test.log 2>&1; sleep 1", {}));
  AgentActivity shown;
  // `shown` keeps the last snapshot polled, so the checks below look at the same moment that met
  // the condition, and a timeout prints what was seen last.
  ASSERT_TRUE(eventually([&] {
    shown = engine->activity(stream);
    return shown.state == "tool" && shown.tail.size() == 3;
  })) << shown.to_json().dump();
  EXPECT_EQ(shown.detail, "Run tests");
  // The reported path has its links resolved, and the temporary folder may itself lie behind a
  // link.
  auto folder = std::filesystem::canonical(log->folder);
  EXPECT_EQ(shown.log, (folder / "out" / "test.log").string());
  EXPECT_EQ(shown.tail, (std::vector<std::string>{"one", "two", ""}));
  EXPECT_FALSE(shown.heard_ms);
  ASSERT_TRUE(engine->cancel(stream));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
}

TEST_F(EngineFixture, ActivityOfATurnWithoutOpenCallsIsWorkingSinceTheAgentLastSpoke) {
  ASSERT_TRUE(engine->prompt(stream, "wait", {}));
  AgentActivity shown;
  // Waits for heard_ms as well, since a turn can be working before the agent has sent anything.
  ASSERT_TRUE(eventually([&] {
    shown = engine->activity(stream);
    return shown.state == "working" && shown.heard_ms;
  })) << shown.to_json().dump();
  EXPECT_LE(*shown.heard_ms, now_ms());
  // With no call open there is no title to show, unlike in the tool state above.
  EXPECT_FALSE(shown.detail);
  ASSERT_TRUE(engine->cancel(stream));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
}

}  // namespace
}  // namespace cv::core::agent::testing
