// Turn summaries and step handoffs through the summarizer: the question of a
// turn's summary lines and the reading of its answer, and the handoff
// question. The "summaries" thread and the "step-summary" threads that use
// them belong to the AgentEngine (summaries.cc). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/engine_facts.h"
#include "cv/core/agent/run_error.h"
#include "cv/core/background/summarizer.h"
#include "cv/platform/result.h"

namespace cv::core::agent::summaries {

inline constexpr std::size_t kPatchChars = 800;
inline constexpr std::size_t kChangesBytes = 4000;

// The changes item of a turn: its text from the changed files, each patch
// cut to 800 characters, no more files once the text passes 4000 bytes.
std::string changes_text(const std::vector<TurnFileChange>& files);

// The one question that asks for a line per item, numbered from 1.
std::string question(const std::vector<SummaryItem>& items);

// The answer's line per item ("[n] summary"); a later line for the same
// number wins, lines that do not read are skipped.
std::vector<std::optional<std::string>> summary_lines(std::string_view answer, std::size_t items);

// The question that asks for a handoff summary of the history.
std::string handoff_question(std::string_view history);

// A handoff summary (trimmed) with the model that wrote it.
struct Handoff {
  std::string text;
  std::optional<std::string> model;
};
Result<Handoff, summarizer::SummarizerError> handoff_summary(summarizer::Summarizer& asker, std::string_view history);

// A question the summarizer could not answer, as the engine's error: a
// summarizing agent that did not start says so, in words.
AgentRunError asked_error(const summarizer::SummarizerError& e);

}  // namespace cv::core::agent::summaries
