// The stream commands over a real store when a holder of the engine lock
// failed: every later call still gets its one answer, an error naming the
// lock.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/command_call.h"
#include "commands/streams.h"
#include "frame/engine_hold.h"
#include "support/fake_app.h"
#include "frame/panic.h"
#include "frame/store_open.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

TEST(StreamCommands, AnswerAnErrorOnceTheEngineLockIsBroken) {
  set_panic_hook({});
  TempDir dir;
  auto file = dir.path() / "corvane.sqlite3";
  auto store = open_store_file(file);
  ASSERT_TRUE(store) << store.error();
  auto hold = open_engine(std::move(store).value(), file, dir.path());
  ASSERT_TRUE(hold) << hold.error();
  Runtime runtime(Runtime::Options{2, 16, 1000});
  auto app = std::make_shared<FakeApp>();
  Dispatcher dispatcher(runtime, app);
  register_stream_commands(dispatcher);
  dispatcher.set_state(engine_state(dir.path(), *hold));
  auto call = [&](const std::string& name, Json args) { return call_command(dispatcher, name, std::move(args)); };
  EXPECT_EQ(call("list_streams", Json::object()).body, "[]");
  try {
    auto engine = (*hold)->locked();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* name : {"list_streams", "create_stream"}) {
    Reply r = call(name, Json{{"title", "t"}});
    EXPECT_EQ(r.kind, Reply::Kind::Error) << name;
    EXPECT_TRUE(r.body.starts_with("task ")) << r.body;
    EXPECT_TRUE(r.body.ends_with(" panicked with message \"engine lock\"")) << r.body;
  }
}

}  // namespace
}  // namespace cv::desktop
