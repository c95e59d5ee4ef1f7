// The scripted agent's session/prompt handler: the system's own prompts get
// canned answers, any other prompt runs the scenario named by its first word,
// and every turn with a stop reason ends with a usage update and the answer.
// Runs on the agent thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cv/agent/fake/agent.h"

namespace cv::agent::fake {

// The prompt text cut at single spaces into the first word, the second word
// and the rest. A piece exists only when the text reached it; scenarios take
// the second word, then the rest, then nothing.
class Words {
 public:
  static Words split(std::string_view text);
  const std::string& first() const { return first_; }
  std::optional<std::string> take();
  // The text after the first space, unchanged ("" when there is none).
  std::string after_first() const;

  std::optional<std::string> second, rest;

 private:
  std::string first_;
  int taken_ = 0;
};

using ScenarioFn = std::optional<std::string> (*)(FakeAgent&, const std::string& session_id,
                                                  Words& words);
struct Scenario {
  std::string_view word;
  ScenarioFn run;
};
// The scenarios by first word, compared byte for byte.
std::span<const Scenario> scenarios();
ScenarioFn find_scenario(std::string_view word);

bool prompt(FakeAgent& agent, const Json& id, const Json& params);
// A steering request between turns: {"outcome":"promptRequired"}.
bool refuse_steering(FakeAgent& agent, const Json& id, const Json& params);

// The text of the last block whose "text" is a string ("" when none).
std::string prompt_text(const Json& blocks);

// The canned answer for one of the system's own prompts, or nothing.
std::optional<std::string> canned_answer(std::string_view prompt_text);
std::string fake_reason(std::string_view prompt_text);
std::string fake_lesson(std::string_view prompt_text);
std::string fake_handoff(std::string_view prompt_text);
std::string fake_pitfalls(std::string_view prompt_text);
std::string fake_summary(std::string_view prompt_text);
std::string explain_change(std::string_view prompt_text);

// The run of ASCII digits at the start of the text ("12a3" gives "12").
std::string digits(std::string_view text);

}  // namespace cv::agent::fake
