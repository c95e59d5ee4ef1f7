// The scripted agent's transport: input lines, dispatch by method, the wire
// form of what it writes, client calls and the end of the agent.
#include <future>

#include "cv/agent/fake/agent.h"
#include "cv/agent/fake/sessions.h"
#include "rig.h"

namespace cv::agent::fake {
namespace {

using testing::Rig;

// The whole agent on its own thread behind the two in-memory pipes.
class PipeRig {
 public:
  // Members are initialised in the order they are declared, not as listed here: both pipes first,
  // then source_, which needs from_agent_, then reader_, which needs source_. Keep that order when
  // adding members.
  PipeRig() : to_agent_(pipe::Pipe::create()), from_agent_(pipe::Pipe::create()), reader_(source_) {
    std::promise<std::optional<std::string>> done;
    // The future has to be taken before the promise moves into the thread; a moved-from promise
    // has no state to hand out.
    result_ = done.get_future();
    // The thread captures its own promise, reader and writer and never `this`, so it may outlive
    // the rig. The lambda is mutable because it moves out of its captures and sets the promise.
    std::thread([done = std::move(done), in = pipe::PipeReader(to_agent_),
                 out = pipe::PipeWriter(from_agent_)]() mutable {
      done.set_value(run(std::make_unique<pipe::PipeReader>(std::move(in)),
                         std::make_unique<pipe::PipeWriter>(std::move(out))));
    }).detach();
  }
  // Nobody joins the thread, so closing its input is what lets an idle agent finish. Tests may
  // have called close_input already, so closing twice has to work.
  ~PipeRig() { to_agent_->close(); }

  void write(std::string_view bytes) { to_agent_->write(bytes); }
  void close_input() { to_agent_->close(); }
  // The next line from the agent, or nothing at the end of its output.
  std::optional<std::string> line() {
    std::string text;
    // Every status other than a full line becomes nullopt, so a test cannot tell a read error from
    // the end of output.
    if (reader_.read_line(text) != LineStatus::Line) return std::nullopt;
    return text;
  }
  // The fatal error the agent ended with, once it has ended.
  std::optional<std::string> result() { return result_.get(); }

 private:
  std::shared_ptr<pipe::Pipe> to_agent_, from_agent_;
  pipe::PipeReader source_{from_agent_};
  LineReader reader_;
  // get() waits until run has returned and then empties the future, so result() can be called only
  // once per rig.
  std::future<std::optional<std::string>> result_;
};

TEST(FakeTransport, SkipsNonJsonLinesAndDropsWhatIsNotARequest) {
  PipeRig rig;
  // Skipped by the input thread, dropped by the main loop, or no id: none of
  // them is answered, so the first line out answers the last request.
  rig.write("\n");
  rig.write("hello\n");
  rig.write("42\r\n");
  // The newline is a separate literal because a raw string would keep \n as two characters. This
  // message is a response that no call is waiting for.
  rig.write(R"({"id":5,"result":{}})" "\n");
  rig.write(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})" "\n");
  // It has an id, but a method that is not text does not make a request, so not even an error
  // comes back.
  rig.write(R"({"id":3,"method":7})" "\n");
  rig.write(R"({"jsonrpc":"2.0","id":7,"method":"session/load","params":{}})" "\r\n");
  EXPECT_EQ(rig.line(), R"({"error":{"code":-32601,"message":"not supported"},"id":7,"jsonrpc":"2.0"})");
  rig.close_input();
  EXPECT_EQ(rig.line(), std::nullopt) << "the end of input closes the agent's output";
  // Input that ends while no call is open is a normal end, without a fatal error.
  EXPECT_EQ(rig.result(), std::nullopt);
}

TEST(FakeTransport, InvalidUtf8EndsTheInputButQueuedRequestsAreAnswered) {
  PipeRig rig;
  // The bytes ff and fe cannot occur in UTF-8. Unlike "hello" above, which is skipped, they stop
  // the reading, so "b" is never seen while "a", queued before them, is answered.
  rig.write(R"({"id":"a","method":"nope"})" "\n" "\xff\xfe\n" R"({"id":"b","method":"nope"})" "\n");
  EXPECT_EQ(rig.line(), R"({"error":{"code":-32601,"message":"not supported"},"id":"a","jsonrpc":"2.0"})");
  EXPECT_EQ(rig.line(), std::nullopt);
}

TEST(FakeTransport, AnswersWithTheIdAsReceived) {
  struct Case {
    const char* request;
    const char* answer;
  };
  // Ids return with their JSON type: number, text, null or negative. A null id is still answered,
  // unlike a missing one, and "Initialize" fails because method names are case-sensitive.
  const Case cases[] = {
      {R"({"id":7,"method":"session/load"})",
       R"({"error":{"code":-32601,"message":"not supported"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":"x-1","method":"Initialize"})",
       R"({"error":{"code":-32601,"message":"not supported"},"id":"x-1","jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"_session/steering"})",
       R"({"id":null,"jsonrpc":"2.0","result":{"outcome":"promptRequired"}})"},
      {R"({"id":-4,"method":"_session/steering","params":{"prompt":[]}})",
       R"({"id":-4,"jsonrpc":"2.0","result":{"outcome":"promptRequired"}})"},
  };
  for (const Case& c : cases) {
    Rig rig;
    EXPECT_FALSE(rig.handle(c.request));
    EXPECT_EQ(rig.lines(), std::vector<std::string>{c.answer}) << c.request;
  }
}

TEST(FakeTransport, ClientCallHoldsBackOtherMessagesUntilTheTurnEnds) {
  Rig rig;
  rig.handle(R"({"id":1,"method":"session/new","params":{"cwd":"/w"}})");
  rig.lines();
  // Starting at 3 lets the text id "3" below differ from the awaited id in type alone.
  rig.agent().next_call_id = 3;
  // While "read" waits for call 3, a prompt, a response with a text id and a
  // cancel arrive first; only the response to 3 ends the wait.
  rig.send(testing::prompt_request(9, "s", "hello"));
  rig.send(R"({"id":"3","result":{"content":"no"}})");
  rig.send(R"({"method":"session/cancel","params":{"sessionId":"s"}})");
  rig.send(R"({"id":3,"jsonrpc":"2.0","result":{"content":"abc"}})");
  EXPECT_FALSE(rig.prompt("s", "read notes.txt", 2));
  std::vector<std::string> lines = rig.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The relative path is joined to the session/new folder: "/w" and "notes.txt" give
  // "/w/notes.txt".
  EXPECT_EQ(lines[0],
            R"({"id":3,"jsonrpc":"2.0","method":"fs/read_text_file","params":{"path":"/w/notes.txt","sessionId":"s"}})");
  EXPECT_EQ(lines[1], testing::update_line("s", testing::chunk("read: abc", "s", 0)));
  EXPECT_EQ(lines[3], testing::result_line("2", "end_turn", 1));
  // Kept are prompt 9, the response with the text id and the cancel; the response to 3 was used up
  // by the call.
  ASSERT_EQ(rig.agent().held_back.size(), 3u);
  EXPECT_EQ(rig.agent().held_back.front()["id"], 9);
  EXPECT_EQ(rig.agent().next_call_id, 4u);
}

TEST(FakeTransport, HeldBackMessagesAreHandledAfterTheTurnInArrivalOrder) {
  PipeRig rig;
  // All four messages go in ahead of the permission response, so the agent has to read past the
  // last three to reach it.
  rig.write(testing::prompt_request(1, "s", "ask").dump() + "\n" +
            R"({"id":2,"method":"_session/steering","params":{"prompt":[]}})" "\n" +
            R"({"method":"session/cancel","params":{"sessionId":"s"}})" "\n" +
            R"({"id":3,"method":"session/load"})" "\n");
  auto call = rig.line();
  ASSERT_TRUE(call);
  // The agent numbers its own calls, so this 1 has nothing to do with the prompt's id 1.
  EXPECT_EQ(Json::parse(*call)["id"], 1);
  rig.write(R"({"id":1,"result":{"outcome":{"outcome":"selected","optionId":"reject"}}})" "\n");
  EXPECT_EQ(rig.line(), testing::update_line("s", testing::chunk("permission: reject", "s", 0)));
  EXPECT_EQ(rig.line(), testing::usage_line("s", 1));
  EXPECT_EQ(rig.line(), testing::result_line("1", "end_turn", 1));
  // The held cancel came between requests 2 and 3 but writes no line, so their answers follow each
  // other directly.
  EXPECT_EQ(rig.line(), R"({"id":2,"jsonrpc":"2.0","result":{"outcome":"promptRequired"}})");
  EXPECT_EQ(rig.line(), R"({"error":{"code":-32601,"message":"not supported"},"id":3,"jsonrpc":"2.0"})");
}

TEST(FakeTransport, ClosingTheInputDuringACallIsFatalAndClosesTheOutput) {
  PipeRig rig;
  rig.write(testing::prompt_request(1, "s", "ask").dump() + "\n");
  // Waiting for the call makes sure the agent is inside the turn when the input closes. The same
  // close outside a call ends with no error.
  auto call = rig.line();
  ASSERT_TRUE(call);
  EXPECT_EQ(Json::parse(*call)["method"], "session/request_permission");
  rig.close_input();
  EXPECT_EQ(rig.line(), std::nullopt);
  EXPECT_EQ(rig.result(), "client closed during a call");
}

TEST(FakeTransport, CrashStopsTheAgentWithoutAWord) {
  PipeRig rig;
  rig.write(testing::prompt_request(1, "s", "crash now").dump() + "\n" +
            R"({"id":2,"method":"session/load"})" "\n");
  // Neither the crashing prompt nor the request queued behind it is answered, and the result is
  // empty, just as after a normal end.
  EXPECT_EQ(rig.line(), std::nullopt);
  EXPECT_EQ(rig.result(), std::nullopt);
}

TEST(FakeTransport, ChunksOfOneTurnShareAMessageIdAndTheNextTurnMovesOn) {
  Rig rig;
  rig.prompt("s", "hello");
  std::vector<std::string> first = rig.lines();
  rig.prompt("t", "hello", 2);
  std::vector<std::string> second = rig.lines();
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(first[1], testing::update_line("s", testing::chunk("Hel", "s", 0)));
  EXPECT_EQ(first[2], testing::update_line("s", testing::chunk("lo!", "s", 0)));
  // The count went from 0 to 1 although the session changed from "s" to "t", so it belongs to the
  // agent and not to a session.
  EXPECT_EQ(second[1], testing::update_line("t", testing::chunk("Hel", "t", 1)));
  EXPECT_EQ(second[4], testing::result_line("2", "end_turn", 2));
}

TEST(FakeTransport, UnescapeNewlinesTouchesOnlyBackslashN) {
  // In `\\n` the first backslash is kept and the second joins the n to make a newline, so a
  // backslash cannot escape another. `\t` and the lone backslash at the end stay as they are.
  EXPECT_EQ(unescape_newlines(R"(a\nb\\n\t\)"), "a\nb\\\n\\t\\");
  EXPECT_EQ(unescape_newlines(""), "");
}

TEST(FakeTransport, OutputStaysOpenWhileAThreadHoldsIt) {
  PipeRig rig;
  rig.write(testing::prompt_request(1, "s", "agents 150 /nonexistent-dir/x.txt").dump() + "\n");
  // The whole turn is read before the input closes, so the lines read later can only be the
  // subagent's.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.line());  // spawned, tool call, chunk, usage, result
  rig.close_input();
  // This returns once run has ended, which shows that run does not wait for the subagent's output
  // to be read.
  EXPECT_EQ(rig.result(), std::nullopt);
  // The agent has ended, but the subagent's thread still writes its four lines.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.line()) << i;
  // The output closes only when its last holder is gone, here the subagent's thread after its
  // fourth line.
  EXPECT_EQ(rig.line(), std::nullopt);
}

}  // namespace
}  // namespace cv::agent::fake
