// The scripted agent's set-up requests: handshake, sessions, forks, options.
#include <unistd.h>

#include "cv/agent/fake/sessions.h"
#include "rig.h"

namespace cv::agent::fake {
namespace {

using testing::Rig;

// Tests compare this text with the agent's output byte for byte, so keys stay in alphabetical
// order and no spaces are added. The model and effort markers sit inside quotes, but %FAST% has
// none because it becomes a bare JSON true or false.
constexpr const char* kOptions =
    R"([{"category":"model","currentValue":"%MODEL%","id":"model","name":"Model","options":[{"name":"Fake Fast","value":"fake-fast"},{"name":"Fake Smart","value":"fake-smart"}],"type":"select"},)"
    R"({"category":"thought_level","currentValue":"%EFFORT%","id":"effort","name":"Effort","options":[{"group":"levels","name":"Levels","options":[{"name":"Low","value":"low"},{"name":"High","value":"high"}]}],"type":"select"},)"
    R"({"category":"model_config","currentValue":%FAST%,"id":"fast","name":"Fast mode","type":"boolean"}])";

// The defaults are what an untouched agent reports. The counts 7, 8 and 6 are the marker lengths
// with both percent signs, so renaming a marker means changing its count too; a marker that is not
// found makes replace throw.
std::string options(std::string model = "fake-fast", std::string effort = "low", bool fast = false) {
  std::string s = kOptions;
  s.replace(s.find("%MODEL%"), 7, model);
  s.replace(s.find("%EFFORT%"), 8, effort);
  s.replace(s.find("%FAST%"), 6, fast ? "true" : "false");
  return s;
}

// The folder is passed as raw JSON, quotes included. The call also drains the rig's output, so the
// caller's next lines() starts empty.
std::string new_session_in(Rig& rig, const std::string& cwd_json = R"("/w")") {
  rig.handle(R"({"id":1,"method":"session/new","params":{"cwd":)" + cwd_json + "}}");
  std::vector<std::string> lines = rig.lines();
  EXPECT_EQ(lines.size(), 1u);
  // EXPECT above does not stop on a failure, so at(0) is what turns an empty answer into an
  // exception.
  return Json::parse(lines.at(0))["result"]["sessionId"].get<std::string>();
}

TEST(FakeSessions, InitializeAnnouncesTheAgentAndItsCapabilities) {
  Rig rig;
  // Zero counts as an id: the request is answered and 0 comes back.
  EXPECT_FALSE(rig.handle(R"({"id":0,"method":"initialize","params":{"protocolVersion":1}})"));
  // loadSession is false to agree with the dispatcher, which refuses session/load as not
  // supported.
  EXPECT_EQ(rig.lines(), std::vector<std::string>{
      R"({"id":0,"jsonrpc":"2.0","result":{"_meta":{"steering":{"supported":true}},"agentCapabilities":{"loadSession":false,"promptCapabilities":{"embeddedContext":true,"image":true},"sessionCapabilities":{"fork":{},"resume":{}}},"agentInfo":{"name":"fake-acp-agent","version":"1.0.0"},"authMethods":[],"protocolVersion":1}})"});
}

TEST(FakeSessions, NewSessionIdsAreProcessWideAndCounted) {
  std::string prefix = "fake-session-" + std::to_string(::getpid()) + "-";
  Rig a, b;
  std::string first = new_session_in(a);
  std::string second = new_session_in(b);
  // These must be ASSERTs: on an id without the prefix, the substr and stoull below could throw or
  // read the wrong digits.
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  ASSERT_TRUE(second.starts_with(prefix)) << second;
  // Two separate agents draw from one counter. The tails are compared as numbers because as text
  // "10" would sort before "9".
  EXPECT_LT(std::stoull(first.substr(prefix.size())), std::stoull(second.substr(prefix.size())));
  EXPECT_TRUE(session_exists(first));
  EXPECT_FALSE(session_exists("fake-session-0-0"));
  // The answer carries the options; the folder is the agent's.
  a.handle(R"({"id":2,"method":"session/new"})");
  std::string line = a.lines().at(0);
  // Only the head of the line is compared, since the session id at its end changes with the
  // process and the counter.
  EXPECT_TRUE(line.starts_with(R"({"id":2,"jsonrpc":"2.0","result":{"configOptions":)" + options() +
                               R"(,"sessionId":"fake-session-)"))
      << line;
  // The second session/new had no params, so the "/w" from the first one is replaced by the
  // default.
  EXPECT_EQ(a.agent().cwd, ".");
}

TEST(FakeSessions, ResumeAcrossAgentsAndItsErrors) {
  Rig a, b;
  std::string id = new_session_in(a);
  // Agent b never made this id; it resolves because sessions are known across the whole process.
  // Unlike session/new, the answer carries the options without a sessionId.
  b.handle(Json{{"id", 4}, {"method", "session/resume"}, {"params", {{"sessionId", id}, {"cwd", "/r"}}}});
  EXPECT_EQ(b.lines(), std::vector<std::string>{R"({"id":4,"jsonrpc":"2.0","result":{"configOptions":)" +
                                                options() + "}}"});
  EXPECT_EQ(b.agent().cwd, "/r");
  b.handle(Json{{"id", 5}, {"method", "session/resume"}, {"params", {{"sessionId", id}}}});
  b.lines();
  EXPECT_EQ(b.agent().cwd, ".") << "a resume without cwd goes back to the default folder";
  b.handle(R"({"id":6,"method":"session/resume","params":{"sessionId":"nobody","cwd":"/x"}})");
  EXPECT_EQ(b.lines(), std::vector<std::string>{
                           R"({"error":{"code":-32002,"message":"session not found"},"id":6,"jsonrpc":"2.0"})"});
  // The refused request asked for "/x", so an unchanged "." shows that the folder is set only
  // after the session is found.
  EXPECT_EQ(b.agent().cwd, ".");
}

TEST(FakeSessions, ForkNeedsAKnownSessionAndATextForkPoint) {
  Rig rig;
  std::string id = new_session_in(rig);
  const std::string no_fork =
      R"({"error":{"code":-32602,"message":"no such session or fork point"},"id":1,"jsonrpc":"2.0"})";
  // Indexing a null Json turns it into an object, so this one line builds all the nested levels.
  // The point is a Json so that a case can pass a number.
  auto fork_params = [](std::string from, Json point) {
    Json params = {{"sessionId", from}};
    params["_meta"]["zerereviv"]["air"]["fork"]["messageId"] = point;
    return params;
  };
  // In turn: no fork point, a numeric one, an unknown session with a good point, and a _meta that
  // is text where an object is expected. All get the same error.
  const Json bad[] = {
      {{"sessionId", id}},
      fork_params(id, 12),
      fork_params("unknown", "m"),
      {{"sessionId", id}, {"_meta", "flat"}},
  };
  for (const Json& params : bad) {
    rig.handle(Json{{"id", 1}, {"method", "session/fork"}, {"params", params}});
    EXPECT_EQ(rig.lines(), std::vector<std::string>{no_fork}) << params.dump();
  }
  // "no-such" names no message and the fork still succeeds: the point only has to be text. The
  // result has one key, the new id, and no options.
  auto fork_of = [&](const std::string& from) {
    rig.handle(Json{{"id", 2}, {"method", "session/fork"}, {"params", fork_params(from, "no-such")}});
    Json answer = Json::parse(rig.lines().at(0));
    EXPECT_EQ(answer["result"].size(), 1u);
    return answer["result"]["sessionId"].get<std::string>();
  };
  std::string fork = fork_of(id);
  EXPECT_TRUE(fork.starts_with("fake-fork-")) << fork;
  EXPECT_TRUE(fork_of(fork).starts_with("fake-fork-")) << "a fork can itself be forked";
  // The forks sent no cwd and the folder stayed "/w", whereas a resume without cwd resets it to
  // ".".
  EXPECT_EQ(rig.agent().cwd, "/w");
}

TEST(FakeSessions, SetConfigOptionSendsTheUpdateThenTheAnswer) {
  Rig rig;
  // The session id is not looked up here: one that was never made is accepted and echoed in the
  // update.
  rig.handle(R"({"id":3,"method":"session/set_config_option","params":{"sessionId":"never-made","configId":"fast","value":true}})");
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(rig.lines(),
            (std::vector<std::string>{
                testing::update_line("never-made", R"({"configOptions":)" + options("fake-fast", "low", true) +
                                                       R"(,"sessionUpdate":"config_option_update"})"),
                R"({"id":3,"jsonrpc":"2.0","result":{"configOptions":)" + options("fake-fast", "low", true) + "}}"}));
  // This model is not among the offered values, yet it is accepted, and so is the missing
  // sessionId. The answer still shows fast as true, so changes add up.
  rig.handle(R"({"id":4,"method":"session/set_config_option","params":{"configId":"model","value":"gpt-x"}})");
  EXPECT_EQ(rig.lines().at(1), R"({"id":4,"jsonrpc":"2.0","result":{"configOptions":)" +
                                   options("gpt-x", "low", true) + "}}");
  rig.handle(R"({"id":5,"method":"session/new","params":{"cwd":"/w"}})");
  EXPECT_NE(rig.lines().at(0).find(R"("currentValue":"gpt-x")"), std::string::npos)
      << "a new session keeps the agent's options";
}

TEST(FakeSessions, SetConfigOptionRefusesWrongPairsAndChangesNothing) {
  // Text for the boolean, a number for a select, no value, an unknown id, an id that is not text,
  // and no id.
  const char* bad[] = {
      R"({"configId":"fast","value":"true"})", R"({"configId":"model","value":1})",
      R"({"configId":"effort"})",              R"({"configId":"speed","value":"x"})",
      R"({"configId":7,"value":"x"})",         R"({"value":true})",
  };
  // A fresh rig per case keeps a value accepted by mistake from spoiling the cases after it.
  for (const char* params : bad) {
    Rig rig;
    rig.handle(R"({"id":1,"method":"session/set_config_option","params":)" + std::string(params) + "}");
    // A single line also means that no config_option_update went out before the error.
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{
                  R"({"error":{"code":-32602,"message":"unknown option or value"},"id":1,"jsonrpc":"2.0"})"})
        << params;
    EXPECT_EQ(config_options(rig.agent()).dump(), options());
  }
}

}  // namespace
}  // namespace cv::agent::fake
