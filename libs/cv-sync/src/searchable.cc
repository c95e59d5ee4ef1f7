/*
 * Pairs the text of five payload kinds with a label naming the kind, and gives nothing for other
 * kinds or blank text.
 */
#include "cv/sync/search.h"
#include "payload_text.h"
#include "unicode_text.h"

namespace cv::search {

std::optional<Searchable> searchable(const model::Kind& kind, model::ByteView payload) {
  using model::KnownKind;
  if (!kind.is_known()) return std::nullopt;
  const char* label = nullptr;
  switch (*kind.known()) {
    case KnownKind::StreamMeta: label = "title"; break;
    case KnownKind::Prompt: label = "prompt"; break;
    case KnownKind::AgentMessage: label = "agent_message"; break;
    case KnownKind::Comment: label = "comment"; break;
    case KnownKind::Chat: label = "chat"; break;
    default: return std::nullopt;
  }
  std::optional<std::string> text = raw_payload_text(kind, payload);
  if (!text || unicode::trim_white_space(*text).empty()) return std::nullopt;
  // Trimming above only tests for blankness; the text goes out with its white space as recorded.
  return Searchable{label, std::move(*text)};
}

}  // namespace cv::search
