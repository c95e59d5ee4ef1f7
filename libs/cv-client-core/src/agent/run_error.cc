#include "cv/core/agent/run_error.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::core::agent {

AgentRunError AgentRunError::git(const cv::git::GitError& e) { return {Kind::Git, e.message()}; }

namespace {

using AgentError = cv::agent::AgentError;

// The words of a line: runs of ASCII letters, digits and '_', lower-cased.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words(1);
  for (char c : line) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (c >= 'A' && c <= 'Z') {
      alnum = true;
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (alnum) words.back().push_back(c);
    else if (!words.back().empty()) words.emplace_back();
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

template <std::size_t N>
bool any_of_words(const std::vector<std::string>& words, const std::string_view (&wanted)[N]) {
  for (const auto& w : words)
    for (auto x : wanted)
      if (w == x) return true;
  return false;
}

bool contains_lower(std::string_view line, std::string_view phrase) {
  std::string lower(line);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(phrase) != std::string::npos;
}

// What a line of an agent's error output is: a report of a failure, a record
// of what it is doing for its developers (a debug or trace level, or fields
// written as key=value), or something else it says.
enum class LineKind { Error, Debug, Other };

LineKind kind_of(std::string_view line) {
  static constexpr std::string_view kLevels[] = {"debug", "trace", "verbose"};
  static constexpr std::string_view kErrors[] = {
      "error", "errors", "err", "fatal", "failed", "failure", "cannot", "unable", "denied", "refused",
      "exception", "panic", "traceback", "unauthorized", "forbidden", "enotfound", "eai_again", "econnrefused",
      "econnreset", "etimedout", "enetunreach", "eacces", "enoent"};
  static constexpr std::string_view kPhrases[] = {"could not", "not found", "no such", "can't"};
  auto words = words_of(line);
  if (any_of_words(words, kLevels)) return LineKind::Debug;
  if (any_of_words(words, kErrors)) return LineKind::Error;
  for (auto p : kPhrases)
    if (contains_lower(line, p)) return LineKind::Error;
  std::size_t fields = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(at, end - at);
    std::size_t eq = token.find('=');
    if (eq != std::string_view::npos && eq > 0 && eq + 1 < token.size()) ++fields;
    at = end + 1;
  }
  return fields >= 2 ? LineKind::Debug : LineKind::Other;
}

// A name that could not be looked up, or no route out: a download that
// needs the network did not get it.
bool network_unreachable(const std::vector<std::string>& lines) {
  static constexpr std::string_view kSigns[] = {"enotfound", "eai_again", "enetunreach", "getaddrinfo"};
  for (const auto& l : lines)
    if (any_of_words(words_of(l), kSigns)) return true;
  return false;
}

// What npm's EBADENGINE warning says the agent's package needs of Node.js
// and what it found ("required: { node: '>=22' }, current: { node:
// 'v20.20.2', ..."), in words: a warning only, but the agent then fails.
std::optional<std::string> node_too_old(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + " ";
  const std::size_t warned = all.find("EBADENGINE");
  if (warned == std::string::npos) return std::nullopt;
  auto node_of = [&](std::string_view key) -> std::optional<std::string> {
    std::size_t at = all.find(key, warned);
    if (at == std::string::npos) return std::nullopt;
    at = all.find("node: '", at);
    if (at == std::string::npos) return std::nullopt;
    at += 7;
    const std::size_t end = all.find('\'', at);
    if (end == std::string::npos || end == at) return std::nullopt;
    return all.substr(at, end - at);
  };
  auto need = node_of("required:");
  auto have = node_of("current:");
  if (!need || !have) return std::nullopt;
  if (need->starts_with(">=")) *need = need->substr(2) + " or newer";
  if (have->starts_with('v')) have->erase(0, 1);
  return fmt::format("it needs Node.js {}; this computer has {}", *need, *have);
}

// The command a shell or env could not find, from its own words: "sh: 1:
// NAME: not found", "bash: NAME: command not found", "/usr/bin/env: 'NAME':
// No such file or directory".
std::optional<std::string> missing_command(const std::vector<std::string>& lines) {
  auto between = [](std::string_view l, std::size_t end) -> std::string {
    const std::size_t start = l.rfind(": ", end == 0 ? 0 : end - 1);
    return std::string(start == std::string_view::npos ? l.substr(0, end) : l.substr(start + 2, end - start - 2));
  };
  for (std::string_view l : lines) {
    std::string name;
    if (auto at = l.find(": command not found"); at != std::string_view::npos) name = between(l, at);
    else if (l.ends_with(": not found") && (l.starts_with("sh: ") || l.starts_with("/bin/sh: ")))
      name = between(l, l.size() - 11);
    else if (l.find("env: '") != std::string_view::npos && l.ends_with("': No such file or directory")) {
      const std::size_t start = l.find("env: '") + 6;
      name = std::string(l.substr(start, l.size() - 28 - start));
    }
    if (!name.empty() && name.find(' ') == std::string::npos)
      return fmt::format("it needs the command {}, which this computer does not have on its PATH", name);
  }
  return std::nullopt;
}

// The lines worth quoting: those that report errors, or, when none does, the
// ones that are not debug records; at most the last five.
std::vector<std::string> quoted_lines(std::vector<std::string> output) {
  std::vector<std::string> errors, other;
  for (auto& line : output) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    switch (kind_of(line)) {
      case LineKind::Error: errors.push_back(std::move(line)); break;
      case LineKind::Other: other.push_back(std::move(line)); break;
      case LineKind::Debug: break;
    }
  }
  std::vector<std::string> shown = errors.empty() ? std::move(other) : std::move(errors);
  constexpr std::size_t kShownLines = 5;
  if (shown.size() > kShownLines) shown.erase(shown.begin(), shown.end() - kShownLines);
  return shown;
}

// What went wrong, in words, from the client's error and what the agent said.
// What the agent's own output says can be acted on leads: the Node.js it
// needs, a command it lacks, no network.
std::string start_failure_words(const AgentError& why, const std::vector<std::string>& quoted,
                                const std::vector<std::string>& output) {
  if (auto node = node_too_old(output)) return *node;
  if (auto command = missing_command(output)) return *command;
  if (network_unreachable(quoted)) return "its download could not reach the network";
  switch (why.kind()) {
    case AgentError::Kind::Spawn:
      return "its program could not be run: " + why.detail();
    case AgentError::Kind::Exited:
      return "it stopped before it was ready";
    case AgentError::Kind::Closed:
      return "it closed its connection before it was ready";
    case AgentError::Kind::Timeout:
      return fmt::format("it did not answer {} within {} seconds", why.method(), why.code());
    case AgentError::Kind::Protocol:
      return "it answered in a way Corvane cannot read: " + why.detail();
    case AgentError::Kind::Rejected: {
      std::string words = why.method() == "initialize"        ? std::string("it refused to begin")
                          : why.method().starts_with("session/") ? std::string("it refused to open a session")
                                                                  : "it refused " + why.method();
      // A bare "Internal error" says nothing the words do not.
      auto said = words_of(why.detail());
      bool bare = said.empty() || said == std::vector<std::string>{"error"} ||
                  said == std::vector<std::string>{"internal", "error"};
      return bare ? words : words + ": " + why.detail();
    }
  }
  return why.text();
}

// The error output an exit brought with it, one line each.
std::vector<std::string> output_of(const AgentError& why, std::vector<std::string> output) {
  if (why.kind() != AgentError::Kind::Exited) return output;
  output.clear();
  std::string_view rest = why.detail();
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    output.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return output;
}

}  // namespace

AgentRunError AgentRunError::cannot_start(std::string name, const AgentError& why, std::vector<std::string> output,
                                          std::optional<std::string> node_lack) {
  AgentRunError e{Kind::CannotStart, std::move(name)};
  std::vector<std::string> all = output_of(why, std::move(output));
  e.lines_ = quoted_lines(all);
  e.second_ = node_lack ? "it needs " + *node_lack : start_failure_words(why, e.lines_, all);
  return e;
}

AgentRunError AgentRunError::summarizer_cannot_start(const AgentError& why, std::vector<std::string> output,
                                                     std::optional<std::string> node_lack) {
  AgentRunError e = cannot_start({}, why, std::move(output), std::move(node_lack));
  e.kind_ = Kind::SummarizerCannotStart;
  return e;
}

std::string AgentRunError::quoted_text() const {
  std::string text;
  if (!lines_.empty()) {
    text += "\nIts last words:";
    for (const auto& line : lines_) text += "\n" + line;
  }
  return text;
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
    case Kind::CannotStart:
      return fmt::format("{} could not start: {}", first_, second_) + quoted_text() +
             fmt::format(
                 "\nChoose another agent in the Agent list above the prompt, or set up {} there under "
                 "More agents\u2026",
                 first_);
    case Kind::Landed:
      return "this stream has landed: " + first_;
    case Kind::OffBranch:
      return "the checkout is on another branch now; switch it to " + first_ + " to " + second_;
    case Kind::AgentElsewhere:
      return "The agent works in the checkout, which is on " + first_ + ": switch to " + second_ + " first.";
    case Kind::AgentMidOperation:
      return "The agent works in the checkout, which is on " + first_ + ", " + third_ + ": " + way_ +
             (same_ ? " first." : ", then switch to " + second_ + ".");
    case Kind::SummarizerCannotStart:
      // The user never chose it, and it is not the stream's own agent: name
      // the agent that runs it.
      return "the summarizing agent, which is always the built-in Claude agent whichever agent the stream "
             "runs, could not start: " +
             second_ + quoted_text();
  }
  return first_;
}

std::string AgentRunError::checkout_place() const {
  if (kind_ == Kind::AgentMidOperation) return "in the middle of " + middle_;
  return "on " + first_;
}

}  // namespace cv::core::agent
