/*
 * Turns the payload bytes of stream-level records, such as chat messages, annotations, detours and
 * agent questions, into timeline entries. Each payload function names its record type to decoded<>
 * and passes a lambda that takes the decoded record as an rvalue and moves its fields into a fresh
 * TimelineEntry. No state is shared between calls, so they can run in any order. Inside a lambda
 * the order does matter: a field that feeds two parts of an entry has to be copied or read before
 * the statement that moves it out.
 */
#include "cv/core/timeline/stream_entries.h"

#include <fmt/format.h>

#include "cv/core/timeline/entry_text.h"
#include "cv/model/records.h"
#include "cv/platform/json_null.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;
using nlohmann::json;
using platform::or_null;

// Builds one line per answer in the order given: question "Port?" with answer "8080" becomes
// "Port?: 8080". agent_question uses it for the entry's text once the questions have been
// answered.
std::string answer_lines(const std::vector<mk::QuestionAnswer>& answers) {
  std::vector<std::string> lines;
  lines.reserve(answers.size());
  for (const auto& a : answers) lines.push_back(a.question + ": " + a.answer);
  return join(lines, kLineSeparator);
}

std::optional<TimelineEntry> stream_meta(mk::ByteView payload) {
  return decoded<mk::StreamMeta>(payload, [](mk::StreamMeta&& m) {
    TimelineEntry e;
    e.text = std::move(m.title);
    return e;
  });
}

std::optional<TimelineEntry> chat(mk::ByteView payload) {
  return decoded<mk::Chat>(payload, [](mk::Chat&& c) {
    TimelineEntry e;
    e.text = std::move(c.body);
    return e;
  });
}

std::optional<TimelineEntry> stream_origin(mk::ByteView payload) {
  return decoded<mk::StreamOrigin>(payload, [](mk::StreamOrigin&& o) {
    TimelineEntry e;
    e.data = Fields().add("fromStream", std::move(o.from_stream)).add("model", std::move(o.model)).done();
    e.text = std::move(o.from_title);
    e.detail = std::move(o.summary);
    return e;
  });
}

std::optional<TimelineEntry> annotation(mk::ByteView payload) {
  return decoded<mk::Annotation>(payload, [](mk::Annotation&& a) {
    TimelineEntry e;
    // The target is copied into the data because it is moved into the detail further down; moving
    // it here would leave the detail with a moved-from string.
    e.data = Fields().add("target", a.target).add("model", std::move(a.model)).done();
    e.text = std::move(a.text);
    e.detail = std::move(a.target);
    return e;
  });
}

std::optional<TimelineEntry> detour(mk::ByteView payload) {
  return decoded<mk::Detour>(payload, [](mk::Detour&& d) {
    TimelineEntry e;
    // The op and the turn count must be read before the Fields chain below moves both out. Any op
    // other than "fold" is worded as unfolding. One folded turn gets the singular text, while
    // three give "Folded 3 turns as a detour".
    if (d.op != "fold") {
      e.text = "Unfolded a detour";
    } else if (d.turns.size() == 1) {
      e.text = "Folded a turn as a detour";
    } else {
      e.text = fmt::format("Folded {} turns as a detour", d.turns.size());
    }
    e.data = Fields()
                 .add("detourId", std::move(d.detour_id))
                 .add("op", std::move(d.op))
                 .add("turns", std::move(d.turns))
                 .add("by", std::move(d.by))
                 .done();
    e.detail = std::move(d.lesson);
    return e;
  });
}

std::optional<TimelineEntry> agent_request(mk::ByteView payload) {
  return decoded<mk::AgentRequest>(payload, [](mk::AgentRequest&& r) {
    TimelineEntry e;
    // The intent goes in by copy since the detail takes the original afterwards; request_id and op
    // are used once and can be moved.
    e.data = Fields().add("requestId", std::move(r.request_id)).add("op", std::move(r.op)).add("intent", r.intent).done();
    e.text = std::move(r.text);
    e.detail = std::move(r.intent);
    return e;
  });
}

std::optional<TimelineEntry> agent_question(mk::ByteView payload) {
  return decoded<mk::AgentQuestion>(payload, [](mk::AgentQuestion&& q) {
    TimelineEntry e;
    // The visible text follows the op: "answered" shows question and answer pairs, anything else
    // shows just the questions asked. The data built below carries both lists in either case.
    if (q.op == "answered") {
      e.text = answer_lines(q.answers);
    } else {
      std::vector<std::string> lines;
      for (const auto& asked : q.questions) lines.push_back(asked.text);
      e.text = join(lines, kLineSeparator);
    }
    // Starting from json::array() makes an empty question list come out as [] and not as null,
    // which a default json value would give. The answers below start the same way.
    json questions = json::array();
    for (const auto& asked : q.questions) {
      questions.push_back(Fields()
                              .add("id", asked.id)
                              .add("text", asked.text)
                              .add("choices", asked.choices)
                              .add("context", or_null<json>(asked.context))
                              .done());
    }
    json answers = json::array();
    for (const auto& a : q.answers)
      answers.push_back(Fields().add("id", a.id).add("question", a.question).add("answer", a.answer).done());
    e.data = Fields()
                 .add("op", std::move(q.op))
                 .add("questions", std::move(questions))
                 .add("answers", std::move(answers))
                 .done();
    e.turn = std::move(q.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> redact(mk::ByteView payload) {
  return decoded<mk::Redact>(payload, [](mk::Redact&& r) {
    TimelineEntry e;
    e.text = "Withheld from the team: " + r.reason;
    return e;
  });
}

}  // namespace cv::core::render
