// Stream commands answered by the summarizer: why a change was made,
// compressing a stream's context, a new stream continuing another, and the
// runs of a stream. No engine lock is held while a summarizer answers.
#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/summaries.h"
#include "cv/core/background/agent_runs.h"
#include "cv/core/core_error.h"
#include "cv/log/id.h"
#include "cv/model/records.h"

namespace cv::core::agent {

using model::KnownKind;

namespace {


// The first white-space separated word of a text.
std::string_view first_word(std::string_view text) {
  // The result is a view into the caller's text and is empty for blank text. If no white space
  // follows the word, find_first_of gives npos and the rest is taken.
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  return text.substr(0, text.find_first_of(" \t\r\n"));
}

}  // namespace

// Blocks while the model answers. The answer is recorded as an Annotation on the target before it
// is returned, so a failed seal returns an error and not the text.
Result<std::string, AgentRunError> AgentEngine::explain_change(const std::string& stream, const std::string& target,
                                                               const std::string& question) {
  if (target.size() <= 3 || !target.starts_with("why:") || trim_unicode(question).empty())
    return err(AgentRunError::core("a question about a change is needed"));
  // Reads the title just to find out whether the stream can be read; the value is not used.
  if (auto t = facts().title(stream); !t) return err(AgentRunError::core(t.error()));
  auto last = log_->last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  std::optional<std::string> model_text;
  // A stream without a turn has no config to read, so model_text stays empty and the tier below
  // falls back to 2.
  if (*last)
    for (const auto& c : (*last)->config)
      if (c.id == "model") {
        model_text = c.value + " " + c.label;
        break;
      }
  // Tier 2 stands in when the model is unknown or left at its default: value "default" with label
  // "Default" is joined to "default Default", whose first word matches. Other names are ranked by
  // model_tier.
  std::uint8_t tier = !model_text || first_word(*model_text) == "default" ? 2 : summarizer::model_tier(*model_text);
  auto answer = explain_summarizer().ask(question, summarizer::Kind::Explanation, tier);
  if (!answer) return err(summaries::asked_error(answer.error()));
  std::string text = trim_unicode(answer->text);
  model::Annotation a{target, text, answer->model};
  CV_TRY(seal_now(stream, KnownKind::Annotation, model::event::encode_payload(a), cv::id::new_txn()));
  events_->stream_changed(stream);
  return text;
}

// Puts a summary in place of the running session's context. The refusals come before the
// summarizer is asked, so a busy stream, working subagents or a caller who is not the author cost
// no model call.
Result<std::string, AgentRunError> AgentEngine::compress(const std::string& stream) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  if (auto n = working_subagents(stream)) return err(AgentRunError::subagents_working(n));
  auto author = facts().is_author(stream);
  if (!author) return err(AgentRunError::core(author.error()));
  if (!*author) return err(AgentRunError::core(CoreError::not_author().text()));
  StreamContext history;
  if (context_) {
    auto c = context_->stream_context(stream, "corvane:fresh");
    if (!c) return err(AgentRunError::core(c.error()));
    history = std::move(*c);
  }
  if (!history.text) return err(AgentRunError::plain(AgentRunError::Kind::NoHistory));
  auto summary = summaries::handoff_summary(summaries_summarizer(), *history.text);
  if (!summary) return err(summaries::asked_error(summary.error()));
  // The through value comes from the same read as the summarized text, not from the stream as it
  // stands after the wait for the answer.
  model::ContextSummary record{summary->text, history.through, summary->model};
  // The summary must be recorded before the slot is taken: if sealing fails, CV_TRY returns here
  // and the session stays in place.
  CV_TRY(seal_now(stream, KnownKind::ContextSummary, model::event::encode_payload(record), cv::id::new_txn()));
  (void)take_slot(stream);
  events_->stream_changed(stream);
  // The ended session's meter and settings are no longer the stream's.
  tell_session(stream);
  return summary->text;
}

// Like a next step with a summary, but the caller waits for the text and gets its failure as an
// error.
Result<StreamSummary, AgentRunError> AgentEngine::new_stream_from(const std::string& stream,
                                                                 const std::string& workspace) {
  auto entry = facts().stream_entry(stream);
  // An unknown entry does not stop the call; the origin is then written with an empty title.
  std::string title = entry ? entry->title : std::string();
  StreamContext history;
  if (context_) {
    auto c = context_->stream_context(stream, "corvane:fresh");
    if (!c) return err(AgentRunError::core(c.error()));
    history = std::move(*c);
  }
  auto last = facts().last_summary(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  summaries::Handoff summary;
  // The newest recorded summary is preferred, and a model is asked when there is none.
  if (*last) {
    summary = {(*last)->text, (*last)->model};
  } else if (!history.text) {
    // Here a stream without history is an error, whereas step_summary_thread writes a fixed
    // sentence for it.
    return err(AgentRunError::plain(AgentRunError::Kind::NoHistory));
  } else {
    auto asked = summaries::handoff_summary(summaries_summarizer(), *history.text);
    if (!asked) return err(summaries::asked_error(asked.error()));
    summary = std::move(*asked);
  }
  // Created after the summary is in hand, so a summarizer failure leaves no empty stream in the
  // workspace.
  auto made = facts().create_stream_in(workspace, now_ms());
  if (!made) return err(AgentRunError::core(made.error()));
  model::StreamOrigin origin{stream, title, summary.text, summary.model};
  CV_TRY(seal_now(made->id, KnownKind::StreamOrigin, model::event::encode_payload(origin), cv::id::new_txn()));
  if (auto r = facts().mark_pending_workspace(workspace, made->id); !r) return err(AgentRunError::core(r.error()));
  // The entry is read again because the one in made was returned before the origin and the pending
  // workspace were recorded. It serves as the fallback if the new read finds nothing.
  if (auto fresh = facts().stream_entry(made->id)) return std::move(*fresh);
  return std::move(*made);
}

// Joins the runs on record with those of the current slot. Entries that RunView cannot read are
// skipped on both sides, so one bad record does not fail the list.
Result<nlohmann::ordered_json, AgentRunError> AgentEngine::stream_agents(const std::string& stream) {
  auto recorded = facts().recorded_runs(stream);
  if (!recorded) return err(AgentRunError::core(recorded.error()));
  auto live = runs(stream, slot(stream), true);
  std::vector<agent_runs::RunView> kept, seen;
  for (const auto& j : *recorded)
    if (auto v = agent_runs::RunView::from_json(j)) kept.push_back(std::move(*v));
  for (const auto& j : live)
    if (auto v = agent_runs::RunView::from_json(j)) seen.push_back(std::move(*v));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The recorded runs are given up to merge_live, while the live ones are passed as they are.
  for (const auto& v : agent_runs::merge_live(std::move(kept), seen)) out.push_back(v.to_json());
  return out;
}

}  // namespace cv::core::agent
