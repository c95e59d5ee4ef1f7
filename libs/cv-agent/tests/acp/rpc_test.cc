#include "cv/agent/rpc.h"

#include <future>
#include <latch>

#include <gtest/gtest.h>

namespace {

using namespace cv::agent;
using nlohmann::json;
using namespace std::chrono_literals;

class TestIncoming final : public Incoming {
 public:
  std::mutex m;
  std::vector<std::string> notes;
  std::function<cv::Result<json, RpcError>(const std::string&)> answer = [](const std::string& method) {
    return cv::Result<json, RpcError>(cv::err(RpcError{-32601, "nope " + method}));
  };
  cv::Result<json, RpcError> request(const std::string& method, json) override { return answer(method); }
  void notification(const std::string& method, json) override {
    std::lock_guard lock(m);
    notes.push_back(method);
  }
};

// The agent's side of a peer over two pipes, driven by the test.
struct Peer {
  std::shared_ptr<pipe::Pipe> to_agent = pipe::Pipe::create(), from_agent = pipe::Pipe::create();
  pipe::PipeReader agent_in{to_agent};
  LineReader lines{agent_in};
  std::optional<pipe::PipeWriter> agent_out{pipe::PipeWriter(from_agent)};
  std::shared_ptr<TestIncoming> incoming = std::make_shared<TestIncoming>();
  std::optional<Rpc> rpc;
  Peer() {
    rpc = *Rpc::start_on_pipe(pipe::PipeReader(from_agent), pipe::PipeWriter(to_agent), incoming);
  }
  std::string next_line() {
    std::string l;
    lines.read_line(l);
    return l;
  }
  void say(std::string_view s) { agent_out->write_all(std::string(s) + "\n"); }
  std::future<cv::Result<json, AgentError>> call_async(std::string method, json params = json::object()) {
    return std::async(std::launch::async, [this, method, params] { return rpc->call(method, params); });
  }
};

TEST(Rpc, RequestsAreSortedLinesWithGrowingIds) {
  Peer p;
  auto first = p.call_async("m", json::parse(R"({"z":1,"a":{"y":"é","b":[{"d":1,"c":2}]}})"));
  EXPECT_EQ(p.next_line(), R"({"id":1,"jsonrpc":"2.0","method":"m","params":{"a":{"b":[{"c":2,"d":1}],"y":"é"},"z":1}})");
  p.say(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(*first.get(), json::parse(R"({"ok":true})"));

  auto second = p.call_async("n");
  EXPECT_EQ(p.next_line(), R"({"id":2,"jsonrpc":"2.0","method":"n","params":{}})");
  p.say(R"({"id":2})");
  EXPECT_EQ(*second.get(), json(nullptr));
  ASSERT_TRUE(p.rpc->notify("note", {{"b", 1}, {"a", 2}}));
  EXPECT_EQ(p.next_line(), R"({"jsonrpc":"2.0","method":"note","params":{"a":2,"b":1}})");

  p.rpc->close_writer();
  auto after = p.rpc->call("late", json::object());
  EXPECT_EQ(after.error(), AgentError::closed());
  EXPECT_EQ(p.rpc->pending_calls(), 0u);
}

TEST(Rpc, AgentRequestsAndNotifications) {
  Peer p;
  p.incoming->answer = [](const std::string& method) -> cv::Result<json, RpcError> {
    if (method == "null/result") return json(nullptr);
    return cv::err(RpcError{-32601, "nope " + method});
  };
  p.say(R"({"jsonrpc":"2.0","id":"abc","method":"terminal/create","params":{}})");
  EXPECT_EQ(p.next_line(), R"({"error":{"code":-32601,"message":"nope terminal/create"},"id":"abc","jsonrpc":"2.0"})");
  p.say(R"({"jsonrpc":"2.0","id":7,"method":"null/result"})");
  EXPECT_EQ(p.next_line(), R"({"id":7,"jsonrpc":"2.0","result":null})");
  p.say(R"({"jsonrpc":"2.0","id":null,"method":"a/note"})");
  p.say(R"({"jsonrpc":"2.0","method":"b/note","params":{}})");
  // A response the client waits for comes after both notifications were handled.
  auto call = p.call_async("sync");
  EXPECT_EQ(p.next_line().substr(0, 7), R"({"id":1)");
  p.say(R"({"id":1,"result":1})");
  ASSERT_TRUE(call.get());
  std::lock_guard lock(p.incoming->m);
  EXPECT_EQ(p.incoming->notes, (std::vector<std::string>{"a/note", "b/note"}));
}

TEST(Rpc, ErrorAnswersReadAsRejections) {
  struct Case {
    const char* error;
    const char* text;
  };
  const Case cases[] = {
      {R"({"code":-32602,"message":"bad"})", "agent rejected m (-32602): bad"},
      {R"({"code":1.5})", "agent rejected m (-32603): error"},
      {"null", "agent rejected m (-32603): error"},
      {R"({"code":9223372036854775808,"message":"big"})", "agent rejected m (-32603): big"},
      {R"({"code":1,"message":"m1","data":"  m1 "})", "agent rejected m (1): m1"},
      {R"({"code":1,"message":"m1","data":" \t "})", "agent rejected m (1): m1"},
      {R"({"code":1,"message":"outer","data":"{\"error\":{\"message\":\"inner\"}}"})",
       "agent rejected m (1): outer: inner"},
      {R"({"code":1,"message":"outer","data":{"message":" detail "}})", "agent rejected m (1): outer: detail"},
      {R"({"code":1,"message":"outer","data":"{\"message\":5}"})", "agent rejected m (1): outer: {\"message\":5}"},
      {R"({"code":1,"message":"outer","data":"plain words"})", "agent rejected m (1): outer: plain words"},
  };
  Peer p;
  int id = 0;
  for (const auto& c : cases) {
    auto call = p.call_async("m");
    p.next_line();
    p.say(std::string(R"({"result":5,"id":)") + std::to_string(++id) + R"(,"error":)" + c.error + "}");
    auto r = call.get();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(Rpc, JunkIsSkippedAndBadBytesClose) {
  Peer p;
  auto call = p.call_async("m");
  p.next_line();
  for (const char* junk : {"not json", "[1,2]", R"({"a":1} {"b":2})", "   ", R"({"id":-1,"result":0})",
                           R"({"id":1.0,"result":0})", R"({"id":"1","result":0})", R"({"id":99,"result":0})"})
    p.say(junk);
  p.say(R"({"id":1,"result":"real"})");
  EXPECT_EQ(*call.get(), "real");

  std::vector<std::future<cv::Result<json, AgentError>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(p.call_async("w"));
    p.next_line();
  }
  p.say("{\"x\":\"\xff\"}");
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), AgentError::closed());
  EXPECT_TRUE(p.rpc->is_closed());
  EXPECT_EQ(p.rpc->call("again", json::object()).error(), AgentError::closed());
}

TEST(Rpc, CloseWakesEveryWaitingCall) {
  Peer p;
  std::vector<std::future<cv::Result<json, AgentError>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(p.call_async("w"));
    p.next_line();
  }
  p.rpc->close();
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), AgentError::closed());
  p.say(R"({"id":1,"result":0})");  // dropped: nobody waits for it
  EXPECT_EQ(p.rpc->pending_calls(), 0u);
}

TEST(Rpc, OverlongLineClosesWithAReason) {
  Peer p;
  auto call = p.call_async("m");
  p.next_line();
  p.agent_out->write_all(std::string(Rpc::kMaxLineBytes + 1, 'x'));
  EXPECT_EQ(call.get().error(), AgentError::closed());
  EXPECT_EQ(p.rpc->close_reason(), "the agent sent a message longer than 64 MiB; the connection was closed");
}

TEST(Rpc, ConcurrentAgentRequestsAreCapped) {
  Peer p;
  std::latch release(1);
  std::atomic<int> entered{0};
  p.incoming->answer = [&](const std::string&) -> cv::Result<json, RpcError> {
    ++entered;
    release.wait();
    return json("done");
  };
  for (int i = 0; i < Rpc::kMaxConcurrentRequests + 1; ++i)
    p.say(R"({"method":"slow","id":)" + std::to_string(i) + "}");
  EXPECT_EQ(p.next_line(), R"({"error":{"code":-32603,"message":"too many requests at once"},"id":64,"jsonrpc":"2.0"})");
  release.count_down();
  for (int i = 0; i < Rpc::kMaxConcurrentRequests; ++i) EXPECT_NE(p.next_line().find("\"done\""), std::string::npos);
  EXPECT_EQ(entered.load(), Rpc::kMaxConcurrentRequests);
}

}  // namespace
