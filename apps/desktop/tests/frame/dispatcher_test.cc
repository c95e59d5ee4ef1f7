// The dispatcher: exact names, argument taking and its refusals, and one reply
// for every call whatever happens to the command.
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "frame/dispatcher.h"
#include "support/fake_app.h"
#include "frame/named_mutex.h"

namespace cv::desktop {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : runtime_(Runtime::Options{2, 16, 1000}), dispatcher_(runtime_, app_) {
    set_panic_hook({});
  }

  // Invokes and waits for the one reply; none when the name is unknown.
  std::optional<Reply> call(const std::string& name, Json args = Json::object()) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Responder r([answer, count](Reply reply) {
      if ((*count)++ == 0) answer->set_value(std::move(reply));
    });
    auto future = answer->get_future();
    if (!dispatcher_.invoke(name, std::move(args), std::move(r))) return std::nullopt;
    return future.get();
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  Runtime runtime_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, OnlyTheExactWholeNameIsACommand) {
  dispatcher_.add_sync("list_streams", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json::array();
  });
  EXPECT_EQ(call("list_streams")->body, "[]");
  for (const char* name : {"List_streams", "list_streams ", "list_stream", "", " list_streams"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");
  EXPECT_EQ(dispatcher_.names(), std::vector<std::string>{"list_streams"});
}

TEST_F(DispatcherTest, ArgumentsAreTakenByKeyInOrderAndRefusedWithTheirTexts) {
  dispatcher_.add_sync("stream_page", [](const CommandContext&, const Args& a) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, a.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::optional<std::uint32_t> limit, a.get_optional<std::uint32_t>("limit"));
    CV_TRY_ASSIGN(std::vector<std::string> except, a.get<std::vector<std::string>>("except"));
    return Json{{"stream", stream}, {"limit", limit ? Json(*limit) : Json(nullptr)}, {"except", except}};
  });
  struct Case {
    Json args;
    Reply::Kind kind;
    std::string body;
  } cases[] = {
      {{{"stream", "s"}, {"except", Json::array()}, {"title", 1}}, Reply::Kind::Json,
       R"({"stream":"s","limit":null,"except":[]})"},
      {{{"stream", "s"}, {"limit", nullptr}, {"except", {"a"}}}, Reply::Kind::Json,
       R"({"stream":"s","limit":null,"except":["a"]})"},
      {{{"stream", "s"}, {"limit", 7}, {"except", Json::array()}}, Reply::Kind::Json,
       R"({"stream":"s","limit":7,"except":[]})"},
      {Json::object(), Reply::Kind::Error,
       "invalid args `stream` for command `stream_page`: command stream_page missing required key stream"},
      // Only the first key that fails is named.
      {{{"stream", 1}, {"limit", "x"}}, Reply::Kind::Error,
       "invalid args `stream` for command `stream_page`: invalid type: integer `1`, expected a string"},
      {{{"stream", "s"}, {"limit", -1}}, Reply::Kind::Error,
       "invalid args `limit` for command `stream_page`: invalid value: integer `-1`, expected u32"},
      {{{"stream", "s"}, {"limit", 1.5}}, Reply::Kind::Error,
       "invalid args `limit` for command `stream_page`: invalid type: floating point `1.5`, expected u32"},
      {{{"stream", "s"}, {"except", {1}}}, Reply::Kind::Error,
       "invalid args `except` for command `stream_page`: invalid type: integer `1`, expected a string"},
      {{{"stream", "s"}, {"except", Json::object()}}, Reply::Kind::Error,
       "invalid args `except` for command `stream_page`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = call("stream_page", c.args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, c.kind) << c.args.dump();
    EXPECT_EQ(r->body, c.body) << c.args.dump();
  }
}

TEST_F(DispatcherTest, EveryCallIsAnsweredOnceAlsoAfterAPoisonedLock) {
  auto engine = std::make_shared<NamedMutex<int>>("engine lock", 0);
  auto poison = [engine] {
    try {
      auto g = engine->lock();
      panic("a holder failed");
    } catch (const Panic&) {
    }
  };
  poison();
  auto with_engine = [engine](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json(*engine->lock());
  };
  dispatcher_.add_sync("queue_help", with_engine);
  dispatcher_.add_blocking("stream_diff", with_engine);
  dispatcher_.add_async("list_projects", [engine](const CommandContext&, const Args&, Responder reply) {
    reply.ok(Json(*engine->lock()));
  });
  dispatcher_.add_async("forgets_to_answer", [](const CommandContext&, const Args&, Responder) {});
  for (const char* name : {"queue_help", "stream_diff", "list_projects"}) {
    auto r = call(name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::Error);
    EXPECT_TRUE(r->body.starts_with("task ")) << r->body;
    EXPECT_TRUE(r->body.ends_with(" panicked with message \"engine lock\"")) << r->body;
  }
  auto r = call("forgets_to_answer");
  EXPECT_EQ(r->body, "the command ended without an answer");
}

TEST_F(DispatcherTest, CommandsThatNeedTheStateWaitForItsRegistration) {
  dispatcher_.add_sync("queue_help", [](const CommandContext& ctx, const Args& a) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(const AppState* state, ctx.require_state(a));
    return Json(state->data_dir.string());
  });
  EXPECT_EQ(call("queue_help")->body,
            "invalid args `state` for command `queue_help`: the program has not finished starting");
  dispatcher_.set_state(std::make_shared<AppState>(AppState{"/data", nullptr}));
  EXPECT_EQ(call("queue_help")->body, "\"/data\"");
}

TEST(Reply, AResultTheWriterCannotWriteBecomesItsErrorText) {
  Reply r = Reply::json(Json("\xff"));
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_NE(r.body.find("invalid UTF-8"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace cv::desktop
