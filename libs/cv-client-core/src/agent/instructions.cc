/*
 * Writes the standing instructions an agent gets for a stream, as separate paragraphs, and joins
 * them into one text on request. The location chooses what is said about branch and folder,
 * tool_server decides whether the server's tools are explained, and the agent id matters only for
 * the last paragraph. Nothing here reads the engine or keeps state, so the same arguments give the
 * same text.
 */
#include "cv/core/agent/instructions.h"

namespace cv::core::agent {

// Five paragraphs are unconditional. A known location adds one, a tool server three more, and an
// agent other than claude a further one on top of those, so the list runs from five to ten
// entries.
std::vector<std::string> instructions(const std::string& stream,
                                      const std::optional<StreamLocation>& location,
                                      const std::string& agent_id, bool tool_server) {
  std::vector<std::string> out;
  out.push_back("You are working in Corvane stream " + stream +
                ", a recorded stream of work that teammates can follow and review.");
  // With no location nothing is said about the place, which differs from a known location without
  // a project: that one gets the long paragraph below.
  if (location) {
    // A target counts only together with a branch; on its own it is ignored and the choice falls
    // to whether there is a repository.
    if (location->branch && location->target) {
      out.push_back("The stream follows branch " + *location->branch + ", which lands on " +
                    *location->target + ".");
    } else if (location->branch) {
      out.push_back("The stream follows branch " + *location->branch + ".");
    } else if (location->repo) {
      // Reached with a repository but no branch, so the agent learns that the first branch it
      // moves to is the one the stream will follow.
      out.push_back("The stream has no branch yet; it follows the first branch this checkout moves to.");
    } else {
      // Neither branch nor repository is known. Only this case names the scratch folder, so the
      // agent is told where it may work until the stream gets a checkout.
      out.push_back(
          "The stream has no project yet. You work in " + location->scratch_folder +
          ", a folder of its own where nothing is committed or reviewed; talk, look things up and "
          "try things out there. When the work has a home, the author gives the stream a checkout. "
          "If the author asks you to clone or create a project, make it and then call the corvane "
          "tool work_in_checkout with its path: the stream moves there with its history from the "
          "next turn on.");
    }
  }
  out.push_back(
      "Commits on the stream's branch are linked to it automatically: write ordinary commit "
      "messages without stream ids.");
  out.push_back(
      "Your answers are read in the stream among many turns, by people and by later sessions. "
      "Lead with the outcome in one line, then only what the reader must know or decide; a list of "
      "findings goes in a table with where, what and the fix. Do not repeat the request, quote the "
      "diff or list what the tools printed, and post a progress note only when a step takes long. "
      "Do only what was asked: when a change was not asked for, name it instead of making it, and "
      "do not commit, push or land unless asked to; committing is the author's call, made in the "
      "stream or on the Git tab.");
  out.push_back(
      "A turn ends when you answer, and nothing in it can wait for a build or test run of more "
      "than a few minutes. Leave a long one running detached (nohup cmd > log 2>&1 &), say so in "
      "one line and end the turn: Corvane watches it and starts a new turn telling you when it has "
      "finished, so you can report the outcome then.");
  out.push_back(
      "A build's or test run's output goes to a log file, never into your context, also when it "
      "is short. Read the log for what you need (errors, failed tests, the module or file in "
      "question) with grep, a limit on the count (head) and on the line length (cut -c1-300), plus "
      "its last lines and the exit status; never print a whole log, and narrow a search that "
      "matched compiler command lines.");
  // The paragraphs after this return rely on tools of the corvane server, and an agent without it
  // would be told to call what it does not have. Advice that holds for every agent belongs above
  // this line.
  if (!tool_server) return out;
  // The tool names are plain text here and nothing checks them, so a tool renamed on the server
  // has to be renamed in these paragraphs too.
  out.push_back(
      "The corvane MCP server tells you about this stream (stream_info) and where its review "
      "stands (review_status), lists its open review comments and resolves those the author asks "
      "you to (review_comments), records the verdicts of policy checks you are asked to run "
      "(report_check), and lets you read and search the project's other streams (list_streams, "
      "read_stream, search_streams). Before changing code whose reasons you don't know, why tells "
      "which stream made those lines and what was asked and answered then; branch_streams lists "
      "the steps of this branch's work.");
  out.push_back(
      "When turns of this stream went down a wrong path (a wrong approach, a fight with the build "
      "environment) and a later turn found what works, fold the wrong turns with mark_detour, with "
      "one line on what was wrong and what worked: readers and later sessions then see the path "
      "that works, and the lesson instead of the attempts.");
  out.push_back(
      "When the work needs what only the author can give (a decision the request leaves open, a "
      "permission outside your bounds, a fact you cannot find), ask with post_questions instead of "
      "stopping or guessing, and go on with what does not need the answer; the answers come as a "
      "message. The questions stay open while you or what you left working go on, so do not post "
      "them again; once all of your work is done, end your final answer with those still "
      "unanswered. Subagents and workflow workers come and go, so they do not post: tell each one "
      "you start to end its result with the questions it would ask the author, and post those "
      "yourself while you still work.");
  // An exact comparison: any other id, an empty one included, gets the pointer to the guide tool.
  // It sits after the return above because guide is itself a tool of that server.
  if (agent_id != "claude") {
    out.push_back(
        "Its guide tool holds Corvane's instructions: read guide(commit-message) before writing a "
        "commit message, guide(corvane-help) when asked how Corvane works, and "
        "guide(corvane-policy) before writing a review policy, the repository's or the author's "
        "own.");
  }
  return out;
}

std::string join_instructions(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // The space goes before each paragraph but the first, so none trails at the end: "a" and "b"
    // give "a b", and an empty list gives an empty string. The borders between paragraphs are
    // lost, so a caller that needs them must use the list.
    if (i) out += ' ';
    out += paragraphs[i];
  }
  return out;
}

}  // namespace cv::core::agent
