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
    e.data = json{{"fromStream", o.from_stream}, {"model", or_null<json>(o.model)}};
    e.text = std::move(o.from_title);
    e.detail = std::move(o.summary);
    return e;
  });
}

std::optional<TimelineEntry> annotation(mk::ByteView payload) {
  return decoded<mk::Annotation>(payload, [](mk::Annotation&& a) {
    TimelineEntry e;
    e.data = json{{"target", a.target}, {"model", or_null<json>(a.model)}};
    e.text = std::move(a.text);
    e.detail = std::move(a.target);
    return e;
  });
}

std::optional<TimelineEntry> detour(mk::ByteView payload) {
  return decoded<mk::Detour>(payload, [](mk::Detour&& d) {
    TimelineEntry e;
    if (d.op != "fold") {
      e.text = "Unfolded a detour";
    } else if (d.turns.size() == 1) {
      e.text = "Folded a turn as a detour";
    } else {
      e.text = fmt::format("Folded {} turns as a detour", d.turns.size());
    }
    e.data = json{{"detourId", d.detour_id}, {"op", d.op}, {"turns", d.turns}, {"by", d.by}};
    e.detail = std::move(d.lesson);
    return e;
  });
}

std::optional<TimelineEntry> agent_request(mk::ByteView payload) {
  return decoded<mk::AgentRequest>(payload, [](mk::AgentRequest&& r) {
    TimelineEntry e;
    e.data = json{{"requestId", r.request_id}, {"op", r.op}, {"intent", r.intent}};
    e.text = std::move(r.text);
    e.detail = std::move(r.intent);
    return e;
  });
}

std::optional<TimelineEntry> agent_question(mk::ByteView payload) {
  return decoded<mk::AgentQuestion>(payload, [](mk::AgentQuestion&& q) {
    TimelineEntry e;
    if (q.op == "answered") {
      e.text = answer_lines(q.answers);
    } else {
      std::vector<std::string> lines;
      for (const auto& asked : q.questions) lines.push_back(asked.text);
      e.text = join(lines, kLineSeparator);
    }
    json questions = json::array();
    for (const auto& asked : q.questions) {
      questions.push_back(json{{"id", asked.id},
                               {"text", asked.text},
                               {"choices", asked.choices},
                               {"context", or_null<json>(asked.context)}});
    }
    json answers = json::array();
    for (const auto& a : q.answers) answers.push_back(json{{"id", a.id}, {"question", a.question}, {"answer", a.answer}});
    e.data = json{{"op", q.op}, {"questions", std::move(questions)}, {"answers", std::move(answers)}};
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
