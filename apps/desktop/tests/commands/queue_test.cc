// The merge queue's commands over a real store: a refused enqueue or leave
// leaves the queue worker asleep (it is woken only by a change of the queue).
#include <memory>

#include <gtest/gtest.h>

#include "commands/queue.h"
#include "support/command_rig.h"

namespace cv::desktop {
namespace {

TEST(QueueCommands, ARefusedEnqueueOrLeaveWakesNoQueueWorker) {
  CommandRig rig(register_queue_commands);
  ASSERT_TRUE(rig.hold);
  auto [queue_tx, queue_rx] = core::wake_channel();
  rig.state->events->queue.set(std::move(queue_tx));

  // A stream without a checkout cannot take part in the queue.
  const std::string s = rig.hold->engine->insert_stream("t", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  for (const char* name : {"enqueue_stream", "leave_queue"}) {
    for (const std::string& stream : {std::string("nope"), s}) {
      Reply r = rig.call(name, Json{{"stream", stream}});
      EXPECT_EQ(r.kind, Reply::Kind::Error) << name << " " << stream << ": " << r.body;
      std::lock_guard l(queue_rx.state().mutex);
      EXPECT_EQ(queue_rx.state().pending, 0u) << name << " " << stream << ": " << r.body;
    }
  }
}

}  // namespace
}  // namespace cv::desktop
