// The standing instructions: the location paragraph for each kind of stream,
// the house rules always, the tool paragraphs only with the tool server, and
// the guide paragraph for every agent but claude.
#include <gtest/gtest.h>

#include "cv/core/agent/instructions.h"

namespace cv::core::agent {
namespace {

// The s1 in this sentence is the stream id the test passes to instructions(), so the two must
// change together.
const std::string kFirst = "You are working in Corvane stream s1, a recorded stream of work that teammates can follow and review.";
// Each element is one paragraph; its pieces have no comma between them, so the compiler joins
// them, often in the middle of a word. A comma too many or too few changes the number of
// paragraphs and fails every case, since these four are expected with and without the tool server.
const std::vector<std::string> kStanding = {
    "Commits on the stream's branch are linked to it automatically: write ordinary commit messages wi"
      "thout stream ids.",
    "Your answers are read in the stream among many turns, by people and by later sessions. Lead with"
      " the outcome in one line, then only what the reader must know or decide; a list of findings goes"
      " in a table with where, what and the fix. Do not repeat the request, quote the diff or list what"
      " the tools printed, and post a progress note only when a step takes long. Do only what was asked"
      ": when a change was not asked for, name it instead of making it, and do not commit, push or land"
      " unless asked to; committing is the author's call, made in the stream or on the Git tab.",
    "A turn ends when you answer, and nothing in it can wait for a build or test run of more than a f"
      "ew minutes. Leave a long one running detached (nohup cmd > log 2>&1 &), say so in one line and e"
      "nd the turn: Corvane watches it and starts a new turn telling you when it has finished, so you c"
      "an report the outcome then.",
    "A build's or test run's output goes to a log file, never into your context, also when it is shor"
      "t. Read the log for what you need (errors, failed tests, the module or file in question) with gr"
      "ep, a limit on the count (head) and on the line length (cut -c1-300), plus its last lines and th"
      "e exit status; never print a whole log, and narrow a search that matched compiler command lines."};
// Expected as a group and in this order. The paragraphs name tools such as stream_info and
// post_questions, which an agent without the tool server could not call.
const std::vector<std::string> kTools = {
    "The corvane MCP server tells you about this stream (stream_info) and where its review stands (re"
      "view_status), lists its open review comments and resolves those the author asks you to (review_c"
      "omments), records the verdicts of policy checks you are asked to run (report_check), and lets yo"
      "u read and search the project's other streams (list_streams, read_stream, search_streams). Befor"
      "e changing code whose reasons you don't know, why tells which stream made those lines and what w"
      "as asked and answered then; branch_streams lists the steps of this branch's work.",
    "When turns of this stream went down a wrong path (a wrong approach, a fight with the build envir"
      "onment) and a later turn found what works, fold the wrong turns with mark_detour, with one line "
      "on what was wrong and what worked: readers and later sessions then see the path that works, and "
      "the lesson instead of the attempts.",
    "When the work needs what only the author can give (a decision the request leaves open, a permiss"
      "ion outside your bounds, a fact you cannot find), ask with post_questions instead of stopping or"
      " guessing, and go on with what does not need the answer; the answers come as a message. The ques"
      "tions stay open while you or what you left working go on, so do not post them again; once all of"
      " your work is done, end your final answer with those still unanswered. Subagents and workflow wo"
      "rkers come and go, so they do not post: tell each one you start to end its result with the quest"
      "ions it would ask the author, and post those yourself while you still work."};
// Kept apart from kTools because claude with the tool server gets those paragraphs but not this
// one. "Its" refers back to the server they name, so the text makes sense only after them.
const std::string kGuide =
    "Its guide tool holds Corvane's instructions: read guide(commit-message) before writing a commit "
      "message, guide(corvane-help) when asked how Corvane works, and guide(corvane-policy) before writ"
      "ing a review policy, the repository's or the author's own.";

TEST(StandingInstructions, EachKindOfStreamGetsItsParagraphsInOrder) {
  // The expected texts show the branch first, the target second and the stream's folder last;
  // /repo appears in none of them.
  const StreamLocation with_target{"feature", "main", "/repo", "/scratch/s1"};
  const StreamLocation branch_only{"feature", std::nullopt, std::nullopt, "/scratch/s1"};
  // The target is set, yet the expected paragraph does not mention it: without a branch there is
  // nothing to land.
  const StreamLocation no_branch{std::nullopt, "main", "/repo", "/scratch/s1"};
  // The expected paragraph quotes this folder's path, so the two literals must agree.
  const StreamLocation no_project{std::nullopt, std::nullopt, std::nullopt, "/scratch/s1"};
  struct Case {
    std::string what;
    std::optional<StreamLocation> location;
    // Case matters: with the tool server, claude gets no guide paragraph but Claude does. The
    // claude-code row tells nothing about the name, as it runs without the server.
    std::string agent;
    bool tool_server;
    // When this is nullopt the list goes straight from kFirst to the rules, with no empty
    // paragraph in between.
    std::optional<std::string> place;  // the location paragraph
    // Written out in each row instead of worked out from agent and tool_server, so the test holds
    // no copy of the rule it checks.
    bool tools, guide;
  } cases[] = {
      {"a branch and its target", with_target, "codex", true,
       "The stream follows branch feature, which lands on main.", true, true},
      {"a branch alone", branch_only, "codex", true, "The stream follows branch feature.", true, true},
      {"a checkout without a branch, target or not", no_branch, "claude", true,
       "The stream has no branch yet; it follows the first branch this checkout moves to.", true, false},
      {"no project: its own folder", no_project, "claude", false,
       "The stream has no project yet. You work in /scratch/s1, a folder of its own where nothing is com"
      "mitted or reviewed; talk, look things up and try things out there. When the work has a home, the"
      " author gives the stream a checkout. If the author asks you to clone or create a project, make i"
      "t and then call the corvane tool work_in_checkout with its path: the stream moves there with its"
      " history from the next turn on.", false, false},
      {"an unknown stream has no location", std::nullopt, "Claude", true, std::nullopt, true, true},
      {"without the tool server the list ends after the rules", with_target, "claude-code", false,
       "The stream follows branch feature, which lands on main.", false, false},
  };
  for (const auto& c : cases) {
    // Follows the order the agent reads: codex on feature and main gets 1 + 1 + 4 + 3 + 1 = 10
    // paragraphs, the stream without a project 1 + 1 + 4 = 6.
    std::vector<std::string> want{kFirst};
    if (c.place) want.push_back(*c.place);
    want.insert(want.end(), kStanding.begin(), kStanding.end());
    if (c.tools) want.insert(want.end(), kTools.begin(), kTools.end());
    if (c.guide) want.push_back(kGuide);
    // Whole lists are compared, so a paragraph that is missing, added or out of place fails the
    // row.
    EXPECT_EQ(instructions("s1", c.location, c.agent, c.tool_server), want) << c.what;
  }
  // One space goes between paragraphs, none at the ends, and no line break.
  EXPECT_EQ(join_instructions({"a", "b"}), "a b");
}

}  // namespace
}  // namespace cv::core::agent
