/*
 * Turns one prompt request into a scripted turn and its reply. The last block with a text decides
 * what happens: a known opening gets a canned answer, otherwise the first word picks a scenario,
 * which draws its arguments from Words. The stop reason that comes back selects a result, an error
 * or no reply at all. A turn that is answered is first counted in agent.turns and reported in a
 * usage update.
 */
#include "cv/agent/fake/prompt.h"

#include <vector>

#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {

// The first word of a prompt must equal an entry exactly, case included. A new scenario has to be
// listed here to be reachable.
constexpr Scenario kScenarios[] = {
    {"hello", hello},       {"write", write},       {"background", background},
    {"hang", hang},         {"clone", clone},       {"task", task},
    {"read", read},         {"ask", ask},           {"plan", plan},
    {"agents", agents},     {"busy", busy},         {"wait", wait},
    {"idle", idle},         {"message", message},   {"shell", shell},
    {"recall", recall},     {"whoami", whoami},     {"attachments", attachments},
    {"crash", crash},       {"dropped", dropped},   {"workflow", workflow},
    {"subtask", subtask},   {"tokens", tokens},
};

struct Canned {
  std::string_view opening;
  std::string (*answer)(std::string_view);
};

// Matched by prefix and before the scenario words, first hit wins. An opening has to stay equal to
// the start of the prompt it answers, or that prompt falls through to the scenario lookup.
constexpr Canned kCannedAnswers[] = {
    {"Say why this change was made", fake_reason},
    {"The turns below, from a recorded stream of work", fake_lesson},
    {"You explain a code change", explain_change},
    {"Write a handoff summary", fake_handoff},
    {"The Corvane stream turns below were an attempt that went wrong", fake_pitfalls},
    {"Write one short line", fake_summary},
};

// Lines cut at "\n", a "\r" before it dropped; a last line without "\n" counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, so they must not outlive it. "a\r\nb\r" gives "a" and "b\r", as the
  // last line keeps its "\r"; "a\n" gives one line, and empty text none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The figures grow with the turn number n, so tests can predict them: turn 3 costs 0.03 USD.
Json usage_update(std::uint64_t n, std::uint64_t used) {
  return Json{{"_meta",
               {{"_claude/rateLimit",
                 {{"status", "allowed"},
                  {"rateLimitType", "five_hour"},
                  {"utilization", 0.25},
                  {"resetsAt", std::uint64_t{1900000000}}}}}},
              {"cost", {{"amount", static_cast<double>(n) * 0.01}, {"currency", "USD"}}},
              {"sessionUpdate", "usage_update"},
              {"size", std::uint64_t{200000}},
              {"used", used}};
}

// Turn 2 reports 200 input, 100 output and 300 total tokens.
Json turn_result(std::string_view stop_reason, std::uint64_t n) {
  return Json{{"stopReason", stop_reason},
              {"usage",
               {{"inputTokens", n * 100}, {"outputTokens", n * 50}, {"totalTokens", n * 150}}}};
}

}  // namespace

Words Words::split(std::string_view text) {
  Words words;
  // Only the first two spaces cut, so "shell a.txt one two" becomes "shell", "a.txt" and "one
  // two". A trailing space matters: "read " has an empty second part, while "read" has none.
  std::size_t space = text.find(' ');
  words.first_ = std::string(text.substr(0, space));
  if (space == std::string_view::npos) return words;
  text.remove_prefix(space + 1);
  space = text.find(' ');
  words.second = std::string(text.substr(0, space));
  if (space != std::string_view::npos) words.rest = std::string(text.substr(space + 1));
  return words;
}

std::optional<std::string> Words::take() {
  // Each call moves on by one, even when the part is absent, so the order of takes in a scenario
  // fixes which argument it gets.
  switch (taken_++) {
    case 0: return second;
    case 1: return rest;
    default: return std::nullopt;
  }
}

std::string Words::after_first() const {
  // Puts back the one space that split removed, giving the text exactly as typed. It does not
  // depend on earlier takes.
  if (!second) return "";
  return rest ? *second + " " + *rest : *second;
}

std::span<const Scenario> scenarios() { return kScenarios; }

ScenarioFn find_scenario(std::string_view word) {
  for (const Scenario& s : kScenarios)
    if (s.word == word) return s.run;
  return nullptr;
}

std::string prompt_text(const Json& blocks) {
  if (!blocks.is_array()) return "";
  // Searched from the back because context blocks come before the command. recall relies on the
  // same choice when it drops the last text.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (it->is_object()) {
      auto text = it->find("text");
      if (text != it->end() && text->is_string()) return text->get<std::string>();
    }
  }
  return "";
}

std::string fake_reason(std::string_view) { return "fake reason: the turn asked for it"; }
std::string fake_lesson(std::string_view) {
  return "fake lesson: the first way did not work, the second did";
}
std::string fake_handoff(std::string_view) { return "fake handoff summary"; }
std::string fake_pitfalls(std::string_view) { return "- fake pitfall: try the second way first"; }

// Gives one answer line for each input line that starts with a bracketed id: "[a1] some text"
// becomes "[a1] fake summary a1". Other lines are skipped.
std::string fake_summary(std::string_view prompt_text) {
  std::string answer;
  for (std::string_view line : lines_of(prompt_text)) {
    if (line.empty() || line.front() != '[') continue;
    std::size_t close = line.find(']', 1);
    if (close == std::string_view::npos) continue;
    std::string_view id = line.substr(1, close - 1);
    if (!answer.empty()) answer += '\n';
    answer += "[";
    answer += id;
    answer += "] fake summary ";
    answer += id;
  }
  return answer;
}

std::string digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

// Collects the numbered "-" and "+" lines under each "Hunk ...:" heading and answers with JSON
// that spans them in one group. Lines "-12 x" and "+14 y" give first "-12" and last "+14".
std::string explain_change(std::string_view prompt_text) {
  std::vector<std::vector<std::string>> hunks;
  for (std::string_view line : lines_of(prompt_text)) {
    if (line.size() > 4 && line.starts_with("Hunk ") && line.ends_with(":")) {
      hunks.emplace_back();
      continue;
    }
    // Lines before the first heading belong to no hunk, and hunks.back() below needs one to exist.
    if (line.empty() || hunks.empty()) continue;
    if (line.front() != '-' && line.front() != '+') continue;
    std::string number = digits(line.substr(1));
    if (number.empty()) continue;
    hunks.back().push_back(line.front() + number);
  }
  Json items = Json::array();
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    // Numbers follow the order of the headings, not the number written in them. A hunk without
    // numbered lines keeps its entry with empty groups, so later ones do not shift.
    std::uint64_t number = i + 1;
    Json groups = Json::array();
    if (!hunks[i].empty()) {
      groups.push_back({{"first", hunks[i].front()},
                        {"last", hunks[i].back()},
                        {"why", "fake why " + std::to_string(number)}});
    }
    items.push_back({{"groups", std::move(groups)},
                     {"hunk", number},
                     {"why", "fake purpose " + std::to_string(number)}});
  }
  return Json{{"hunks", std::move(items)}}.dump();
}

std::optional<std::string> canned_answer(std::string_view prompt_text) {
  for (const Canned& c : kCannedAnswers)
    if (prompt_text.starts_with(c.opening)) return c.answer(prompt_text);
  return std::nullopt;
}

bool prompt(FakeAgent& agent, const Json& id, const Json& params) {
  std::string session_id = text_member(params, "sessionId");
  Json blocks = Json::array();
  if (params.is_object()) {
    auto it = params.find("prompt");
    if (it != params.end() && it->is_array()) blocks = *it;
  }
  // Stored before any scenario runs, since recall and attachments read the blocks from the agent.
  agent.prompt = std::move(blocks);
  std::string text = prompt_text(agent.prompt);

  std::optional<std::string> stop_reason;
  if (std::optional<std::string> answer = canned_answer(text)) {
    say_now(agent, session_id, *answer);
    stop_reason = "end_turn";
  } else {
    Words words = Words::split(text);
    if (ScenarioFn scenario = find_scenario(words.first())) {
      stop_reason = scenario(agent, session_id, words);
    } else {
      say_now(agent, session_id, "unknown command");
      stop_reason = "end_turn";
    }
  }
  // No stop reason, as crash returns, means the request stays unanswered and the turn uncounted;
  // true is returned in this case alone.
  if (!stop_reason) return true;

  // After a tokens command its value replaces the default use of 1000 per turn, which would be
  // 3000 on turn 3.
  std::uint64_t n = ++agent.turns;
  send_update(*agent.out, session_id, usage_update(n, agent.context_used.value_or(n * 1000)));
  if (*stop_reason == "dropped") {
    reply_error(*agent.out, id, -32603,
                "Internal error: Claude ended the turn without returning results for tool calls: "
                "call-dropped");
  } else {
    reply(*agent.out, id, turn_result(*stop_reason, n));
  }
  return false;
}

// Answers that a prompt is required and leaves the agent's state and turn count untouched.
bool refuse_steering(FakeAgent& agent, const Json& id, const Json&) {
  reply(*agent.out, id, Json{{"outcome", "promptRequired"}});
  return false;
}

}  // namespace cv::agent::fake
