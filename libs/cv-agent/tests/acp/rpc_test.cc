/*
 * Plays the agent against an Rpc client and checks the lines on the wire and how each call ends.
 * In a typical test a Peer starts a call on another thread, reads the request line, says an answer
 * and then takes the result from the future. Reading each line before the next step fixes the
 * order of ids, which count up from 1 for each connection. The last two tests swap the Peer for a
 * stuck writer and for real file descriptors, to show what happens when output cannot move.
 */
#include "cv/agent/rpc.h"

#include <future>
#include <latch>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace cv::agent;
using nlohmann::json;
using namespace std::chrono_literals;

// Stands in for the client code that serves the agent. Requests go to a function the test can
// replace, and notifications leave their method names in notes. A test must hold m while it reads
// notes.
class TestIncoming final : public Incoming {
 public:
  std::mutex m;
  std::vector<std::string> notes;
  // This is read without the lock, so a test replaces it before the agent sends its first request.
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
  // Members are built in the order they are declared, so the pipes must stay above the readers and
  // writers made from them.
  pipe::PipeReader agent_in{to_agent};
  LineReader lines{agent_in};
  std::optional<pipe::PipeWriter> agent_out{pipe::PipeWriter(from_agent)};
  std::shared_ptr<TestIncoming> incoming = std::make_shared<TestIncoming>();
  // Filled by the constructor body once the pipes and the handler exist. Being declared last, it
  // is destroyed first.
  std::optional<Rpc> rpc;
  Peer() {
    rpc = *Rpc::start_on_pipe(pipe::PipeReader(from_agent), pipe::PipeWriter(to_agent), incoming);
  }
  // Blocks until the client has written a line. It also serves as a sync point: once a request
  // line is here, its call has taken an id and waits for an answer.
  std::string next_line() {
    std::string l;
    lines.read_line(l);
    return l;
  }
  void say(std::string_view s) { agent_out->write_all(std::string(s) + "\n"); }
  // A call blocks until it ends, so it needs its own thread while the test plays the agent. A
  // future from std::async waits in its destructor, so the call must be answered or closed before
  // the future goes away.
  std::future<cv::Result<json, AgentError>> call_async(std::string method, json params = json::object()) {
    return std::async(std::launch::async, [this, method, params] { return rpc->call(method, params); });
  }
};

TEST(Rpc, RequestsAreSortedLinesWithGrowingIds) {
  Peer p;
  // Keys arrive unsorted at each level and must leave sorted, while array order stays and é is not
  // escaped.
  auto first = p.call_async("m", json::parse(R"({"z":1,"a":{"y":"é","b":[{"d":1,"c":2}]}})"));
  EXPECT_EQ(p.next_line(), R"({"id":1,"jsonrpc":"2.0","method":"m","params":{"a":{"b":[{"c":2,"d":1}],"y":"é"},"z":1}})");
  p.say(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(*first.get(), json::parse(R"({"ok":true})"));

  auto second = p.call_async("n");
  EXPECT_EQ(p.next_line(), R"({"id":2,"jsonrpc":"2.0","method":"n","params":{}})");
  // An answer with neither result nor error counts as a null result.
  p.say(R"({"id":2})");
  EXPECT_EQ(*second.get(), json(nullptr));
  ASSERT_TRUE(p.rpc->notify("note", {{"b", 1}, {"a", 2}}));
  EXPECT_EQ(p.next_line(), R"({"jsonrpc":"2.0","method":"note","params":{"a":2,"b":1}})");

  p.rpc->close_writer();
  auto after = p.rpc->call("late", json::object());
  EXPECT_EQ(after.error(), AgentError::closed());
  // The refused call must not leave an entry behind.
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
  // A null id makes this a notification, so no answer is written for it.
  p.say(R"({"jsonrpc":"2.0","id":null,"method":"a/note"})");
  p.say(R"({"jsonrpc":"2.0","method":"b/note","params":{}})");
  // A response the client waits for comes after both notifications were handled.
  auto call = p.call_async("sync");
  // The client counts its own ids from 1, whatever ids the agent used. Keys are sorted, so the id
  // comes first and 7 characters are enough to check it.
  EXPECT_EQ(p.next_line().substr(0, 7), R"({"id":1)");
  p.say(R"({"id":1,"result":1})");
  ASSERT_TRUE(call.get());
  std::lock_guard lock(p.incoming->m);
  EXPECT_EQ(p.incoming->notes, (std::vector<std::string>{"a/note", "b/note"}));
}

// A code that is no usable integer becomes -32603, and a missing message becomes "error". Data
// adds a detail after the message unless, once trimmed, it is blank or repeats the message.
TEST(Rpc, ErrorAnswersReadAsRejections) {
  struct Case {
    const char* error;
    const char* text;
  };
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, so it falls back too.
  // Text in data that is itself JSON is searched for a message, as in "outer: inner"; when that
  // message is not a string, the raw text is shown.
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
    // Each line also carries a result, so the rows prove that an error key wins, even when it is
    // null. Calls run one at a time on a new connection, so the counter matches the client's ids.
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
  // None of these may end the connection or the waiting call. The ids 1.0 and "1" do not match the
  // integer 1, and 99 belongs to no call.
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
  // The byte 0xff cannot occur in UTF-8. Unlike the junk above, it ends the connection and fails
  // all three waiting calls.
  p.say("{\"x\":\"\xff\"}");
  for (auto& w : waiting) EXPECT_EQ(w.get().error(), AgentError::closed());
  EXPECT_TRUE(p.rpc->is_closed());
  EXPECT_EQ(p.rpc->call("again", json::object()).error(), AgentError::closed());
}

// A request in bytes that are not UTF-8 is answered before the connection
// ends; so the agent waits on nothing.
TEST(Rpc, ARequestInBadBytesIsAnsweredBeforeTheEnd) {
  Peer p;
  auto waiting = p.call_async("w");
  p.next_line();
  p.say("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"fs/write_text_file\",\"params\":{\"content\":\"\xff\"}}");
  // The id is still recovered from the line, though its params cannot be decoded.
  EXPECT_EQ(p.next_line(),
            R"({"error":{"code":-32600,"message":"the text is not valid: it holds bytes that are not UTF-8"},"id":9,"jsonrpc":"2.0"})");
  EXPECT_EQ(waiting.get().error(), AgentError::closed());
  EXPECT_TRUE(p.rpc->is_closed());
}

TEST(Rpc, CloseWakesEveryWaitingCall) {
  Peer p;
  std::vector<std::future<cv::Result<json, AgentError>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(p.call_async("w"));
    // Without this, close could run before a call had started, and the test would no longer cover
    // calls that are already waiting.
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
  // No newline is sent, so the limit has to act on the bytes read so far, not on a finished line.
  p.agent_out->write_all(std::string(Rpc::kMaxLineBytes + 1, 'x'));
  EXPECT_EQ(call.get().error(), AgentError::closed());
  EXPECT_EQ(p.rpc->close_reason(), "the agent sent a message longer than 64 MiB; the connection was closed");
}

TEST(Rpc, ConcurrentAgentRequestsAreCapped) {
  Peer p;
  // Holds each served request inside the handler, so that all the slots are taken when the extra
  // one arrives.
  std::latch release(1);
  std::atomic<int> entered{0};
  p.incoming->answer = [&](const std::string&) -> cv::Result<json, RpcError> {
    ++entered;
    release.wait();
    return json("done");
  };
  for (int i = 0; i < Rpc::kMaxConcurrentRequests + 1; ++i)
    p.say(R"({"method":"slow","id":)" + std::to_string(i) + "}");
  // Ids run from 0 to 64, so id 64 is the 65th request. Its refusal comes out first because the
  // other 64 are still held.
  EXPECT_EQ(p.next_line(), R"({"error":{"code":-32603,"message":"too many requests at once"},"id":64,"jsonrpc":"2.0"})");
  release.count_down();
  // The held requests may finish in any order, so only the result is checked, not the id.
  for (int i = 0; i < Rpc::kMaxConcurrentRequests; ++i) EXPECT_NE(p.next_line().find("\"done\""), std::string::npos);
  EXPECT_EQ(entered.load(), Rpc::kMaxConcurrentRequests);
}

// Builds arrays inside each other: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Rpc, MessagesNestedTooDeepAreRefusedOneByOne) {
  Peer p;
  const std::string deep = nested(100000);
  // An agent request: answered with an error, never served.
  p.say(R"({"jsonrpc":"2.0","id":"r1","method":"fs/read_text_file","params":{"rawInput":)" + deep + "}}");
  EXPECT_EQ(p.next_line(),
            R"({"error":{"code":-32600,"message":"the message nests deeper than 128 levels"},"id":"r1","jsonrpc":"2.0"})");
  // A notification: dropped, and the next one still arrives.
  p.say(R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"plan","entries":)" + deep +
        "}}}");
  p.say(R"({"jsonrpc":"2.0","method":"after/deep","params":{}})");
  // An answer to our call: that call fails, the next one is answered.
  auto call = p.call_async("m");
  p.next_line();
  p.say(R"({"jsonrpc":"2.0","id":1,"result":)" + deep + "}");
  auto r = call.get();
  ASSERT_FALSE(r);
  // The agent sent a result, but the client turns the refusal into a rejection of this one call,
  // and the connection stays open.
  EXPECT_EQ(r.error().text(), "agent rejected m (-32600): the message nests deeper than 128 levels");
  auto next = p.call_async("n");
  p.next_line();
  p.say(R"({"jsonrpc":"2.0","id":2,"result":)" + nested(127) + "}");  // 128 levels in all
  EXPECT_EQ(next.get()->dump(), nested(127));
  EXPECT_FALSE(p.rpc->is_closed());
  std::lock_guard lock(p.incoming->m);
  EXPECT_EQ(p.incoming->notes, (std::vector<std::string>{"after/deep"}));
}

TEST(Rpc, ACallWithALimitFailsWhenTheAgentIsSilent) {
  Peer p;
  // Calls directly because call_async cannot pass a time limit.
  auto silent = std::async(std::launch::async,
                           [&] { return p.rpc->call("session/set_config_option", json::object(), {}, 300ms); });
  p.next_line();
  auto r = silent.get();
  ASSERT_FALSE(r);
  // The text gives whole seconds, so 300 ms shows as 0.
  EXPECT_EQ(r.error().text(), "the agent did not answer session/set_config_option within 0 s");
  EXPECT_EQ(p.rpc->pending_calls(), 0u);
  p.say(R"({"id":1,"result":"late"})");  // dropped: nobody waits for it
  auto next = p.call_async("n");
  p.next_line();
  // The id is 2 because the call that timed out used up 1.
  p.say(R"({"id":2,"result":"on time"})");
  EXPECT_EQ(*next.get(), "on time");
  EXPECT_EQ(AgentError::timeout("session/set_config_option", 30).text(),
            "the agent did not answer session/set_config_option within 30 s");
}

// A sink whose first write stays stuck until the test lets it go, as a
// pipe to an agent that stopped reading.
class StuckWriter final : public ByteWriter {
 public:
  // These are shared because the writer is moved into the Rpc. The test keeps its own copies to
  // steer the writer and to read what was written.
  std::shared_ptr<std::latch> entered = std::make_shared<std::latch>(1);
  std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  bool write_all(std::string_view bytes) override {
    // The flag has no lock, so writes must come one at a time. The mutex is taken only after the
    // wait, which lets the test look at lines while the first write is stuck.
    if (first_) {
      first_ = false;
      entered->count_down();
      release->wait();
    }
    std::lock_guard lock(*m);
    // 80 bytes are enough to find the method without keeping the 1 MiB prompt.
    lines->emplace_back(bytes.substr(0, 80));
    return true;
  }
  bool flush() override { return true; }

 private:
  bool first_ = true;
};

TEST(Rpc, ACancelNeverWaitsBehindAStuckWrite) {
  auto from_agent = pipe::Pipe::create();
  auto writer = std::make_unique<StuckWriter>();
  // Copied before the move below, after which writer is null.
  auto entered = writer->entered, release = writer->release;
  auto m = writer->m;
  auto lines = writer->lines;
  auto rpc = *Rpc::start(std::make_unique<pipe::PipeReader>(from_agent), std::move(writer),
                         std::make_shared<TestIncoming>());
  auto big = std::async(std::launch::async,
                        [&] { return rpc.notify("session/prompt", {{"text", std::string(1 << 20, 'x')}}); });
  // Makes sure the large write is stuck before the cancel is sent; otherwise the cancel could go
  // first and prove nothing.
  entered->wait();
  auto started = std::chrono::steady_clock::now();
  // Success here means the message was accepted, not written: the first write still holds the
  // sink.
  ASSERT_TRUE(rpc.notify_unblocked("session/cancel", {{"sessionId", "s"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  release->count_down();
  ASSERT_TRUE(big.get());
  // The cancel is written some time after the release, so this polls for up to 200 times 10 ms, or
  // 2 s.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(*m);
      if (lines->size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(*m);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_NE((*lines)[1].find("session/cancel"), std::string::npos);
  { pipe::PipeWriter end(from_agent); }  // ends the reader
}

TEST(Rpc, AWriteTheAgentNeverReadsClosesTheConnection) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The client writes to in[1] and reads from out[0]. The test keeps the other two ends open and
  // idle, so writes stall instead of failing and the reader sees no end of input.
  auto rpc = *Rpc::start(std::make_unique<FdReader>(out[0]), std::make_unique<FdWriter>(in[1], 200ms),
                         std::make_shared<TestIncoming>());
  // 4 MiB is more than the pipe buffers, so the write stalls and the writer's 200 ms limit ends
  // it.
  auto r = rpc.call("session/prompt", {{"text", std::string(4 << 20, 'x')}});
  EXPECT_EQ(r.error(), AgentError::closed());
  EXPECT_TRUE(rpc.is_closed());
  EXPECT_EQ(rpc.close_reason(), "the agent stopped reading its input; the connection was closed");
  ::close(in[0]);
  ::close(out[1]);
}

}  // namespace
