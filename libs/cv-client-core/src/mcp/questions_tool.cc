// post_questions: the agent's questions for the author go onto the stream's
// Questions card in the turn under way, and the tool answers at once.
#include <chrono>

#include "cv/core/agent/ports.h"
#include "cv/core/engine.h"
#include "cv/core/features/questions.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/wall_clock.h"

namespace cv::core::mcp {

namespace {

using nlohmann::json;

constexpr const char* posted_note =
    "The author sees them on the stream's Questions card and answers when they can. Go on with the work that does "
    "not need the answers, without waiting or asking again: they stay on the card while you, your subagents, "
    "workflows and background commands work, also across turns, and their answers come as a message. Do not post "
    "them again; the same question again gets the id it has. Only when all of your work is done, list the questions "
    "still open at the end of your final answer; Corvane moves them there, and the author answers by replying.";

}  // namespace

// Accepts an object with a question member or a bare string. "Which port?" as a string becomes a
// question with that text and neither choices nor context.
Result<model::AskedQuestion, std::string> question_arg(const json& element) {
  model::AskedQuestion q;
  if (auto text = text_arg(element, "question")) {
    q.text = *text;
  } else if (element.is_string()) {
    q.text = element.get<std::string>();
    return q;
  } else {
    return err(std::string("each question needs its question: the text to ask"));
  }
  // Choices are read leniently: a value that is not a list is ignored, and items that are not
  // strings are dropped, so ["a", 3, "b"] gives a and b.
  if (auto it = element.find("choices"); it != element.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string()) q.choices.push_back(c.get<std::string>());
  q.context = text_arg(element, "context");
  return q;
}

// The whole list is converted before the engine is touched, so one bad element fails the call and
// none of the questions is posted.
ToolOutcome post_questions(Endpoint& endpoint, const std::string& stream, const json& args) {
  const json* given = args.is_object() && args.contains("questions") ? &args["questions"] : nullptr;
  if (!given || !given->is_array()) return ToolOutcome::failure("give questions: a list of {question, choices, context}");
  std::vector<model::AskedQuestion> questions;
  for (const auto& element : *given) {
    auto q = question_arg(element);
    if (!q) return ToolOutcome::failure(q.error());
    questions.push_back(std::move(*q));
  }
  // Declared outside the locked block so the outcome outlives the lock; the empty list is a
  // placeholder that the call below overwrites.
  Result<std::vector<std::string>, CoreError> ids = std::vector<std::string>{};
  {
    auto engine = endpoint.lock_engine();
    ids = questions::post_questions(*engine, stream, questions, wall_now_ms());
  }
  if (!ids) return ToolOutcome::failure(ids.error().text());
  // Listeners are told after the lock is released and only once posting has succeeded. There may
  // be no event sink, hence the test.
  if (auto events = endpoint.events()) events->stream_changed(stream);
  return ToolOutcome::data(json{{"note", posted_note}, {"posted", *ids}});
}

}  // namespace cv::core::mcp
