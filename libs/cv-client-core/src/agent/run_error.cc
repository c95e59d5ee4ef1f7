#include "cv/core/agent/run_error.h"

#include <fmt/format.h>

namespace cv::core::agent {

AgentRunError AgentRunError::git(const cv::git::GitError& e) { return {Kind::Git, e.message()}; }

AgentRunError AgentRunError::cannot_start(std::string name, const cv::agent::AgentError& why,
                                          std::vector<std::string> last_words) {
  using K = cv::agent::AgentError::Kind;
  AgentRunError e{Kind::CannotStart, std::move(name)};
  if (why.kind() == K::Exited) {
    // Its last output is its last words; the cause is that it went away.
    e.second_ = "it stopped before it was ready";
    last_words.clear();
    std::string_view rest = why.detail();
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      last_words.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  } else {
    e.second_ = why.text();
  }
  for (auto& line : last_words) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  }
  std::erase_if(last_words, [](const std::string& l) { return l.empty(); });
  constexpr std::size_t kShownLines = 5;
  if (last_words.size() > kShownLines) last_words.erase(last_words.begin(), last_words.end() - kShownLines);
  e.lines_ = std::move(last_words);
  return e;
}

std::string AgentRunError::text() const {
  switch (kind_) {
    case Kind::Core:
    case Kind::Git:
    case Kind::Agent:
    case Kind::Edit:
      return first_;
    case Kind::NoRepository:
      return "this stream has no repository, so the agent has nowhere to work";
    case Kind::Busy:
      return "the agent is already working on this stream";
    case Kind::SubagentsWorking:
      return fmt::format(
          "{} of the agent's subagents still work in the background, and this would end them: "
          "wait until they are done, or stop the agent first",
          count_);
    case Kind::EmptyPrompt:
      return "prompt is empty";
    case Kind::Workspace:
      return "workspace: " + first_;
    case Kind::Attachment:
      return "attachment: " + first_;
    case Kind::UnknownSetting:
      return "the agent has no setting " + first_;
    case Kind::StepMoved:
      return "a later step of this branch, \u201c" + first_ +
             "\u201d, has it now: continue there, or make this the active step again";
    case Kind::NotSetUp:
      return "the agent " + first_ +
             " is not set up on this computer; choose another in the Agent list above the prompt";
    case Kind::SetupFailed:
      return "the agent cannot be set up: " + first_;
    case Kind::CannotRun:
      return first_ + " cannot run on this machine: " + second_;
    case Kind::NoHistory:
      return "there is no history to summarize yet";
    case Kind::RequestGone:
      return "that request is no longer waiting";
    case Kind::CannotStart: {
      std::string text = fmt::format("{} could not start: {}", first_, second_);
      if (!lines_.empty()) {
        text += "\nIts last words:";
        for (const auto& line : lines_) text += "\n" + line;
      }
      return text + fmt::format(
                        "\nChoose another agent in the Agent list above the prompt, or set up {} there under "
                        "More agents\u2026",
                        first_);
    }
  }
  return first_;
}

}  // namespace cv::core::agent
