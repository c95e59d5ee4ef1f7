// A stream's agent driven through the program's own transport: its session
// opened on demand, follow-ups steered into a running turn or queued behind
// it, permission requests answered and cancelled, teammates' requests, and
// the refusals of these commands' arguments.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// Each test gets its own program on a fresh data folder and one new stream, whose id SetUp keeps
// in stream_. Commands go out through call, which gives the whole reply with its "ok" or "err";
// what the agent does later is read through event, which looks only at that stream. Prompts such
// as "wait", "busy 1500" and "ask" are cues to the fake agent that pick how its turn behaves.
// Events of one name are taken in turn, so a test has to read the end of one turn before it looks
// for the end of the next.
class ServeAgents : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test's body from running, so a body can rely on a program
  // that answers and on a stream_ that is set.
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    json made = call("create_stream", {{"title", "agents"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    stream_ = made["ok"]["id"];
  }
  json call(const std::string& cmd, json args) { return served_.calls->call(cmd, std::move(args)); }
  // Tests take a null result to mean that no such event came, and check for it before they read
  // fields.
  json event(const std::string& name) { return served_.calls->event(name, stream_); }
  // Sends a prompt and waits until its turn runs.
  void start_turn(const std::string& prompt) {
    // The reply says nothing of the turn's outcome. That comes later as a turn-finished event,
    // which is left for the caller to read.
    ASSERT_EQ(call("prompt_agent", {{"stream", stream_}, {"prompt", prompt}})["ok"], nullptr);
    // 500 rounds of 10 ms bound the wait to about 5 s plus the time of the calls. Running out of
    // rounds is no failure here: a short turn may be over before the first look finds it busy, and
    // the caller's own event check decides.
    for (int i = 0; i < 500 && call("stream_busy", {{"stream", stream_}})["ok"] != true; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The stream's activity is the idle record, every key written.
  void expect_idle() {
    json idle = call("agent_activity", {{"stream", stream_}})["ok"];
    // The whole object is compared, so a key that is missing, added or left out for being null
    // fails the test. The empty lists are spelled json::array() because empty braces would make a
    // null.
    EXPECT_EQ(idle, (json{{"state", "idle"}, {"detail", nullptr}, {"sinceMs", nullptr}, {"heardMs", nullptr},
                          {"log", nullptr}, {"tail", json::array()}, {"wakeMs", nullptr}, {"turn", nullptr},
                          {"agents", json::array()}}));
  }
  // What the agent said on the stream so far.
  std::string said() const { return served_.calls->said(stream_); }

  // Declared before served_, so the folder's path exists when the program is started on it, and
  // the folder is destroyed only after served_ is.
  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  std::string stream_;
};

TEST_F(ServeAgents, AnIdleAgentDoesNothingAndRanNothing) {
  expect_idle();
  EXPECT_EQ(call("stream_agents", {{"stream", stream_}})["ok"], json::array());
  // The two commands treat an id they do not know differently: stream_agents refuses it, while
  // agent_activity below reports it as idle like any stream without a turn.
  EXPECT_EQ(call("stream_agents", {{"stream", "nope"}})["err"], "unknown stream nope");
  EXPECT_EQ(call("agent_activity", {{"stream", "nope"}})["ok"]["state"], "idle");
}

TEST_F(ServeAgents, TheSessionOpensOnDemandAndRefusesOddSettingValues) {
  json session = call("agent_session", {{"stream", stream_}});
  ASSERT_TRUE(session.contains("ok")) << session.dump();
  EXPECT_EQ(session["ok"]["started"], true);
  EXPECT_EQ(session["ok"]["agentId"], "fake");
  // The preview must name the very session just opened, which shows that asking for it neither
  // starts another nor falls back to a record without one.
  EXPECT_EQ(call("session_preview", {{"stream", stream_}})["ok"]["session"], session["ok"]["session"]);
  // The value's type is what is refused, and the text repeats the value as JSON. A boolean for the
  // same option is accepted in the next test.
  EXPECT_EQ(call("set_agent_option", {{"stream", stream_}, {"id", "fast"}, {"value", 3}})["err"],
            "unsupported setting value 3");
  EXPECT_EQ(call("set_agent_option", {{"stream", stream_}, {"id", "fast"}, {"value", nullptr}})["err"],
            "unsupported setting value null");
}

TEST_F(ServeAgents, ChoicesWithoutASessionReportTheirPreview) {
  // A session start leaves the agent's options behind for later previews.
  ASSERT_TRUE(call("agent_session", {{"stream", stream_}}).contains("ok"));
  // Taken here so that the session-changed read after set_agent is the one that command caused,
  // not this older one with started true.
  EXPECT_EQ(event("session-changed")["started"], true);
  json chosen = call("set_agent", {{"stream", stream_}, {"agent", "fake"}});
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  // Choosing an agent, even the same one, leaves the stream without a started session. The reply
  // and the event carry the same record, so a page that only listens learns as much as the one
  // that asked.
  EXPECT_EQ(chosen["ok"]["started"], false);
  EXPECT_EQ(event("session-changed"), chosen["ok"]);
  // No session runs at this point, so the option is set on the preview, and the change is
  // announced in the same way.
  json set = call("set_agent_option", {{"stream", stream_}, {"id", "fast"}, {"value", true}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(event("session-changed"), set["ok"]);

  // The usage figures are read only after the turn has finished, as it is the turn that brings
  // them.
  start_turn("hello");
  ASSERT_FALSE(event("turn-finished").is_null());
  json usage = call("session_preview", {{"stream", stream_}})["ok"]["usage"];
  EXPECT_EQ(usage["contextSize"], 200000);
  // The reset time, 1900000000000, is far past what 32 bits hold (4294967295), so this also checks
  // that it is carried through as a 64-bit number.
  EXPECT_EQ(usage["rateLimit"],
            (json{{"status", "allowed"}, {"window", "five_hour"}, {"usedPercent", 25.0}, {"resetsAtMs", 1900000000000ULL}}));
}

TEST_F(ServeAgents, AFollowUpIsSteeredIntoTheTurnOrQueuedBehindIt) {
  start_turn("wait");
  // The first piece of the agent's answer shows that the turn is under way, so the follow-up below
  // meets a working agent and not one still starting.
  ASSERT_FALSE(event("agent-delta").is_null());
  EXPECT_EQ(call("agent_activity", {{"stream", stream_}})["ok"]["state"], "working");
  // The spaces around the text are dropped on the way: the last check of this test finds "steered:
  // also this" in what the agent said.
  EXPECT_EQ(call("follow_up", {{"stream", stream_}, {"text", "  also this  "}})["ok"], "steered");
  ASSERT_FALSE(event("turn-finished").is_null());

  // A turn that does not listen while it works leaves the message waiting.
  start_turn("busy 1500");
  EXPECT_EQ(call("follow_up", {{"stream", stream_}, {"text", "hello again"}})["ok"], "queued");
  // Two ends are expected, in this order: the busy turn's, then that of the queued message, which
  // runs as a turn of its own and so has another id. The end of the "wait" turn was read above and
  // cannot be mistaken for the first.
  json first = event("turn-finished");
  ASSERT_FALSE(first.is_null());
  json queued = event("turn-finished");
  ASSERT_FALSE(queued.is_null());
  EXPECT_NE(queued["turn"], first["turn"]);
  // Once its turn has run, the message must be gone from the queue; one left there could be sent
  // again.
  EXPECT_EQ(call("queued_messages", {{"stream", stream_}})["ok"], json::array());
  EXPECT_NE(said().find("steered: also this"), std::string::npos) << said();
}

TEST_F(ServeAgents, PermissionRequestsAreAnsweredOrCancelled) {
  // Each row is the option sent, the agent's last words and the turn's stop reason. A null option
  // withdraws the request: the agent hears "permission: cancelled" and the turn stops as
  // "cancelled" instead of "end_turn". Both rounds run on the same stream.
  for (auto [option, heard, stop] : {std::tuple{json("allow"), "permission: allow", "end_turn"},
                                     std::tuple{json(nullptr), "permission: cancelled", "cancelled"}}) {
    start_turn("ask");
    json asked = event("permission-request");
    ASSERT_TRUE(asked.is_object()) << asked.dump();
    // The page reads the request's keys in their fixed order.
    auto keys = [](const nlohmann::ordered_json& o) {
      // The parameter is an ordered_json because the plain json type sorts its keys by name, which
      // would hide the order that is being checked.
      std::vector<std::string> out;
      for (const auto& [key, value] : o.items()) out.push_back(key);
      return out;
    };
    // The event is parsed again from its raw text for its key order, and before any further call,
    // while it is still the last event received.
    auto sent = nlohmann::ordered_json::parse(served_.calls->last_event_text())["payload"];
    EXPECT_EQ(keys(sent),
              (std::vector<std::string>{"id", "stream", "turn", "callId", "title", "toolKind", "options", "plan"}));
    ASSERT_FALSE(sent["options"].empty());
    EXPECT_EQ(keys(sent["options"][0]), (std::vector<std::string>{"optionId", "name", "kind"}));
    EXPECT_EQ(asked["toolKind"], "execute");
    const std::string id = asked["id"];
    // A page that opens now reads the waiting request as the event had it.
    EXPECT_EQ(call("pending_permissions", json::object())["ok"], json::array({asked}));
    EXPECT_EQ(call("answer_permission", {{"id", id}, {"option", option}})["ok"], nullptr);
    EXPECT_EQ(call("pending_permissions", json::object())["ok"], json::array());
    // A second answer finds nothing waiting and changes nothing.
    EXPECT_EQ(call("answer_permission", {{"id", id}, {"option", "reject"}})["ok"], nullptr);
    json finished = event("turn-finished");
    ASSERT_TRUE(finished.is_object());
    EXPECT_EQ(finished["stopReason"], stop) << finished.dump();
    // Only the end is compared, since the stream gathers what was said in both rounds: in the
    // second, the text of the first still stands before it.
    EXPECT_TRUE(said().ends_with(heard)) << said();
  }
}

TEST_F(ServeAgents, RequestsArePostedAndDeclinedOnTheStream) {
  // The intent is given with a capital here and in lower case further down. The blanks around the
  // text do not make it empty, while a text of blanks alone is refused below.
  json posted = call("post_request", {{"stream", stream_}, {"intent", "Feedback"}, {"text", "  why this?  "}});
  ASSERT_TRUE(posted.contains("ok")) << posted.dump();
  EXPECT_EQ(posted["ok"]["kind"], "agent_request");
  // The answer reads as the request read back does: pending, not sent yet.
  const json read_back = call("stream_events", {{"stream", stream_}})["ok"];
  // back() on an empty array is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(read_back.empty());
  EXPECT_EQ(read_back.back(), posted["ok"]);
  EXPECT_EQ(posted["ok"]["data"]["sent"], false);
  EXPECT_EQ(posted["ok"]["data"]["state"], "pending");
  EXPECT_EQ(call("post_request", {{"stream", stream_}, {"intent", "feedback"}, {"text", " \n "}})["err"],
            "message is empty");
  // Declining a request that does not exist is answered with null, but an unknown stream is still
  // refused. Sending is stricter: send_request reports the same missing request as an error.
  EXPECT_EQ(call("decline_request", {{"stream", stream_}, {"request", "no-such-request"}})["ok"], nullptr);
  EXPECT_EQ(call("decline_request", {{"stream", "nope"}, {"request", "r"}})["err"], "unknown stream nope");
  const std::string gone = "that request is no longer waiting";
  EXPECT_EQ(call("send_request", {{"stream", stream_}, {"request", "no-such-request"}})["err"], gone);
}

// A command that waits on its agent (one that never answers the setting)
// holds up no other page's calls nor the page's own files.
TEST_F(ServeAgents, ACommandWaitingOnItsAgentHoldsUpNoOtherCall) {
  // The session has to be open first. Without one the option would be set on the preview, as an
  // earlier test does, and no agent would keep the command waiting.
  ASSERT_TRUE(call("agent_session", {{"stream", stream_}}).contains("ok"));
  // Sent as raw text because call would wait for the reply, and this setting never gets one.
  served_.page->send_text(
      json{{"id", 1},
           {"cmd", "set_agent_option"},
           {"args", {{"stream", stream_}, {"id", "model"}, {"value", "fake-silent"}}}}
          .dump());
  // Gives the program time to take up the command, so that the calls below are measured while it
  // waits and not before.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  using Clock = std::chrono::steady_clock;
  const Served at = *served_.served;
  // Gives the body's result with the time it took in whole milliseconds, on a clock that does not
  // jump when the system time is set.
  auto timed = [](auto body) {
    auto start = Clock::now();
    bool ok = body();
    return std::pair{ok, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  };
  auto other_page = std::async(std::launch::async, [&] {
    try {
      Page second(at);
      // The second page connects before the clock starts, so only the list_streams call itself is
      // timed.
      return timed([&] { return second.call(2, "list_streams").contains("ok"); });
    } catch (const std::exception&) {
      // A failed client gives false and -1 ms instead of throwing out of get(), so both results
      // are still reported. The type matches what timed returns, as the lambda needs.
      return std::pair{false, std::chrono::milliseconds(-1)};
    }
  });
  auto asset = std::async(std::launch::async, [&] {
    try {
      return timed([&] { return http_get(at.port, "/", fmt::format("127.0.0.1:{}", at.port)).status == 200; });
    } catch (const std::exception&) {
      return std::pair{false, std::chrono::milliseconds(-1)};
    }
  });
  // A stalled program is ended so that the clients give up.
  if (other_page.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
      asset.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    // The two waits come to 6 s at most. Without the kill, get() below would block for as long as
    // a stalled program kept its clients waiting.
    served_.program.child().kill_and_wait();
  }
  auto [listed, list_ms] = other_page.get();
  auto [served_page, asset_ms] = asset.get();
  EXPECT_TRUE(listed);
  EXPECT_TRUE(served_page);
  EXPECT_LT(list_ms.count(), 200) << "list_streams";
  EXPECT_LT(asset_ms.count(), 200) << "the page";
  // The -1 of a failed client would pass the limit of 200 ms above, so the lower bound is checked
  // as well.
  EXPECT_GE(list_ms.count(), 0);
  EXPECT_GE(asset_ms.count(), 0);
}

TEST_F(ServeAgents, ArgumentsAreRefusedByKeyWithTheReadersTexts) {
  // The common start of a refusal. For key "stream" and command "agent_session" it gives "invalid
  // args `stream` for command `agent_session`: ", and the row adds the reason, such as "invalid
  // type: integer `1`, expected a string".
  auto lead = [](const char* key, const char* cmd) {
    return fmt::format("invalid args `{}` for command `{}`: ", key, cmd);
  };
  const std::string s = stream_;
  // One refused call and its exact text. Rows without lead() have well-formed arguments and are
  // refused for the state they meet, such as a stream without history. In the nested lists, three
  // opening braces make an array holding one object, so {{{"name", "a"}}} is one attachment
  // without its data.
  struct Case {
    const char* cmd;
    json args;
    std::string err;
  } cases[] = {
      {"agent_session", json::object(), lead("stream", "agent_session") + "command agent_session missing required key stream"},
      {"agent_session", {{"stream", 1}}, lead("stream", "agent_session") + "invalid type: integer `1`, expected a string"},
      {"answer_permission", {{"option", "allow"}},
       lead("id", "answer_permission") + "command answer_permission missing required key id"},
      {"answer_permission", {{"id", "p"}, {"option", 2}},
       lead("option", "answer_permission") + "invalid type: integer `2`, expected a string"},
      {"post_request", {{"stream", s}, {"text", "t"}},
       lead("intent", "post_request") + "command post_request missing required key intent"},
      {"post_request", {{"stream", s}, {"intent", "question"}, {"text", json::array()}},
       lead("text", "post_request") + "invalid type: sequence, expected a string"},
      {"decline_request", {{"stream", s}}, lead("request", "decline_request") + "command decline_request missing required key request"},
      {"new_stream_from", {{"stream", s}}, lead("workspace", "new_stream_from") + "command new_stream_from missing required key workspace"},
      {"new_stream_from", {{"stream", s}, {"workspace", "/nowhere"}}, "there is no history to summarize yet"},
      {"new_stream_from", {{"stream", "nope"}, {"workspace", "/nowhere"}}, "unknown stream nope"},
      {"prompt_agent", {{"stream", "nope"}, {"prompt", "x"}}, "unknown stream nope"},
      {"follow_up", {{"stream", "nope"}, {"text", "x"}}, "unknown stream nope"},
      {"follow_up", {{"stream", s}, {"text", "x"}, {"attachments", {{{"name", "a"}}}}},
       lead("attachments", "follow_up") + "missing field `data`"},
      {"follow_up", {{"stream", s}, {"text", "x"}, {"attachments", {{{"name", "a"}, {"data", 5}}}}},
       lead("attachments", "follow_up") + "invalid type: integer `5`, expected a string"},
      {"answer_questions", {{"stream", s}}, lead("answers", "answer_questions") + "command answer_questions missing required key answers"},
      {"answer_questions", {{"stream", s}, {"answers", {{{"id", "q1"}}}}}, lead("answers", "answer_questions") + "missing field `answer`"},
      {"answer_questions", {{"stream", s}, {"answers", {{{"id", 1}, {"answer", "a"}}}}},
       lead("answers", "answer_questions") + "invalid type: integer `1`, expected a string"},
      {"answer_questions", {{"stream", s}, {"answers", "yes"}},
       lead("answers", "answer_questions") + "invalid type: string \"yes\", expected a sequence"},
      {"answer_questions", {{"stream", s}, {"answers", json::array()}}, "message is empty"},
      {"answer_questions", {{"stream", s}, {"answers", {{{"id", "q1"}, {"answer", "  "}}}}}, "message is empty"},
      {"answer_questions", {{"stream", s}, {"answers", {{{"id", "q1"}, {"answer", "yes"}}}}},
       "the agent asked no question q1 here"},
      {"undo_turn", {{"stream", s}}, "there is no finished turn to undo"},
      {"undo_turn", {{"stream", false}}, lead("stream", "undo_turn") + "invalid type: boolean `false`, expected a string"},
      {"prompt_agent", {{"stream", s}, {"prompt", "x"}, {"attachments", "a.txt"}},
       lead("attachments", "prompt_agent") + "invalid type: string \"a.txt\", expected a sequence"},
  };
  for (const auto& c : cases) {
    json got = call(c.cmd, c.args);
    // The full reply is compared, so an "ok" beside the "err" would fail too. last_id() is read
    // after the call has returned and is therefore the id of this very request.
    EXPECT_EQ(got, (json{{"id", served_.calls->last_id()}, {"err", c.err}})) << c.cmd << " " << c.args.dump();
  }
}

}  // namespace
#endif
