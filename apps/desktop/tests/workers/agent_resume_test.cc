// The "agent-resume" thread over a real store and the scripted agent: a
// stream whose left-running processes all ended prompts its agent once with
// their commands; one whose process still runs keeps it recorded.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/agent_sink.h"
#include "cv/core/background/process_table.h"
#include "cv/core/background/task.h"
#include "cv/model/prompt_records.h"
#include "cv/platform/process.h"
#include "support/engine_fixture.h"
#include "support/fake_app.h"
#include "support/held_payloads.h"
#include "support/temp_dir.h"
#include "workers/agent_resume.h"

namespace cv::desktop {
namespace {

namespace bg = core::background;

// The id of a process that has ended and been reaped.
std::uint32_t gone_pid() {
  platform::SpawnOptions o;
  o.argv = {"true"};
  auto child = platform::spawn(o);
  EXPECT_TRUE(child);
  auto pid = static_cast<std::uint32_t>(child->pid());
  child->wait();
  return pid;
}

// A task for a live process, recorded as a turn's end records it.
bg::BackgroundTask live_task(std::uint32_t pid) {
  bg::BackgroundTask t;
  t.pid = pid;
  // Wait for the exec, so the command line is the program's own.
  for (int i = 0; i < 200 && bg::command_line(pid).value_or(std::vector<std::string>{}).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.command = bg::shell_command(bg::command_line(pid).value_or(std::vector<std::string>{}));
  t.since_ms = 5;
  t.started = bg::start_mark(pid);
  return t;
}

std::vector<std::string> prompt_texts(EngineHold& hold, const std::string& stream) {
  auto engine = hold.locked();
  std::vector<std::string> texts;
  auto log = engine->stream(stream);
  if (!log) return texts;
  for (auto& p : held_payloads<model::Prompt>(**log, model::KnownKind::Prompt)) texts.push_back(std::move(p.text));
  return texts;
}

TEST(AgentResume, EndedProcessesWakeTheAgentOnceAndRunningOnesStayRecorded) {
  TempDir dir;
  auto hold = open_test_engine(dir.path());
  ASSERT_TRUE(hold);
  auto app = std::make_shared<FakeApp>();
  auto events = std::make_shared<AppEvents>(app);
  auto agents = start_agent_engine(hold, events, true);

  platform::SpawnOptions o;
  o.argv = {"sleep", "30"};
  auto sleeper = platform::spawn(o);
  ASSERT_TRUE(sleeper) << sleeper.error();
  bg::BackgroundTask running = live_task(static_cast<std::uint32_t>(sleeper->pid()));
  ASSERT_EQ(running.command, "sleep 30");

  std::string ended_stream, running_stream, quiet_stream;
  const std::vector<bg::BackgroundTask> ended{{gone_pid(), "npm run build", 200, "t1", std::nullopt},
                                              {gone_pid(), "make test", 100, "t2", std::nullopt}};
  {
    auto engine = hold->locked();
    ended_stream = engine->insert_stream("ended", std::nullopt, std::nullopt, std::nullopt, 1)->id;
    running_stream = engine->insert_stream("running", std::nullopt, std::nullopt, std::nullopt, 1)->id;
    quiet_stream = engine->insert_stream("nothing left", std::nullopt, std::nullopt, std::nullopt, 1)->id;
    ASSERT_TRUE(engine->store.meta_set(bg::meta_key(ended_stream), bg::stored_text(ended)));
    ASSERT_TRUE(engine->store.meta_set(bg::meta_key(running_stream), bg::stored_text({running})));
  }

  ASSERT_TRUE(start_agent_resume(agents));

  // The wake-up runs as a turn of its own.
  bool finished = false;
  for (int i = 0; i < 500 && !finished; ++i) {
    for (const auto& [name, payload] : app->taken()) {
      if (name == "turn-finished" && payload["stream"] == ended_stream) finished = true;
    }
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(finished);
  {
    auto engine = hold->locked();
    EXPECT_TRUE(bg::saved_tasks(engine->store, ended_stream).empty());
    EXPECT_EQ(bg::saved_tasks(engine->store, running_stream), std::vector<bg::BackgroundTask>{running});
  }
  EXPECT_EQ(prompt_texts(*hold, ended_stream),
            std::vector<std::string>{
                "Corvane was closed while what you left running in the background had not finished: `npm run "
                "build`, `make test`. It is no longer running; closing the app most likely stopped it. Check how "
                "far it got, start it again if it is still needed, and carry on with what you were doing."});
  EXPECT_TRUE(prompt_texts(*hold, running_stream).empty());
  EXPECT_TRUE(prompt_texts(*hold, quiet_stream).empty());
  bool running_changed = false;
  for (const auto& [name, payload] : app->taken()) {
    if (name == "stream-changed" && payload["stream"] == running_stream) running_changed = true;
    if (name != "stream-changed") continue;
    EXPECT_NE(payload["stream"], quiet_stream);
  }
  EXPECT_TRUE(running_changed);

  // A second pickup finds nothing more to wake.
  agents->resume_background();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(prompt_texts(*hold, ended_stream).size(), 1u);
  sleeper->kill_and_wait();
}

}  // namespace
}  // namespace cv::desktop
