// What the user reads when an agent does not start: what went wrong in
// words, the lines of its error output that report errors and never its
// debug records, and what to do.
#include <gtest/gtest.h>

#include "cv/core/agent/run_error.h"

namespace cv::core::agent {
namespace {

using cv::agent::AgentError;

constexpr const char* kAdvice =
    "\nChoose another agent in the Agent list above the prompt, or set up Gemini there under More agents\u2026";

TEST(AgentCannotStart, LeadsWithWhatWentWrongInWords) {
  struct Case {
    AgentError why;
    std::string words;
  };
  const Case cases[] = {
      {AgentError::rejected("session/new", -32603, "Internal error"), "it refused to open a session"},
      {AgentError::rejected("session/new", -32000, "quota exceeded"), "it refused to open a session: quota exceeded"},
      {AgentError::rejected("initialize", -32603, "error"), "it refused to begin"},
      {AgentError::exited(""), "it stopped before it was ready"},
      {AgentError::closed(), "it closed its connection before it was ready"},
      {AgentError::spawn("No such file or directory"), "its program could not be run: No such file or directory"},
      {AgentError::timeout("initialize", 60), "it did not answer initialize within 60 seconds"},
      {AgentError::protocol("not JSON"), "it answered in a way Corvane cannot read: not JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentRunError::cannot_start("Gemini", c.why).text(), "Gemini could not start: " + c.words + kAdvice)
        << c.why.text();
  }
}

TEST(AgentCannotStart, QuotesErrorLinesAndLeavesDebugRecordsOut) {
  const std::vector<std::string> output = {
      "[session/create] sessionId=9f2 phase=validate-cwd durationMs=1",
      "Loading the configuration",
      "DEBUG retrying after error",
      "level=error msg=\"no credentials found\"",
      "[session/create] sessionId=9f2 phase=load-auth durationMs=3",
      "Error: Authentication required  ",
      "",
  };
  EXPECT_EQ(AgentRunError::cannot_start("Gemini", AgentError::rejected("session/new", -32603, "Internal error"), output)
                .text(),
            std::string("Gemini could not start: it refused to open a session\nIts last words:\n"
                        "level=error msg=\"no credentials found\"\nError: Authentication required") +
                kAdvice);
  // Without an error line the plain ones stand; debug records never do.
  EXPECT_EQ(AgentRunError::cannot_start("Gemini", AgentError::exited("trace: boot\nWaiting for the browser\nk=1 v=2"))
                .text(),
            std::string("Gemini could not start: it stopped before it was ready\nIts last words:\n"
                        "Waiting for the browser") +
                kAdvice);
  // Debug records alone: nothing is quoted.
  EXPECT_EQ(AgentRunError::cannot_start("Gemini", AgentError::closed(), {"[x] a=1 b=2"}).text(),
            std::string("Gemini could not start: it closed its connection before it was ready") + kAdvice);
}

TEST(AgentCannotStart, SaysADownloadFoundNoNetworkAndWhoseFailureItIs) {
  const std::vector<std::string> output = {"npm error code ENOTFOUND",
                                           "npm error network request to https://registry.npmjs.org failed"};
  const std::string quoted = "\nIts last words:\nnpm error code ENOTFOUND\n"
                             "npm error network request to https://registry.npmjs.org failed";
  EXPECT_EQ(AgentRunError::cannot_start("Gemini", AgentError::rejected("session/new", -32603, "Internal error"), output)
                .text(),
            "Gemini could not start: its download could not reach the network" + quoted + kAdvice);
  // The agent that writes lessons and summaries is not the user's choice:
  // the text says which agent it was, and offers no other.
  EXPECT_EQ(AgentRunError::summarizer_cannot_start(AgentError::exited(output[0] + "\n" + output[1])).text(),
            "the summarizing agent, which is always the built-in Claude agent whichever agent the stream runs, could "
            "not start: its download could not reach the network" +
                quoted);
}

// Where this computer is known to lack the Node.js the agent needs, that
// leads, whatever the agent said and however it failed; its words follow.
TEST(AgentCannotStart, LeadsWithTheKnownNodeItLacks) {
  const std::string lack = "Node.js 22 or newer; this computer has 20.20.2";
  const std::vector<std::string> network = {"npm error code ENOTFOUND"};
  const std::string advice =
      "\nChoose another agent in the Agent list above the prompt, or set up Claude there under More agents\u2026";
  EXPECT_EQ(AgentRunError::cannot_start("Claude", AgentError::rejected("session/new", -32603, "Internal error"), {},
                                        lack)
                .text(),
            "Claude could not start: it needs " + lack + advice);
  const std::string exited =
      AgentRunError::cannot_start("Claude", AgentError::exited("npm error code ENOTFOUND"), {}, lack).text();
  EXPECT_EQ(exited, "Claude could not start: it needs " + lack + "\nIts last words:\nnpm error code ENOTFOUND" +
                        advice);
  const std::string summarizer = AgentRunError::summarizer_cannot_start(AgentError::closed(), network, lack).text();
  EXPECT_EQ(summarizer.substr(0, summarizer.find('\n')),
            "the summarizing agent, which is always the built-in Claude agent whichever agent the stream runs, could "
            "not start: it needs " +
                lack);
}

// What the agent's own output says can be acted on leads the text, however
// the start failed: npm's engine warning (over several lines, as npm writes
// it), a command a shell or env could not find. Other output leaves the
// words as they were.
TEST(AgentCannotStart, LeadsWithTheNodeItNeedsOrTheCommandItLacks) {
  const std::vector<std::string> engine = {
      "npm warn EBADENGINE Unsupported engine {",
      "npm warn EBADENGINE   package: '@agentclientprotocol/claude-agent-acp@0.85.1',",
      "npm warn EBADENGINE   required: { node: '>=22' },",
      "npm warn EBADENGINE   current: { node: 'v20.20.2', npm: '10.8.2' }",
      "npm warn EBADENGINE }",
  };
  struct Case {
    std::vector<std::string> output;
    std::string words;
  };
  const Case cases[] = {
      {engine, "it needs Node.js 22 or newer; this computer has 20.20.2"},
      {{"npm warn EBADENGINE Unsupported engine { package: 'x@1', required: { node: '^18.17.0' }, current: { node: "
        "'v16.0.0', npm: '8' } }"},
       "it needs Node.js ^18.17.0; this computer has 16.0.0"},
      {{"/usr/bin/env: 'node': No such file or directory"},
       "it needs the command node, which this computer does not have on its PATH"},
      {{"sh: 1: claude: not found"}, "it needs the command claude, which this computer does not have on its PATH"},
      {{"bash: uv: command not found"}, "it needs the command uv, which this computer does not have on its PATH"},
      {{"npm warn deprecated glob@7", "Error: the model is not found"}, "it refused to open a session"},
      {{"npm warn EBADENGINE Unsupported engine {"}, "it refused to open a session"},
  };
  for (const auto& c : cases) {
    const std::string text =
        AgentRunError::cannot_start("Gemini", AgentError::rejected("session/new", -32603, "Internal error"), c.output)
            .text();
    EXPECT_EQ(text.substr(0, text.find('\n')), "Gemini could not start: " + c.words) << c.output[0];
  }
  // An exit brings its output with it.
  const std::string exited = AgentRunError::cannot_start("Claude", AgentError::exited(
      "npm warn EBADENGINE Unsupported engine {\nnpm warn EBADENGINE   required: { node: '>=22' },\n"
      "npm warn EBADENGINE   current: { node: 'v20.1.0' }\nTypeError: x is not a function")).text();
  EXPECT_EQ(exited.substr(0, exited.find('\n')), "Claude could not start: it needs Node.js 22 or newer; this computer has 20.1.0");
}

}  // namespace
}  // namespace cv::core::agent
