// Redo of a detour (its turns undone, its first prompt sent again with what
// the first attempt showed) and the fold of turns into a detour with a
// lesson from the summarizer.
#include <algorithm>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/engine_log.h"
#include "cv/core/agent/summaries.h"

namespace cv::core::agent {

namespace {

// Ends in a blank line because the text of the turns is appended directly.
constexpr const char* kPitfallsQuestion =
    "The Corvane stream turns below were an attempt that went wrong and is being done again from the start. "
    "Do not use tools. List, for the agent that does it again, what to try first and the pitfalls to avoid: "
    "wrong assumptions, commands or settings that failed and what worked instead. Markdown bullets, at most 6, "
    "one line each, concrete (name commands, files and settings).\n\n";

constexpr const char* kLessonQuestion =
    "The turns below, from a recorded stream of work with a coding agent, went down a path that did not work. "
    "Write one line of at most 30 words for a reader of the stream: what was wrong, and what worked instead "
    "(or what was learned, if nothing worked yet). Plain words, no preamble, no quotes. Do not use tools.\n\n"
    "The turns that did not work:\n";


// The answer's words joined with single spaces, double quotes trimmed from
// both ends.
std::string lesson_of(const std::string& answer) {
  std::string words;
  std::string word;
  // Ends the current word. Empty words are skipped, so a run of spaces or line breaks yields one
  // space, and none at the start or end.
  auto flush = [&] {
    if (word.empty()) return;
    if (!words.empty()) words += ' ';
    words += word;
    word.clear();
  };
  for (char c : answer) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') flush();
    else word += c;
  }
  flush();
  // Only the outer quotes go, inner ones stay: an answer of "Use  the flag" in quotes, with two
  // spaces, becomes Use the flag without them. An answer made only of quotes becomes empty.
  std::size_t b = 0, e = words.size();
  while (b < e && words[b] == '"') ++b;
  while (e > b && words[e - 1] == '"') --e;
  return words.substr(b, e - b);
}

// A redo's first refusals: the agent at work, another author's stream.
Result<void, AgentRunError> idle_and_own(AgentEngine& agents, EngineLog& core, const std::string& stream) {
  if (agents.is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  auto g = lock_named(*core.engine_lock());
  auto own = core.engine()->is_author(stream);
  // Two different refusals: the engine could not tell who the author is, or it could and it is
  // someone else.
  if (!own) return err(AgentRunError::core(own.error().text()));
  if (!*own) return err(AgentRunError::core(CoreError::not_author().text()));
  return Ok{};
}

}  // namespace

// Null when the log is not backed by an engine; callers turn that into a refusal. The object
// shares the engine and its lock with the log.
std::shared_ptr<DetourFeatures> AgentEngine::detour_features() {
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!core) return nullptr;
  return std::make_shared<EngineDetours>(core->engine(), core->engine_lock());
}

// Gives the detour id and note left by redo_detour, and removes them so that they serve one turn
// only.
std::optional<std::pair<std::string, std::string>> AgentEngine::take_redoing(const std::string& stream) {
  auto g = lock_named(redoing_lock_);
  auto it = redoing_.find(stream);
  if (it == redoing_.end()) return std::nullopt;
  auto entry = std::move(it->second);
  redoing_.erase(it);
  return entry;
}

// Runs the checks for a redo and, if none refuses, returns the prompt of the detour's first turn.
// Nothing is undone here, so fold_summary can ask it before a detour is even recorded.
Result<std::string, AgentRunError> AgentEngine::redo_refusal(const std::string& stream,
                                                             const std::vector<std::string>& detour_turns) {
  auto features = detour_features();
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!features || !core) return err(AgentRunError::core("redo needs the engine's record of the stream"));
  CV_TRY(idle_and_own(*this, *core, stream));
  auto turns = features->turns(stream);
  if (!turns) return err(AgentRunError::core(turns.error()));
  // A temporary record with only the turns filled in, as a fold still to be made has no id or
  // lesson yet.
  DetourRecord detour;
  detour.turns = detour_turns;
  if (!ends_stream(*turns, detour))
    return err(AgentRunError::core(
        "only a detour that ends the stream is done again: undoing its turns would take later work too"));
  // Stays unset when the list of turns is empty or its first id is not in the stream; both are
  // refused below.
  std::optional<std::string> prompt;
  if (!detour_turns.empty())
    for (const auto& t : *turns)
      if (t.turn_id == detour_turns.front()) prompt = t.prompt;
  if (!prompt) return err(AgentRunError::core("the detour has no prompt"));
  // The undo's own refusals, asked before the first turn is undone.
  if (auto n = working_subagents(stream)) return err(AgentRunError::subagents_working(n));
  CV_TRY(undo_checkout(stream));
  return std::move(*prompt);
}

// Everything the redo needs from the old turns is read first, then the turns are undone from the
// end, and last the first prompt is sent again with a note about the earlier attempt.
Result<void, AgentRunError> AgentEngine::redo_detour(const std::string& stream, const std::string& detour_id,
                                                     bool pitfalls) {
  auto features = detour_features();
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!features || !core) return err(AgentRunError::core("redo needs the engine's record of the stream"));
  CV_TRY(idle_and_own(*this, *core, stream));
  auto detours = features->detours(stream);
  if (!detours) return err(AgentRunError::core(detours.error()));
  // Detours that come from a check are passed over, even when the id matches.
  auto found = std::find_if(detours->begin(), detours->end(), [&](const DetourRecord& d) {
    return !d.from_check && d.detour_id == detour_id;
  });
  if (found == detours->end()) return err(AgentRunError::core("no such detour"));
  const DetourRecord detour = *found;
  if (detour.redone_by) return err(AgentRunError::core("the detour was done again already"));
  // The prompt is copied out now, because the turn that holds it is about to be undone.
  CV_TRY_ASSIGN(const std::string prompt, redo_refusal(stream, detour.turns));
  std::optional<std::string> turn_text;
  // The text for the pitfalls is read before the undo for the same reason. Failing to read it
  // stops the redo while the stream is still untouched.
  if (pitfalls) {
    auto text = features->shown_turns(stream, detour.turns);
    if (!text) return err(AgentRunError::core(text.error()));
    turn_text = std::move(*text);
  }

  std::optional<std::string> advice;
  if (turn_text) {
    // Without an answer the redo goes on with the lesson alone.
    auto answer = summaries_summarizer().ask(kPitfallsQuestion + *turn_text, summarizer::Kind::Writing, 0);
    if (answer) {
      // A blank answer counts as no advice, so the note gets no empty section.
      std::string trimmed = trim_unicode(answer->text);
      if (!trimmed.empty()) advice = std::move(trimmed);
    }
  }

  // Asks afresh for the last undoable turn after each undo and stops at the first one outside the
  // detour. With turns t1 to t4 and a detour of t3 and t4, it undoes t4, then t3, sees t2 and
  // stops.
  for (;;) {
    std::optional<std::string> last;
    {
      // The engine lock covers only this lookup and is free again before undo_turn runs.
      auto g = lock_named(*core->engine_lock());
      auto r = core->engine()->undoable_turn(stream);
      if (!r) return err(AgentRunError::core(r.error().text()));
      last = std::move(*r);
    }
    if (!last || std::find(detour.turns.begin(), detour.turns.end(), *last) == detour.turns.end()) break;
    // An error ends the redo here, before the note is stored or the prompt sent.
    CV_TRY(undo_turn(stream));
  }

  std::string note = "An earlier attempt at the request below was rolled back, and its turns undone. What it showed: " +
                     detour.lesson;
  if (advice) note += "\n\nWhat to try and what to avoid, from that attempt:\n" + *advice;
  {
    // Stored before the prompt goes out, so that the turn it starts can fetch the note with
    // take_redoing.
    auto g = lock_named(redoing_lock_);
    redoing_[stream] = {detour.detour_id, std::move(note)};
  }
  // The local prompt text hides the method of the same name, hence the explicit this.
  return this->prompt(stream, prompt, {});
}

// Records the turns as a detour with the given lesson, or with one asked of the summarizer when it
// is missing or blank. With redo set it only checks that a redo could start; it does not start
// one.
Result<DetourRecord, AgentRunError> AgentEngine::fold_summary(const std::string& stream,
                                                              const std::vector<std::string>& turns,
                                                              const std::optional<std::string>& lesson, bool redo) {
  // No refusal while the agent works: the fold refuses the turn under way.
  auto features = detour_features();
  if (!features) return err(AgentRunError::core("folding needs the engine's record of the stream"));
  // A fold that is to be done again at once is refused whole, so that no
  // fold stands recorded beside a redo that could not start.
  if (redo) CV_TRY(redo_refusal(stream, turns));
  std::string line = lesson ? trim_unicode(*lesson) : std::string();
  if (line.empty()) {
    auto all = features->turns(stream);
    if (!all) return err(AgentRunError::core(all.error()));
    std::vector<std::string> typed;
    // Turns with via set are left out, so the turn after the detour is the next one without it.
    for (const auto& t : *all)
      if (!t.via) typed.push_back(t.turn_id);
    std::optional<std::string> after_text;
    if (!turns.empty()) {
      // Shows the summarizer what may have worked instead. With typed turns t1 to t4 and a fold of
      // t2 and t3, this is t4. If the fold's last turn is the last typed one or not among them,
      // the question goes without it.
      auto it = std::find(typed.begin(), typed.end(), turns.back());
      if (it != typed.end() && it + 1 != typed.end()) {
        auto text = features->shown_turns(stream, {*(it + 1)});
        if (!text) return err(AgentRunError::core(text.error()));
        after_text = std::move(*text);
      }
    }
    auto named = features->shown_turns(stream, turns);
    if (!named) return err(AgentRunError::core(named.error()));
    std::string question = kLessonQuestion + *named;
    if (after_text) question += "\n\nThe turn after them:\n" + *after_text;
    auto answer = summaries_summarizer().ask(question, summarizer::Kind::Writing, 0);
    // Unlike the pitfalls in a redo, the lesson is required here: without an answer nothing is
    // folded.
    if (!answer) return err(summaries::asked_error(answer.error()));
    line = lesson_of(answer->text);
  }
  auto folded = features->fold(stream, turns, line, log_->author(), now_ms());
  if (!folded) return err(AgentRunError::core(folded.error()));
  return std::move(*folded);
}

}  // namespace cv::core::agent
