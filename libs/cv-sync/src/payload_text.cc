/*
 * Turns an event payload into the text a search can look through. The event's kind selects a
 * record type, the payload is decoded as that type, and a small lambda takes or composes the text
 * from the decoded fields. An unknown kind, a kind without a case, a failed decode and a lambda
 * that declines all give the same absent value, so a caller cannot tell them apart.
 */
#include "payload_text.h"

#include "cv/model/records.h"

namespace cv::search {
namespace {

// The decoded record is local to this call, so pick gets it mutable and may move strings out
// instead of copying them.
template <class R, class Pick>
std::optional<std::string> read_text(model::ByteView payload, Pick pick) {
  auto record = model::event::decode_payload<R>(payload);
  if (!record.ok()) return std::nullopt;
  return pick(*record);
}

}  // namespace

std::optional<std::string> raw_payload_text(const model::Kind& kind, model::ByteView p) {
  using model::KnownKind;
  using Text = std::optional<std::string>;
  if (!kind.is_known()) return std::nullopt;
  switch (*kind.known()) {
    case KnownKind::StreamMeta:
      return read_text<model::StreamMeta>(p, [](auto& r) { return Text(std::move(r.title)); });
    case KnownKind::Prompt:
      // A nudged prompt counts as having no text, even though its record carries some.
      return read_text<model::Prompt>(p, [](auto& r) { return r.nudged ? Text() : Text(std::move(r.text)); });
    case KnownKind::AgentMessage:
      return read_text<model::AgentMessage>(p, [](auto& r) { return Text(std::move(r.text)); });
    case KnownKind::Comment:
      return read_text<model::Comment>(p, [](auto& r) { return std::move(r.body); });
    case KnownKind::Chat:
      return read_text<model::Chat>(p, [](auto& r) { return Text(std::move(r.body)); });
    case KnownKind::Review:
      return read_text<model::Review>(p, [](auto& r) { return std::move(r.note); });
    case KnownKind::GateResult:
      // Gate "build", verdict "pass" and summary "ok" become "build pass: ok".
      return read_text<model::GateResult>(p, [](auto& r) { return Text(r.gate + " " + r.verdict + ": " + r.summary); });
    case KnownKind::CommitObserved:
      return read_text<model::CommitObserved>(p, [](auto& r) {
        // A commit observed with another relation than "created" yields no text.
        return r.relation == "created" ? Text(r.sha + " " + r.subject) : Text();
      });
    case KnownKind::Rewrite:
      return read_text<model::Rewrite>(p, [](auto& r) { return Text(r.new_ + " " + r.subject); });
    case KnownKind::Annotation:
      return read_text<model::Annotation>(p, [](auto& r) { return Text(std::move(r.text)); });
    case KnownKind::ContextSummary:
      return read_text<model::ContextSummary>(p, [](auto& r) { return Text(std::move(r.text)); });
    case KnownKind::StreamOrigin:
      return read_text<model::StreamOrigin>(p, [](auto& r) { return Text(r.from_title + "\n" + r.summary); });
    case KnownKind::AgentRequest:
      return read_text<model::AgentRequest>(p, [](auto& r) { return Text(std::move(r.text)); });
    case KnownKind::LandIntent:
      return read_text<model::LandIntent>(p, [](auto& r) { return std::move(r.reason); });
    default:
      return std::nullopt;
  }
}


}  // namespace cv::search
