// Turn summaries and step handoffs: the "summaries" thread that writes a
// finished turn's Annotation lines, the next_step command and the
// "step-summary" thread that writes the new step's StreamOrigin.
#include "cv/core/agent/summaries.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cv/agent/builtin.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/utf8_text.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

using model::KnownKind;

namespace summaries {

namespace {

// The whole text must be one number: "3" and "+3" give 3, while "", "-1", "3a" and a value too
// large for 64 bits give nothing.
std::optional<std::uint64_t> item_number(std::string_view text) {
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// Builds the text of the "changes:" item that summarize_turn adds after the tool groups.
std::string changes_text(const std::vector<TurnFileChange>& files) {
  std::string text =
      "What the turn changed in the files (unified diff, shortened). Say what changed for the code's users or "
      "readers, not that files were changed:\n";
  for (const auto& f : files) {
    text += fmt::format("{} {} (+{} -{})\n", f.op, f.path, f.additions, f.deletions);
    text += first_chars(f.patch, kPatchChars);
    text += "\n";
    // The size is checked after a file is added, so the first file is in whatever its size and the
    // text can pass the limit by about one shortened patch. The files after that are left out.
    if (text.size() > kChangesBytes) break;
  }
  return text;
}

// Items are numbered from 1, and summary_lines undoes this: items[0] is asked as [1] and its
// answer comes back in slot 0. Change the line format in both places.
std::string question(const std::vector<SummaryItem>& items) {
  std::string q =
      "Write one short line per numbered item below: the story of a turn of work as its reader follows it, saying "
      "what was done and what came of it (found, fixed, built, passed, failed), not which tools ran. Do not use "
      "tools. Answer with exactly one line per item, formatted \"[n] summary\": past tense, at most 12 words, plain "
      "language, no code or file contents.\n";
  for (std::size_t i = 0; i < items.size(); ++i) q += fmt::format("\n[{}] {}\n", i + 1, items[i].text);
  return q;
}

// Reads a model's free text leniently: the result has one slot per item, and a slot stays empty
// when no usable line names it. With three items, "[2] Fixed the parser." fills slot 1 with "Fixed
// the parser".
std::vector<std::optional<std::string>> summary_lines(std::string_view answer, std::size_t items) {
  std::vector<std::optional<std::string>> out(items);
  while (!answer.empty()) {
    std::size_t nl = answer.find('\n');
    // Without a newline nl is npos, and substr then takes the rest, so an unterminated last line
    // is read too.
    std::string_view raw = answer.substr(0, nl);
    answer = nl == std::string_view::npos ? std::string_view() : answer.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = trim_unicode(raw);
    if (line.empty() || line.front() != '[') continue;
    std::size_t close = line.find(']', 1);
    if (close == std::string::npos) continue;
    auto n = item_number(trim_unicode(std::string_view(line).substr(1, close - 1)));
    if (!n) continue;
    std::string rest = trim_unicode(std::string_view(line).substr(close + 1));
    while (!rest.empty() && rest.back() == '.') rest.pop_back();
    // Dropping the full stops can bare a space: "Done ." becomes "Done " and needs a second trim.
    rest = trim_unicode(rest);
    // Numbers come from the model, so the range is checked before indexing: 0 would wrap around in
    // *n - 1, and a number above items would write past the end.
    if (rest.empty() || *n == 0 || *n > items) continue;
    // If a number is answered twice, the later line wins.
    out[*n - 1] = std::move(rest);
  }
  return out;
}

// The history goes in as a format argument, so braces inside it are plain text and not read as
// fields.
std::string handoff_question(std::string_view history) {
  return fmt::format(
      "Write a handoff summary of the Corvane stream history below, so that a new agent session can continue the "
      "work from it alone. Do not use tools. Cover: the goal, what was done (name the files), decisions and "
      "constraints from the user, the current state, and open questions or next steps. Markdown bullets, at most "
      "300 words.\n\n{}",
      history);
}

// Sorts a summarizer failure into three cases: the agent did not start, which also reports the
// node shortfall, the agent failed later, or no agent error is set and the plain message is used.
AgentRunError asked_error(const summarizer::SummarizerError& e) {
  if (e.agent && e.starting)
    return AgentRunError::summarizer_cannot_start(*e.agent, e.output, cv::agent::client::node_shortfall("claude"));
  return e.agent ? AgentRunError::agent(*e.agent) : AgentRunError::core(e.message);
}

// Blocks until the summarizer answers. The error is handed on unconverted because callers differ:
// the commands turn it into an AgentRunError, while step_summary_thread writes its text into the
// summary.
Result<Handoff, summarizer::SummarizerError> handoff_summary(summarizer::Summarizer& asker, std::string_view history) {
  auto answer = asker.ask(handoff_question(history), summarizer::Kind::Writing, 0);
  if (!answer) return err(std::move(answer.error()));
  return Handoff{trim_unicode(answer->text), std::move(answer->model)};
}

namespace {

// One pass of the summaries thread for a finished turn.
void summarize_turn(EngineFacts& facts, summarizer::Summarizer& asker, StreamLog& log, EventSink& sink,
                    const std::string& stream, const std::string& turn) {
  // Nobody waits on this thread: what stops a pass is said on the error
  // output, or a turn left without its summary would not say why.
  auto said = [&](std::string_view what, const std::string& why) {
    // A string_view need not end in a null byte, so its length is passed with %.*s.
    std::fprintf(stderr, "summaries: turn %s of stream %s: %.*s: %s\n", turn.c_str(), stream.c_str(),
                 static_cast<int>(what.size()), what.data(), why.c_str());
  };
  auto listed = facts.unsummarized(stream, turn);
  if (!listed) return said("its tool groups could not be read", listed.error());
  std::vector<SummaryItem> items = std::move(*listed);
  // Unreadable changes are reported but do not end the pass; the tool groups can still be
  // summarized without them.
  if (auto files = facts.turn_changes(stream, turn); !files)
    said("its changes could not be read", files.error());
  else if (!files->empty())
    items.push_back({"changes:" + turn, changes_text(*files)});
  // With nothing to summarize, no model is asked.
  if (items.empty()) return;
  auto answer = asker.ask(question(items), summarizer::Kind::TurnSummary, 0);
  if (!answer) return said("no summary came", answer.error().text());
  auto lines = summary_lines(answer->text, items.size());
  bool sealed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An item the answer skipped gets no Annotation; the others are still recorded.
    if (!lines[i]) continue;
    model::Annotation a{items[i].target, *lines[i], answer->model};
    model::TxnId txn = cv::id::new_txn();
    // The seal call must stand left of the ||. The other way round, the first success would
    // short-circuit the rest and leave their lines unrecorded.
    sealed = log.seal(stream, KnownKind::Annotation, model::event::encode_payload(a), txn).ok() || sealed;
  }
  // One notice covers the whole pass, and it is sent if at least one line was recorded.
  if (sealed) sink.stream_changed(stream);
}

}  // namespace
}  // namespace summaries

// The thread captures the queue and the parts it works with, not the engine itself. Destroying the
// engine's BackgroundWork closes the queue; the thread then works off what is still queued, gets
// nothing from receive and ends.
std::shared_ptr<AgentEngine> AgentEngine::start_summaries(std::shared_ptr<StreamLog> log,
                                                          std::shared_ptr<EventSink> sink, bool test_mode,
                                                          std::shared_ptr<AgentLauncher> launcher) {
  auto engine = create(std::move(log), std::move(sink), test_mode, std::move(launcher));
  engine->make_work();
  auto queue = std::make_shared<SummaryQueue>();
  try {
    platform::start_thread("summaries", [queue, asker = engine->work_.summaries_summarizer,
                                         facts = engine->work_.facts, log = engine->log_, events = engine->events_] {
      while (auto item = queue->receive()) summaries::summarize_turn(*facts, *asker, *log, *events, item->first, item->second);
    }).detach();
  } catch (const std::system_error&) {
    // The engine is still usable without this thread: work_.summaries stays unset and
    // queue_summary drops what it is given.
    platform::report_crash(platform::thread_name(), "spawn summaries thread");
    return engine;
  }
  // Set after the thread has started, so items are not queued where nothing would receive them.
  engine->work_.summaries = std::move(queue);
  return engine;
}

void AgentEngine::queue_summary(const std::string& stream, const std::string& turn) {
  if (work_.summaries) work_.summaries->send(stream, turn);
}

// Returns at once for a stream that is not being prepared, and also when the limit runs out,
// without telling the caller which. The predicate looks for this stream because notify_all wakes
// the waiters of other streams too.
void AgentEngine::wait_prepared(const std::string& stream, std::chrono::milliseconds limit) {
  auto g = lock_named(work_.preparing_lock);
  work_.prepared.wait_for(g.raw(), limit, [&] { return !work_.preparing.count(stream); });
}

// Returns as soon as the new step exists. A wanted summary is written later by the "step-summary"
// thread, and wait_prepared is how others wait for it.
Result<StreamSummary, AgentRunError> AgentEngine::prepare_next_step(const std::string& stream,
                                                                  const std::optional<std::string>& title,
                                                                  bool summary,
                                                                  const std::optional<std::string>& agent) {
  if (agent && !test_mode_) CV_TRY(agent_choosable(*agent));
  std::string agent_id;
  if (agent) {
    agent_id = *agent;
  } else {
    // Without a chosen agent the new step takes over the agent of the stream it continues.
    CV_TRY_ASSIGN(agent_id, stream_agent_id(stream));
  }
  // Read before the step is created, so a failure here leaves no new stream behind. The title
  // later goes into the StreamOrigin.
  auto from_title = facts().title(stream);
  if (!from_title) return err(AgentRunError::core(from_title.error()));
  auto made = facts().next_step(stream, title, now_ms());
  if (!made) return err(AgentRunError::core(made.error()));
  if (auto r = log_->meta_set("agent.stream:" + made->id, agent_id); !r) return err(AgentRunError::core(r.error()));
  if (!summary) return std::move(*made);
  {
    // The entry must be in place before the thread starts. A quick thread could otherwise erase it
    // before it was added, and it would then stay and hold wait_prepared up to its limit.
    auto g = lock_named(work_.preparing_lock);
    work_.preparing[made->id] = *from_title;
  }
  auto self = shared_from_this();
  try {
    platform::start_thread("step-summary", [self, stream, t = *from_title, to = made->id] {
      self->step_summary_thread(stream, t, to);
    }).detach();
  } catch (const std::system_error& e) {
    // The new step's first turn waits for this entry: it must not stay.
    {
      auto g = lock_named(work_.preparing_lock);
      work_.preparing.erase(made->id);
    }
    // A waiter may have arrived between adding the entry and this failure.
    work_.prepared.notify_all();
    return err(AgentRunError::workspace(e.code().message()));
  }
  return std::move(*made);
}

// The new step's StreamOrigin: the continued stream's newest ContextSummary,
// else "It has no work recorded yet." without a history, else a handoff
// summary; a failure is said in the summary itself.
void AgentEngine::step_summary_thread(std::string from, std::string from_title, std::string to) {
  summaries::Handoff h;
  // The model is cleared because this text comes from no model. The next agent is pointed to the
  // stream itself instead.
  auto failed = [&](const std::string& why) {
    h.text = fmt::format("No summary could be made ({}). Read the stream {} with read_stream.", why, from);
    h.model.reset();
  };
  StreamContext history;
  std::optional<model::ContextSummary> last;
  // Once a step has failed the later ones are skipped, so the first failure's text is not
  // overwritten.
  bool ok = true;
  if (context_) {
    auto c = context_->stream_context(from, "corvane:fresh");
    if (!c) {
      failed(AgentRunError::core(c.error()).text());
      ok = false;
    } else {
      history = std::move(*c);
    }
  }
  if (ok) {
    auto l = facts().last_summary(from);
    if (!l) {
      failed(AgentRunError::core(l.error()).text());
      ok = false;
    } else {
      last = std::move(*l);
    }
  }
  if (ok) {
    // A recorded summary is used even when there is history, which spares asking a model again.
    if (last) {
      h = {last->text, last->model};
    } else if (!history.text) {
      h.text = "It has no work recorded yet.";
    } else {
      auto answer = summaries::handoff_summary(summaries_summarizer(), *history.text);
      if (answer)
        h = std::move(*answer);
      else
        failed(answer.error().text());
    }
  }
  // Reached on success and failure alike, so the new step is given an origin either way.
  model::StreamOrigin origin{from, from_title, h.text, h.model};
  (void)seal_now(to, KnownKind::StreamOrigin, model::event::encode_payload(origin), cv::id::new_txn());
  {
    // Erased after the seal, so that a woken waiter does not start before the attempt to record
    // the origin is over. A failed seal still frees the waiters.
    auto g = lock_named(work_.preparing_lock);
    work_.preparing.erase(to);
  }
  work_.prepared.notify_all();
  events_->stream_changed(to);
}

}  // namespace cv::core::agent
