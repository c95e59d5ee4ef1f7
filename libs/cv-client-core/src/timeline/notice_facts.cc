// The facts the notices of one stream are built from, gathered under the
// engine lock, and the notices thread's call that builds them without it.
#include "cv/core/timeline/notices.h"

#include "cv/core/timeline/shown.h"
#include "cv/model/payload.h"
#include "cv/model/stream_records.h"

namespace cv::core::notices {
namespace {

// The stream's author, in its least form: the owner named by the newest
// StreamMeta that names one, else the author of its first StreamMeta.
std::optional<std::string> stream_author(const log::Stream& stream) {
  const model::Kind kind = model::KnownKind::StreamMeta;
  for (std::size_t n = stream.count_of_kind(kind); n > 0; --n) {
    const model::Event* e = stream.nth_of_kind(kind, n - 1);
    const auto* payload = e ? stream.payload(e->header().payload_hash) : nullptr;
    if (!payload) continue;
    auto meta = model::event::decode_payload<model::StreamMeta>(*payload);
    if (meta && meta->owner && !meta->owner->empty()) return meta->owner;
  }
  if (const model::Event* first = stream.nth_of_kind(kind, 0)) return first->header().author;
  return std::nullopt;
}

}  // namespace

Result<std::optional<NoticeFacts>, CoreError> stream_facts(Engine& engine, std::string_view stream) {
  NoticeFacts facts;
  bool found = false;
  for (auto& s : engine.list_streams()) {
    if (s.id == stream) {
      facts.summary = std::move(s);
      found = true;
      break;
    }
  }
  if (!found) return std::optional<NoticeFacts>{};
  if (!facts.summary.own && facts.summary.review == "needs_you") {
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    facts.author = stream_author(*s);
  }
  CV_TRY_ASSIGN(shown::Shown listed, shown::stream_events(engine, stream));
  facts.events = shown::collect(listed);
  CV_TRY_ASSIGN(facts.comments, comments::list_comments(engine, stream));
  facts.me = engine.author;
  return std::optional<NoticeFacts>(std::move(facts));
}

Result<std::vector<Notice>, CoreError> notify(NoticeMemory& memory, platform::NamedMutex& engine_lock, Engine& engine,
                                              std::string_view stream) {
  std::optional<NoticeFacts> facts;
  {
    platform::NamedMutex::Guard held(engine_lock);
    CV_TRY_ASSIGN(facts, stream_facts(engine, stream));
  }
  if (!facts) return std::vector<Notice>{};
  return build(memory, stream, *facts);
}

}  // namespace cv::core::notices
