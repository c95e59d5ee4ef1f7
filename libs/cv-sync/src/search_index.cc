/*
 * Builds the search row for an event and hands both to the store together. Single and batch
 * appends make their rows through event_text, so the same event is indexed alike either way.
 */
#include "cv/sync/search_index.h"

#include "payload_text.h"
#include "unicode_text.h"

namespace cv::search {

std::optional<std::string> payload_text(const model::Kind& kind, model::ByteView payload) {
  std::optional<std::string> text = raw_payload_text(kind, payload);
  if (!text) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // Trimming comes before the cut, so leading blanks do not use up the character limit, and the
  // cut counts whole characters, not bytes.
  return std::string(unicode::first_scalars(trimmed, kMaxIndexedChars));
}

store::SearchRow event_text(const model::Event& event, std::optional<model::ByteView> payload) {
  store::SearchRow row;
  row.kind = std::string(event.kind().name());
  // Without a payload the row is still made, with its text left unset.
  if (payload) row.text = payload_text(event.kind(), *payload);
  row.stream = event.stream();
  row.event = event.id();
  row.at = event.hlc().wall_ms;
  row.payload = event.payload_hash();
  return row;
}

Result<void, store::StoreError> append_indexed(store::Store& store, const model::Event& event,
                                               std::optional<model::ByteView> payload) {
  CV_TRY(store.append_indexed(event, payload, event_text(event, payload)));
  return Ok{};
}

Result<void, store::StoreError> append_all_indexed(store::Store& store, std::span<const store::EventToStore> events) {
  std::vector<store::SearchRow> rows;
  rows.reserve(events.size());
  // Rows are pushed in event order, so rows[i] belongs to events[i].
  for (const auto& e : events) rows.push_back(event_text(e.event, e.payload));
  return store.append_all_indexed(events, rows);
}

}  // namespace cv::search
