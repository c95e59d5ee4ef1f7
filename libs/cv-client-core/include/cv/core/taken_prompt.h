// A prompt the program answered for whose turn has not recorded it yet. The
// agent engine keeps it as the stream's setting "prompt.taken:{stream}" from
// before its answer until the turn's Prompt event is sealed, so that a stop
// in between (while the agent starts, say) loses nothing: the next start
// finds it and records it as a turn that was interrupted. Plain value; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::core {

inline constexpr std::string_view kTakenPromptPrefix = "prompt.taken:";

struct TakenAttachment {
  std::string name;
  std::string mime;
  std::string data;  // standard base64, as the interface sent it
  bool operator==(const TakenAttachment&) const = default;
};

struct TakenPrompt {
  std::string turn_id;  // the id the turn is recorded under
  std::string text;     // trimmed
  std::vector<TakenAttachment> attachments;
  // What was known of the agent the prompt went to when it was taken: the
  // running session's, or nothing before one started.
  std::optional<std::string> agent;
  std::optional<std::string> agent_version;
  std::optional<std::string> session;
  bool operator==(const TakenPrompt&) const = default;

  // The setting's JSON text, and back; nothing for text that is no record.
  std::string to_text() const;
  static std::optional<TakenPrompt> from_text(std::string_view text);
};

std::string taken_prompt_key(std::string_view stream);

// The follow-ups waiting for a stream's running turn, oldest first, kept as
// the stream's setting "prompt.queued:{stream}" from before their answer
// until their turn takes them (as a taken prompt) or they are dropped. They
// have no turn yet: a start after a stop records each as a turn of its own,
// in their order, ended as interrupted.
inline constexpr std::string_view kQueuedPromptsPrefix = "prompt.queued:";

std::string queued_prompts_key(std::string_view stream);
// The setting's JSON text, and back; nothing for text that is no record.
std::string queued_prompts_text(const std::vector<TakenPrompt>& queued);
std::optional<std::vector<TakenPrompt>> queued_prompts_from_text(std::string_view text);

}  // namespace cv::core
