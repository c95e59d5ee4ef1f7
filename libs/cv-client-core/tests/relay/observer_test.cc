// The bridge's observer: what each message of the conversation reports, and
// how the desktop program's add-ons amend session starts and prompts.
#include "cv/core/relay/observer.h"

#include <gtest/gtest.h>

namespace cv::core::relay {
namespace {

using json = nlohmann::json;

// Plays the desktop program: it gives back whatever answer the test has set, or none, and keeps
// each ask as JSON text so that tests can check both what was asked and how often.
struct Link : DesktopLink {
  std::optional<SessionAddOns> session;
  std::optional<PromptAddOns> prompt;
  std::vector<std::string> asked;
  std::optional<SessionAddOns> ask_session(const SessionAsk& a) override {
    asked.push_back(write(a));
    return session;
  }
  std::optional<PromptAddOns> ask_prompt(const PromptAsk& a) override {
    asked.push_back(write(a));
    return prompt;
  }
};

// Joins a relay to a fake desktop link and a list of what it reported. The callback holds this
// object's address, so an Observed must stay where it was built. The relay is declared last and
// therefore destroyed first, while the list it writes to still exists.
struct Observed {
  std::vector<Observation> seen;
  std::shared_ptr<Link> link = std::make_shared<Link>();
  Relay relay{[this](Observation o) { seen.push_back(std::move(o)); }};
  Observed() { relay.attach_link(link); }
  // The result is the message to send on in place of the client's, or nullopt when the original
  // goes on unchanged.
  std::optional<json> client(const char* text) { return relay.from_client(json::parse(text)); }
  void agent(const char* text) { relay.from_agent(json::parse(text)); }
  // The observations without their relay id, compact.
  std::vector<std::string> lines() {
    // Turn ids differ from run to run, so each becomes "T". Parsing and dumping again also sorts
    // the members by name, which is why the expected lines below are alphabetical and not in the
    // order that write uses.
    std::vector<std::string> out;
    for (auto o : seen) {
      json j = json::parse(write(o));
      j.erase("relay");
      if (j.contains("turn")) j["turn"] = "T";
      out.push_back(j.dump());
    }
    return out;
  }
};

TEST(RelayObserver, ReportsEachStepOfTheConversation) {
  Observed o;
  o.client(R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"ed","title":"Editor"}}})");
  o.agent(R"({"id":0,"result":{"agentInfo":{"name":"A","version":"1"},
              "agentCapabilities":{"mcpCapabilities":{"http":"yes"}}}})");
  // A load names its session in the request itself, so the session is reported even though the
  // answer is an error. A session/new learns its id only from the answer.
  o.client(R"({"id":1,"method":"session/load","params":{"sessionId":"s","cwd":"/nowhere"}})");
  o.agent(R"({"id":1,"error":{"message":"no"}})");  // the request's id still names it
  o.client(R"({"id":2,"method":"session/new","params":{}})");
  o.agent(R"({"id":2,"result":{"sessionId":"x"}})");  // no cwd: nothing known
  // The ids 5 and "5" are different requests and are open at the same time. Text blocks are joined
  // by a blank line and the image is left out, which gives "one\n\ntwo".
  o.client(R"({"id":5,"method":"session/prompt","params":{"sessionId":"s","prompt":[
               {"type":"text","text":"one"},{"type":"image","data":""},{"type":"text","text":"two"}]}})");
  o.client(R"({"id":"5","method":"session/prompt","params":{"prompt":[{"type":"image"}]}})");
  // A cancel reports nothing by itself; the turn ends when the agent answers the prompt.
  o.client(R"({"method":"session/cancel","params":{"sessionId":"s"}})");
  // Without params the update is still reported, with an empty session and a null update.
  o.agent(R"({"method":"session/update"})");
  o.agent(R"({"id":9,"method":"fs/write_text_file","params":{"sessionId":"s"}})");
  o.agent(R"({"id":"5","error":{"message":"broke"}})");
  o.agent(R"({"id":5,"result":{"stopReason":"end_turn"}})");
  o.agent(R"({"id":5,"result":{"stopReason":"end_turn"}})");  // answered already
  // An array is not a single message, and it adds no observation.
  o.agent(R"([1,2])");
  EXPECT_EQ(o.lines(), (std::vector<std::string>{
                           R"({"agent":"A","agent_version":"1","client":"Editor","kind":"hello"})",
                           R"({"cwd":"/nowhere","kind":"session","session":"s"})",
                           R"({"kind":"prompt","session":"s","snapshot":null,"text":"one\n\ntwo","turn":"T"})",
                           R"({"kind":"prompt","session":"","snapshot":null,"text":"","turn":"T"})",
                           R"({"kind":"update","session":"","update":null})",
                           R"({"kind":"write","path":"","session":"s"})",
                           R"({"error":"broke","kind":"end","session":"","snapshot":null,"stop_reason":null,"turn":"T"})",
                           R"({"error":null,"kind":"end","session":"s","snapshot":null,"stop_reason":"end_turn","turn":"T"})",
                       }));
  // The two turns had their own ids; each end carries its prompt's.
  EXPECT_EQ(std::get<Prompt>(o.seen[2]).turn, std::get<End>(o.seen[7]).turn);
  // The string id was opened second but answered first, so the prompt at 3 pairs with the end at
  // 6. Matching by order, or by the id's text alone, would swap the two.
  EXPECT_EQ(std::get<Prompt>(o.seen[3]).turn, std::get<End>(o.seen[6]).turn);
  EXPECT_NE(std::get<Prompt>(o.seen[2]).turn, std::get<Prompt>(o.seen[3]).turn);
  // An open turn gets its end when the run stops.
  o.seen.clear();
  // This prompt gets no answer, so the reason passed to end_open_turns becomes the error of its
  // end.
  o.client(R"({"id":6,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})");
  o.relay.end_open_turns("the agent ended before answering");
  ASSERT_EQ(o.seen.size(), 2u);
  EXPECT_EQ(std::get<End>(o.seen[1]).error, "the agent ended before answering");
}

TEST(RelayObserver, AddOnsAmendSessionsAndPrompts) {
  const json A{{"type", "stdio"}, {"name", "A"}}, B{{"type", "sse"}, {"name", "B"}}, C{{"type", "http"}, {"name", "C"}};
  struct Case {
    // The value is pasted into the agent's answer as raw JSON. Only an explicit false drops the
    // http server C; null counts as no statement and keeps it. The sse server B stays in all three
    // cases.
    const char* http;  // the agent's mcpCapabilities.http, or null
    json want;
  } cases[] = {{"false", json::array({A, B})}, {"true", json::array({A, B, C})}, {"null", json::array({A, B, C})}};
  for (const auto& c : cases) {
    Observed o;
    o.link->session = SessionAddOns{{B, C}, json{{"x", 2}, {"y", 3}}};
    // An answer that comes before any request with its id must not be taken for the answer to
    // initialize, although the same id is used right after it.
    o.agent(R"({"id":0,"result":{}})");
    o.client(R"({"id":0,"method":"initialize","params":{}})");
    // With no name given, the title serves as the agent's name. The "claude" flag in the ask below
    // is true for "CLAUDE", so the match ignores case.
    o.agent((std::string(R"({"id":0,"result":{"agentInfo":{"title":"My CLAUDE Code"},"agentCapabilities":{"mcpCapabilities":{"http":)") + c.http + "}}}}").c_str());
    json message{{"id", 1}, {"method", "session/new"},
                 {"params", {{"cwd", "/w"}, {"mcpServers", json::array({A})}, {"_meta", {{"x", 1}}}}}};
    auto replaced = o.relay.from_client(message);
    ASSERT_TRUE(replaced) << c.http;
    EXPECT_EQ((*replaced)["params"]["mcpServers"], c.want) << c.http;
    // The client's own values win: x stays 1 although the add-ons offer 2, and only the missing y
    // is added.
    EXPECT_EQ((*replaced)["params"]["_meta"], (json{{"x", 1}, {"y", 3}}));
    EXPECT_EQ(o.link->asked.back(), R"({"relay":")" + o.relay.relay_id() +
                                        R"(","cwd":"/w","client":null,"agent":"My CLAUDE Code","claude":true})");
  }

  Observed o;
  // No cwd: no ask. An answer without servers or meta still gives "mcpServers".
  EXPECT_EQ(o.client(R"({"id":1,"method":"session/new","params":{}})"), std::nullopt);
  EXPECT_TRUE(o.link->asked.empty());
  o.link->session = SessionAddOns{};
  // The "_meta" here is an array and not an object, so nothing can be merged into it and it is
  // passed on as it came.
  auto bare = o.client(R"({"id":2,"method":"session/resume","params":{"cwd":"/w","_meta":[1]}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["params"], (json{{"cwd", "/w"}, {"_meta", {1}}, {"mcpServers", json::array()}}));

  // Prompts: no ask before the session is known; blocks go in front.
  o.link->prompt = PromptAddOns{{"P", "Q"}};
  // The resume has not been answered yet, so its session is still unknown. The ask count stays at
  // 1, which is the session ask.
  EXPECT_EQ(o.client(R"({"id":3,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})"), std::nullopt);
  EXPECT_EQ(o.link->asked.size(), 1u);
  o.agent(R"({"id":2,"result":{"sessionId":"s"}})");
  auto first = o.client(R"({"id":4,"method":"session/prompt","params":{"sessionId":"s",
                         "prompt":[{"type":"text","text":"R"},{"type":"image","data":"S"}]}})");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["params"]["prompt"],
            json::parse(R"([{"type":"text","text":"P"},{"type":"text","text":"Q"},{"type":"text","text":"R"},
                            {"type":"image","data":"S"}])"));
  o.link->prompt.reset();
  // The desktop is asked here too, but no answer leaves the prompt unchanged. An answer without
  // blocks, as in the next step, does the same.
  EXPECT_EQ(o.client(R"({"id":5,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})"), std::nullopt);
  o.link->prompt = PromptAddOns{};
  EXPECT_EQ(o.client(R"({"id":6,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})"), std::nullopt);
  // One session ask and the prompts with ids 4, 5 and 6. The early prompt with id 3 was not asked
  // about, so it does not use up "first": the prompt with id 4 still carries true.
  ASSERT_EQ(o.link->asked.size(), 4u);
  EXPECT_NE(o.link->asked[1].find(R"("first":true)"), std::string::npos);
  EXPECT_NE(o.link->asked[2].find(R"("first":false)"), std::string::npos);
  // No initialize answer has named an agent in this conversation, so the flag is false.
  EXPECT_NE(o.link->asked[3].find(R"("claude":false)"), std::string::npos);
}

}  // namespace
}  // namespace cv::core::relay
