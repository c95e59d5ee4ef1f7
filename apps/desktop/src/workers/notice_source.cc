#include "workers/notice_source.h"

#include "cv/core/features/comments.h"
#include "cv/core/timeline/notices.h"
#include "cv/model/stream_records.h"
#include "records/shown.h"

namespace cv::desktop {
namespace {

namespace notices = core::notices;

core::EventView view_of_event(TimelineEvent&& t) {
  core::EventView v;
  v.id = std::move(t.id);
  v.kind = std::move(t.kind);
  v.author = std::move(t.author);
  v.device = std::move(t.device);
  v.text = std::move(t.text);
  v.detail = std::move(t.detail);
  v.turn = std::move(t.turn);
  v.block = t.block;
  v.context = std::move(t.context);
  if (!t.data.is_null()) v.data = nlohmann::json::parse(t.data.dump());
  v.device_seq = t.seq;
  v.wall_ms = t.wall_ms;
  v.reverted = t.reverted;
  v.withheld = t.withheld;
  return v;
}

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

// The facts of one stream; none when no listed stream has that id.
Result<std::optional<notices::NoticeFacts>, std::string> stream_facts(core::Engine& engine,
                                                                     const std::string& stream) {
  notices::NoticeFacts facts;
  bool found = false;
  for (auto& s : engine.list_streams()) {
    if (s.id == stream) {
      facts.summary = std::move(s);
      found = true;
      break;
    }
  }
  if (!found) return std::optional<notices::NoticeFacts>{};
  if (!facts.summary.own && facts.summary.review == "needs_you") {
    auto s = engine.stream(stream);
    if (!s) return err(s.error().text());
    facts.author = stream_author(**s);
  }
  CV_TRY_ASSIGN(auto shown, shown_events(engine, stream));
  facts.events.reserve(shown.size());
  for (auto& t : shown) facts.events.push_back(view_of_event(std::move(t)));
  auto comments = core::comments::list_comments(engine, stream);
  if (!comments) return err(comments.error().text());
  facts.comments = std::move(comments).value();
  facts.me = engine.author;
  return std::optional<notices::NoticeFacts>(std::move(facts));
}

}  // namespace

NoticeSource engine_notice_source(std::shared_ptr<EngineHold> hold) {
  auto memory = std::make_shared<notices::NoticeMemory>(
      notices::start_memory(hold->locked()->list_streams(), wall_now_ms()));
  return [hold = std::move(hold), memory](const std::string& stream) {
    std::optional<notices::NoticeFacts> facts;
    {
      auto engine = hold->locked();
      auto gathered = stream_facts(*engine, stream);
      // A stream that cannot be read is tried again at its next change.
      if (!gathered || !*gathered) return std::vector<Notice>{};
      facts = std::move(*gathered);
    }
    std::vector<Notice> out;
    for (auto& n : notices::build(*memory, stream, *facts)) {
      out.push_back({std::move(n.stream), std::move(n.kind), std::move(n.title), std::move(n.body)});
    }
    return out;
  };
}

}  // namespace cv::desktop
