// The client's handshake, session requests and its serving of the agent's
// requests, against scripted agents on a thread of this process.
#include "cv/agent/client.h"

#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace cv::agent;
using acp_test::init_result;
using acp_test::json;
using acp_test::result_for;
using acp_test::ScriptedAgent;

// A client joined to a scripted agent. Either client is set or error is, so tests check client
// before using it. Members are destroyed in reverse order: the client goes while the agent and the
// handler still exist.
struct Connected {
  ScriptedAgent agent;
  std::shared_ptr<acp_test::RecordingHandler> handler = std::make_shared<acp_test::RecordingHandler>();
  std::shared_ptr<AgentClient> client;
  std::optional<AgentError> error;

  explicit Connected(std::function<std::vector<json>(const json&)> on) {
    // The script must be in place before body() is started, as "initialize" arrives at once.
    agent.on_message = std::move(on);
    auto c = AgentClient::start_in_process(handler, agent.body());
    if (c) {
      client = *c;
    } else {
      error = c.error();
    }
  }
  // The messages of a method the agent received, in order; waits a little
  // for a notification, which nobody answers.
  std::vector<json> sent(const char* method, std::size_t wait_for = 0) {
    // Looks up to 200 times, 5 ms apart, so about a second. When time runs out it returns what
    // there is, and the caller's check fails; the default of 0 does not wait.
    for (int i = 0; i < 200 && collect(method).size() < wait_for; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return collect(method);
  }
  // Replies carry no method, so they read as "" and are left out.
  std::vector<json> collect(const char* method) {
    std::vector<json> out;
    for (const auto& m : agent.messages())
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }
};

// Answers "initialize" with `init` and every other request with what
// `answer` gives (or an empty result).
std::function<std::vector<json>(const json&)> script(json init,
                                                     std::function<json(const json&)> answer = nullptr) {
  // Captures by copy, because the returned function is called long after script() has ended.
  // Messages lacking a method or an id, such as notifications, get no answer.
  return [init, answer](const json& m) -> std::vector<json> {
    if (!m.contains("method") || !m.contains("id")) return {};
    if (m["method"] == "initialize") return {result_for(m, init)};
    json a = answer ? answer(m) : json::object();
    // An answer with an "error" member is sent as a JSON-RPC error, which is how refuse() below
    // makes a request fail.
    if (a.is_object() && a.contains("error")) return {{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", a["error"]}}};
    return {result_for(m, a)};
  };
}

// The capabilities mix proper values with ones of the wrong type, to show that the latter are
// dropped without failing the handshake.
TEST(Handshake, ReadsCapabilitiesAndAuthMethods) {
  Connected c(script(init_result(json::parse(R"({
    "agentCapabilities":{"loadSession":"yes","sessionCapabilities":{"resume":{},"fork":null},
      "promptCapabilities":{"image":true,"embeddedContext":1},"mcpCapabilities":{"http":false}},
    "_meta":{"steering":{"supported":true}},
    "authMethods":[{"id":"a"},{"name":"no id"},{"id":"t","name":"Term","type":"terminal","args":["--login",3],
                    "env":{"K":"v","N":1},"vars":[{"name":"X"},"Y"]}]})"))));
  ASSERT_TRUE(c.client) << c.error->text();
  const auto& caps = c.client->capabilities();
  // "yes" is not the boolean true, so it does not count.
  EXPECT_FALSE(caps.load_session);
  // An empty object announces a capability, while null, as given for fork, does not.
  EXPECT_TRUE(caps.resume);
  EXPECT_FALSE(caps.fork);
  EXPECT_TRUE(caps.image);
  // The number 1 is not taken for true either.
  EXPECT_FALSE(caps.embedded_context);
  EXPECT_TRUE(caps.steering);
  EXPECT_EQ(caps.mcp_http, McpHttp::No);
  EXPECT_EQ(c.client->agent_name(), "scripted");
  const auto& auth = c.client->auth_methods();
  // Of the three methods the one without an id is dropped.
  ASSERT_EQ(auth.size(), 2u);
  // Without a name the id serves as the name.
  EXPECT_EQ(auth[0], (AuthMethod{"a", "a", {}, std::nullopt}));
  // Entries of the wrong type are left out one by one: 3 from the arguments, N from the
  // environment and "Y" from the variables.
  EXPECT_EQ(auth[1], (AuthMethod{"t", "Term", {"X"}, AuthMethod::Terminal{{"--login"}, {{"K", "v"}}}}));
  // An agent on a thread has no process of its own, so the pid is this one's.
  EXPECT_EQ(c.client->pid(), static_cast<std::uint32_t>(::getpid()));
}

// Follows one agent that can load sessions but offers neither resume nor fork and takes no HTTP
// servers.
TEST(Sessions, McpServersResumeForkAndOptions) {
  Connected c(script(init_result(json::parse(R"({"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":false}}})")),
                     [](const json& m) -> json {
                       if (m["method"] == "session/new")
                         return {{"sessionId", "s1"},
                                 {"configOptions", json::parse(R"([{"id":"f","name":"F","type":"boolean","currentValue":true},7])")}};
                       if (m["method"] == "session/set_config_option") return {{"configOptions", "none"}};
                       return json::object();
                     }));
  ASSERT_TRUE(c.client);
  // One HTTP server and one without a type; the extra object ends up as the request's "_meta".
  SessionAddOns add_ons{{json::parse(R"({"type":"http","url":"u"})"), json::parse(R"({"name":"stdio"})")},
                        json::parse(R"({"k":1})")};
  auto s = c.client->new_session("/w", add_ons);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->session_id, "s1");
  // The stray 7 in the agent's list is skipped and the real option kept.
  ASSERT_EQ(s->config_options.size(), 1u);
  // The HTTP server is left out, because the agent said it does not support them.
  EXPECT_EQ(c.sent("session/new").at(0)["params"],
            json::parse(R"({"cwd":"/w","mcpServers":[{"name":"stdio"}],"_meta":{"k":1}})"));

  // Falls back to session/load, since the agent lacks resume. The answer is an empty object, so
  // the id is the one asked for.
  auto resumed = c.client->resume_session("old", "/w", {});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->session_id, "old");
  EXPECT_EQ(c.sent("session/load").size(), 1u);
  // Missing fork support gives a readable error.
  EXPECT_EQ(c.client->fork_session("s1", "/w", "m1").error().text(),
            "agent protocol error: the agent cannot fork sessions");

  // A boolean value is sent with "type", a string value without it; the two requests compared
  // below show both forms.
  ASSERT_TRUE(c.client->set_config_option("s1", "f", false));
  auto none = c.client->set_config_option("s1", "model", std::string("fast"));
  ASSERT_TRUE(none);
  // An answer whose options are not an array counts as an empty list, not as a failure.
  EXPECT_TRUE(none->empty());
  auto sets = c.sent("session/set_config_option");
  EXPECT_EQ(sets.at(0)["params"], json::parse(R"({"sessionId":"s1","configId":"f","type":"boolean","value":false})"));
  EXPECT_EQ(sets.at(1)["params"], json::parse(R"({"sessionId":"s1","configId":"model","value":"fast"})"));
}

// The first agent offers nothing, the second offers loading, resuming and forking.
TEST(Sessions, ResumeAndForkNeedTheirCapabilities) {
  Connected plain(script(init_result()));
  ASSERT_TRUE(plain.client);
  EXPECT_EQ(plain.client->resume_session("s", "/w", {}).error().text(),
            "agent protocol error: the agent cannot resume sessions");
  // The refusal came from the client itself: nothing was sent to the agent.
  EXPECT_TRUE(plain.sent("session/load").empty());

  Connected both(script(init_result(json::parse(
                            R"({"agentCapabilities":{"loadSession":true,"sessionCapabilities":{"resume":{},"fork":{}}}})")),
                        [](const json& m) -> json {
                          // Reads the message id at its full path in the request and gives a
                          // session just for "m1"; other ids get an empty result, which the last
                          // check needs.
                          if (m["method"] == "session/fork") return m["params"]["_meta"]["zerereviv"]["air"]["fork"]["messageId"] == "m1" ? json{{"sessionId", "f1"}} : json::object();
                          return json::object();
                        }));
  ASSERT_TRUE(both.client);
  ASSERT_TRUE(both.client->resume_session("s", "/w", {}));
  // With both ways on offer, session/resume is chosen over session/load.
  EXPECT_EQ(both.sent("session/resume").size(), 1u);
  EXPECT_EQ(*both.client->fork_session("s", "/w", "m1"), "f1");
  EXPECT_EQ(both.sent("session/fork").at(0)["params"],
            json::parse(R"({"sessionId":"s","cwd":"/w","mcpServers":[],"_meta":{"zerereviv":{"air":{"fork":{"version":1,"messageId":"m1"}}}}})"));
  // A successful answer without a session id is still an error to the caller.
  EXPECT_EQ(both.client->fork_session("s", "/w", "other").error().text(),
            "agent protocol error: the fork has no session id");
}

// Builds the object that script() turns into an error reply.
json refuse(const char* message) { return {{"error", {{"code", -32000}, {"message", message}}}}; }

// Three methods are offered: one with no variables, one whose variable is set and one whose
// variable is not. The expected order is "key", then "plain", with "missing" left untried.
TEST(Sessions, SignInRetryTriesReadyMethodsFirst) {
  ::setenv("CV_TEST_OPENAI_KEY", "sk", 1);
  // Counts session requests so that just the first is refused. The script holds it by reference,
  // so it must be declared before c and outlive it.
  int news = 0;
  Connected c(script(init_result(json::parse(
                         R"({"authMethods":[{"id":"plain"},{"id":"key","vars":[{"name":"CV_TEST_OPENAI_KEY"}]},
                                            {"id":"missing","vars":[{"name":"CV_TEST_UNSET_VAR"}]}]})")),
                     [&](const json& m) -> json {
                       if (m["method"] == "session/new") return ++news == 1 ? refuse("Authentication required") : json{{"sessionId", "s"}};
                       // The ready method is refused on purpose; otherwise "plain" would have no
                       // turn.
                       if (m["method"] == "authenticate") return m["params"]["methodId"] == "key" ? refuse("bad key") : json::object();
                       return json::object();
                     }));
  ASSERT_TRUE(c.client);
  auto s = c.client->new_session("/w", {});
  ASSERT_TRUE(s) << s.error().text();
  auto auths = c.sent("authenticate");
  ASSERT_EQ(auths.size(), 2u);
  EXPECT_EQ(auths[0]["params"], json::parse(R"({"methodId":"key"})"));
  EXPECT_EQ(auths[1]["params"], json::parse(R"({"methodId":"plain"})"));
  // One refused request and one repeat after the sign-in that worked.
  EXPECT_EQ(c.sent("session/new").size(), 2u);
}

// Four ways to end without a session, each with its own error text.
TEST(Sessions, SignInRetryGivesUpClearly) {
  // The inner function keeps the bare pointer, which is fine for the string literals passed here.
  auto refusing = [](const char* message) {
    return [message](const json& m) -> json {
      if (m["method"] == "session/new") return refuse(message);
      return refuse("nope");
    };
  };
  // A terminal sign-in cannot be done by a request, so nothing is tried and the agent's own
  // refusal is returned.
  Connected terminal_only(script(init_result(json::parse(R"({"authMethods":[{"id":"t","type":"terminal"}]})")),
                                 refusing("needs AUTH")));
  EXPECT_EQ(terminal_only.client->new_session("/w", {}).error().text(),
            "agent rejected session/new (-32000): needs AUTH");
  EXPECT_TRUE(terminal_only.sent("authenticate").empty());

  // The method's variable is unset, so it is skipped. The list of failed attempts after the colon
  // is therefore empty.
  Connected unset(script(init_result(json::parse(R"({"authMethods":[{"id":"v","vars":[{"name":"CV_TEST_UNSET_VAR"}]}]})")),
                         refusing("auth please")));
  EXPECT_EQ(unset.client->new_session("/w", {}).error().text(),
            "agent protocol error: the agent needs a sign-in that did not work: ");
  EXPECT_TRUE(unset.sent("authenticate").empty());

  // Both methods are tried in the order given and each failure is listed, parted by "; ". Here the
  // refusal says "Auth" and above "auth", so letter case does not matter.
  Connected failing(script(init_result(json::parse(R"({"authMethods":[{"id":"a"},{"id":"b"}]})")), refusing("Auth")));
  EXPECT_EQ(failing.client->new_session("/w", {}).error().text(),
            "agent protocol error: the agent needs a sign-in that did not work: a: agent rejected authenticate "
            "(-32000): nope; b: agent rejected authenticate (-32000): nope");

  // A refusal that does not speak of authentication is passed on as it is, although a sign-in
  // method is on offer.
  Connected other(script(init_result(json::parse(R"({"authMethods":[{"id":"a"}]})")), refusing("quota exceeded")));
  EXPECT_EQ(other.client->new_session("/w", {}).error().text(), "agent rejected session/new (-32000): quota exceeded");
}

TEST(Prompts, StopReasonUsageAndSteering) {
  // The prompt's text picks the answer, so one agent covers the full, the partial and the faulty
  // reply.
  Connected c(script(init_result(), [](const json& m) -> json {
    if (m["method"] == "session/prompt") {
      std::string text = m["params"]["prompt"][0]["text"];
      // Lacks the input and output counts. The usage is then dropped as a whole, while the stop
      // reason still counts.
      if (text == "bad usage") return {{"stopReason", "end_turn"}, {"usage", {{"totalTokens", 1}}}};
      if (text == "no reason") return json::object();
      return {{"stopReason", "max_tokens"}, {"usage", {{"totalTokens", 3}, {"inputTokens", 1}, {"outputTokens", 2}}}};
    }
    if (m["method"] == "_session/steering") return {{"outcome", m["params"]["prompt"][0]["text"] == "in" ? "injected" : "queued"}};
    return json::object();
  }));
  ASSERT_TRUE(c.client);
  auto full = c.client->prompt_text("s", "go");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->stop_reason.kind, StopReason::Kind::MaxTokens);
  EXPECT_EQ(full->usage->output_tokens, 2u);
  auto partial = c.client->prompt_text("s", "bad usage");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->usage);
  // A stop reason is required, so an empty result fails the prompt.
  EXPECT_EQ(c.client->prompt_text("s", "no reason").error().text(),
            "agent protocol error: session/prompt returned no stopReason");

  bool hook_ran = false;
  // The hook receives the raw reply, a JSON result here. The flag is read right after steer()
  // returns, so the hook must have run by then.
  auto injected = c.client->steer("s", {PromptBlock::text("in")}, [&](const RpcReply& r) {
    hook_ran = std::holds_alternative<json>(r);
  });
  ASSERT_TRUE(injected);
  EXPECT_TRUE(*injected);
  EXPECT_TRUE(hook_ran);
  // "queued" is a successful answer whose value is false: the text did not enter the running turn.
  EXPECT_FALSE(*c.client->steer("s", {PromptBlock::text("later")}));
  EXPECT_EQ(c.sent("_session/steering").at(0)["params"]["_meta"],
            json::parse(R"({"steering":{"idleBehavior":"promptRequired"}})"));
  ASSERT_TRUE(c.client->cancel("s"));
  // A cancel is a notification with no reply to wait for, so the test gives it time to arrive.
  EXPECT_EQ(c.sent("session/cancel", 1).at(0)["params"], json::parse(R"({"sessionId":"s"})"));
}

// The agent's own requests: sent on the prompt, answered by the client; the
// prompt ends when the last answer is in.
TEST(AgentRequests, AreServedThroughTheHandler) {
  // The string ids tell these requests' answers apart from the client's own calls, and name them
  // in the checks below.
  const std::vector<json> asks = {
      json::parse(R"({"jsonrpc":"2.0","id":"r1","method":"fs/read_text_file","params":{"sessionId":"s"}})"),
      json::parse(R"({"jsonrpc":"2.0","id":"r2","method":"fs/read_text_file","params":{"sessionId":"s","path":"/p"}})"),
      json::parse(R"({"jsonrpc":"2.0","id":"r3","method":"fs/write_text_file","params":{"sessionId":"s","path":"/p","content":""}})"),
      json::parse(R"({"jsonrpc":"2.0","id":"r4","method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[]}})"),
      json::parse(R"({"jsonrpc":"2.0","id":"r5","method":"terminal/create","params":{}})"),
  };
  // Shared with the script, which fills it on the agent's thread.
  auto answers = std::make_shared<std::map<std::string, json>>();
  json prompt_id;
  Connected c([&, answers](const json& m) -> std::vector<json> {
    if (m.value("method", "") == "initialize") return {result_for(m, init_result())};
    if (m.value("method", "") == "session/prompt") {
      // Kept because the prompt's reply is held back until the fifth answer arrives.
      prompt_id = m["id"];
      std::vector<json> out = asks;
      // Has no session id. It still reaches the handler, recorded under an empty one.
      out.push_back({{"jsonrpc", "2.0"}, {"method", "session/update"},
                     {"params", {{"update", {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "t"}}}}}}}});
      out.push_back({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "s"}}}});
      out.push_back({{"jsonrpc", "2.0"}, {"method", "other/note"}, {"params", {{"sessionId", "s"}, {"update", {}}}}});
      return out;
    }
    if (m.contains("id") && m["id"].is_string()) {
      (*answers)[m["id"]] = m;
      // Ending the prompt here means the map is complete once prompt_text returns, so the checks
      // need no waiting.
      if (answers->size() == asks.size()) return {result_for({{"id", prompt_id}}, {{"stopReason", "end_turn"}})};
    }
    return {};
  });
  ASSERT_TRUE(c.client);
  c.handler->read_refusal = "";
  ASSERT_TRUE(c.client->prompt_text("s", "go"));
  // A request lacking a required field gets the invalid-params code and the name of the field.
  EXPECT_EQ((*answers)["r1"]["error"], json::parse(R"({"code":-32602,"message":"missing field `path`"})"));
  EXPECT_EQ((*answers)["r2"]["result"], json::parse(R"({"content":"text of /p"})"));
  EXPECT_EQ((*answers)["r3"]["result"], json::object());
  // The handler picks no option in this test, which is reported to the agent as cancelled.
  EXPECT_EQ((*answers)["r4"]["result"], json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
  // An unsupported method is answered with "method not found", so the agent is not left waiting.
  EXPECT_EQ((*answers)["r5"]["error"], json::parse(R"({"code":-32601,"message":"Corvane does not implement terminal/create"})"));
  // The handler's record is guarded by its own lock, as updates are delivered from another thread.
  std::lock_guard lock(c.handler->m);
  ASSERT_EQ(c.handler->updates.size(), 1u);  // the update without "update" and the other note do nothing
  EXPECT_EQ(c.handler->updates[0].first, "");
}

// The handler refuses the read and picks an option by its id; both outcomes must reach the agent.
TEST(AgentRequests, RefusedReadsAndChosenPermissions) {
  json read = json::parse(R"({"jsonrpc":"2.0","id":1,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/p"}})");
  auto handler = std::make_shared<acp_test::RecordingHandler>();
  handler->read_refusal = "/p is outside the workspace";
  handler->permission_answer = "allow";
  // Drive ClientIncoming through a bare peer: the test is the agent.
  ScriptedAgent agent;
  // The agent is written out by hand here, so it can send requests without a prompt. Its captures
  // are references, valid because c is declared later and destroyed first.
  auto c = AgentClient::start_in_process(handler, [&](pipe::PipeReader in, pipe::PipeWriter out) {
    LineReader lines(in);
    std::string line;
    lines.read_line(line);  // initialize
    // The handshake must be answered before anything else, since the client is not handed out
    // until then.
    out.write_all(result_for(json::parse(line), init_result()).dump() + "\n");
    out.write_all(read.dump() + "\n");
    out.write_all(R"({"jsonrpc":"2.0","id":2,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"allow","name":"Allow","kind":"allow_once"}]}})" "\n");
    std::vector<json> got;
    while (got.size() < 2 && lines.read_line(line) == LineStatus::Line) got.push_back(json::parse(line));
    // The ScriptedAgent serves just as a store: the main thread reads these lines back through
    // messages().
    for (const auto& g : got) agent.received->push_back(g.dump());
  });
  ASSERT_TRUE(c);
  // Waits for about a second at most; the count is asserted next, so a timeout fails clearly.
  for (int i = 0; i < 200 && agent.messages().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto got = agent.messages();
  ASSERT_EQ(got.size(), 2u);
  // Sorted by id, because the two answers may come in either order.
  std::map<int, json> by_id;
  for (const auto& g : got) by_id[g["id"].get<int>()] = g;
  // The handler's refusal becomes the error message word for word, under the internal-error code.
  EXPECT_EQ(by_id[1]["error"], json::parse(R"({"code":-32603,"message":"/p is outside the workspace"})"));
  EXPECT_EQ(by_id[2]["result"], json::parse(R"({"outcome":{"optionId":"allow","outcome":"selected"}})"));
}

// Requests whose strings do not decode (a lone surrogate, a control
// character not escaped, an unknown escape) are answered with why, never
// left waiting; a whole surrogate pair is text. An answer to our call like
// that fails the call, a notification like that is dropped, and the
// connection goes on.
TEST(AgentRequests, TextThatIsNotValidIsAnsweredWithWhy) {
  // Builds the expected error; the code is JSON-RPC's "invalid request".
  auto invalid = [](const std::string& what) {
    return json{{"code", -32600}, {"message", "the text is not valid: it holds " + what}};
  };
  // Each line's id must be its position plus one, because the checks find the answer by position.
  struct Case {
    std::string line;
    json answer;  // the error, or the result
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"fs/write_text_file","params":{"sessionId":"s","path":"/p","content":"a\ud800b"}})",
       invalid(R"(a lone surrogate (\ud800))")},
      {R"({"jsonrpc":"2.0","id":2,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/\udc00"}})",
       invalid(R"(a lone surrogate (\udc00))")},
      {R"({"jsonrpc":"2.0","id":3,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/\uDBFF\u0041"}})",
       invalid(R"(a lone surrogate (\uDBFF))")},
      {R"({"jsonrpc":"2.0","id":4,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t","title":"\udc00\ud800"},"options":[]}})",
       invalid(R"(a lone surrogate (\udc00))")},
      {R"({"jsonrpc":"2.0","id":5,"method":"fs/write_text_file","params":{"sessionId":"s","path":"/p","content":"a)" "\t" R"(b"}})",
       invalid("a control character (U+0009) that is not escaped")},
      {R"({"jsonrpc":"2.0","id":6,"method":"terminal/create","params":{"command":"\q"}})",
       invalid(R"(an unknown escape (\q))")},
      {R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/\u12"}})",
       invalid(R"(an escape \u without four hex digits)")},
      {R"({"jsonrpc":"2.0","id":8,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/\ud83d\ude00"}})",
       json{{"content", "text of /\xF0\x9F\x98\x80"}}},
  };
  auto handler = std::make_shared<acp_test::RecordingHandler>();
  // The agent's thread fills the map while the test polls it, hence the mutex beside it. Both are
  // shared so that they live as long as either side needs them.
  auto answers = std::make_shared<std::map<int, json>>();
  auto lock = std::make_shared<std::mutex>();
  auto c = AgentClient::start_in_process(handler, [&, answers, lock](pipe::PipeReader in, pipe::PipeWriter out) {
    LineReader lines(in);
    std::string line;
    lines.read_line(line);  // initialize
    out.write_all(result_for(json::parse(line), init_result()).dump() + "\n");
    // A notification has no id, so there is nobody to answer.
    out.write_all(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"\ud800"}}}})" "\n");
    // Sent without waiting for answers, so the client has to cope with good and bad requests in a
    // row.
    for (const auto& k : cases) out.write_all(k.line + "\n");
    // A readable update after the bad lines shows that the client went on reading.
    out.write_all(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"after"}}}})" "\n");
    while (lines.read_line(line) == LineStatus::Line) {
      json m = json::parse(line);
      if (m.value("method", "") == "session/prompt") {
        // The reply carries the right id but a broken string, so the client must match it to the
        // waiting prompt without decoding that text.
        out.write_all(R"({"jsonrpc":"2.0","id":)" + m["id"].dump() + R"(,"result":{"stopReason":"end_turn\udfff"}})" "\n");
        continue;
      }
      std::lock_guard g(*lock);
      (*answers)[m["id"].get<int>()] = m;
    }
  });
  ASSERT_TRUE(c);
  for (int i = 0; i < 400; ++i) {
    {
      // Held just for the look at the size and released before the sleep, so the agent's thread
      // can store answers meanwhile.
      std::lock_guard g(*lock);
      if (answers->size() == cases.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard g(*lock);
    // Comes first because the lookup below would insert an empty entry for a missing id.
    ASSERT_EQ(answers->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const json& got = (*answers)[static_cast<int>(i + 1)];
      // Each case holds either an error or a result, so whichever the answer has is compared.
      EXPECT_EQ(got.contains("error") ? got["error"] : got["result"], cases[i].answer) << cases[i].line;
    }
  }
  auto prompt = (*c)->prompt_text("s", "go");
  ASSERT_FALSE(prompt);
  // The client words its own finding as a rejection by the agent, under the same code as the
  // answers above.
  EXPECT_EQ(prompt.error().text(),
            R"(agent rejected session/prompt (-32600): the text is not valid: it holds a lone surrogate (\udfff))");
  EXPECT_FALSE((*c)->closed());
  // Two updates were sent and one is recorded.
  ASSERT_EQ(handler->wait_updates(1), 1u);  // only the notification that reads
  std::lock_guard g(handler->m);
  // Of the read requests just the one with the whole pair reached the handler, decoded; the broken
  // paths were answered before it.
  EXPECT_EQ(handler->reads, std::vector<std::string>{"/\xF0\x9F\x98\x80"});
}

// A prompt that is still waiting must fail when the agent ends, not hang.
TEST(InProcess, AgentThatEndsGivesExitedWithNoOutput) {
  Connected c([](const json& m) -> std::vector<json> {
    if (m.value("method", "") == "initialize") return {result_for(m, init_result())};
    return {};
  });
  ASSERT_TRUE(c.client);
  // The agent above answers nothing else; ending its input ends it.
  auto pending = std::async(std::launch::async, [&] { return c.client->prompt_text("s", "x"); });
  // Gives the prompt time to be sent, so that the kill meets a call in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.client->kill();
  // get() waits for the other thread. An agent on a thread has no captured output, so nothing
  // follows the line break.
  EXPECT_EQ(pending.get().error().text(), "the agent exited; last output:\n");
}

}  // namespace
