// The merge queue's commands over a real store: a refused enqueue or leave
// leaves the queue worker asleep (it is woken only by a change of the queue).
#include <memory>

#include <gtest/gtest.h>

#include "commands/queue.h"
#include "support/command_call.h"
#include "support/engine_fixture.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

TEST(QueueCommands, ARefusedEnqueueOrLeaveWakesNoQueueWorker) {
  TempDir dir;
  auto hold = open_test_engine(dir.path());
  ASSERT_TRUE(hold);
  Runtime runtime(Runtime::Options{2, 16, 1000});
  auto app = std::make_shared<FakeApp>();
  Dispatcher dispatcher(runtime, app);
  register_queue_commands(dispatcher);
  auto state = engine_state(dir.path(), hold);
  state->events = std::make_shared<AppEvents>(app);
  auto [queue_tx, queue_rx] = core::wake_channel();
  state->events->queue.set(std::move(queue_tx));
  dispatcher.set_state(state);

  // A stream without a checkout cannot take part in the queue.
  const std::string s = hold->engine->insert_stream("t", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  for (const char* name : {"enqueue_stream", "leave_queue"}) {
    for (const std::string& stream : {std::string("nope"), s}) {
      Reply r = call_command(dispatcher, name, Json{{"stream", stream}});
      EXPECT_EQ(r.kind, Reply::Kind::Error) << name << " " << stream << ": " << r.body;
      std::lock_guard l(queue_rx.state().mutex);
      EXPECT_EQ(queue_rx.state().pending, 0u) << name << " " << stream << ": " << r.body;
    }
  }
}

}  // namespace
}  // namespace cv::desktop
