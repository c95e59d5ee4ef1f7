// The shown list of a stream, as its timeline shows it, and the pages cut
// from it: every event in the stream's order, rendered once per stream state
// and kept in the engine's cache of the eight streams shown last, with the
// events of undone turns marked reverted, redacted payloads marked withheld
// and the events that only change a comment or a request folded away.
// stream_events and stream_page run with the engine lock held; collect and
// cut_page run after it is released, on the list handed over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/core/engine.h"
#include "cv/core/event_view.h"
#include "cv/platform/result.h"

namespace cv::core::shown {

// One rendered event as the cache keeps it.
struct ShownItem {
  EventView view;
  model::Hash256 payload_hash;
  // The comment_id and op of a comment event whose payload decodes.
  std::optional<std::pair<std::string, std::string>> comment_key;
  bool is_comment = false;
  bool is_request = false;
  bool is_note = false;
  // The header names a payload that this computer does not hold.
  bool payload_missing = false;
};

// Up to kShownPartItems items in stream order; never changed while a Shown
// holds it (the cache copies a shared part before it grows).
using ShownPart = std::vector<ShownItem>;
inline constexpr std::size_t kShownPartItems = 512;
inline constexpr std::size_t kShownCacheStreams = 8;
inline constexpr std::uint64_t kDefaultPageCount = 200;

// A snapshot of a stream's shown list: the cache's parts, shared, and what
// this call's state changes about them (a replacement view, or nullopt for
// a position that is not shown), by position in the stream's order.
struct Shown {
  std::vector<std::shared_ptr<const ShownPart>> parts;
  std::unordered_map<std::uint64_t, std::optional<EventView>> overrides;
};

// What a page asks for: an event id or a turn to anchor on, how many events
// before the anchor, how many at least, and the outline key already held.
struct PageQuery {
  std::optional<std::string> since;
  std::optional<std::string> turn;
  std::uint64_t earlier = 0;
  std::optional<std::uint64_t> count;
  std::optional<std::string> known;
  friend bool operator==(const PageQuery&, const PageQuery&) = default;
};

// One page of a stream's shown events: `events` from index `from` to the
// end, the landmarks of the events before it (none when the caller's known
// key matches `earlier_key`), and the count of all shown events.
struct StreamPage {
  std::vector<EventView> events;
  std::optional<std::vector<EventView>> earlier;
  std::string earlier_key;
  std::uint64_t from = 0;
  std::uint64_t total = 0;
};

// The stream's shown list; renders only the events that arrived since the
// stream was last shown. The error is the engine's ("unknown stream
// <text>"); then the cache is left as it was.
Result<Shown, CoreError> stream_events(const Engine& engine, std::string_view stream);

// Marks a note of this computer's that no team server holds yet, as the
// shown list reads it back: "sent": false in its data.
void mark_unsent_note(EventView& note);

// The view a cached item carries, for the shared walk over a Shown.
const EventView& view_of(const ShownItem& item);

// The views a Shown yields, in order, each a copy.
std::vector<EventView> collect(const Shown& shown);

// The page of `shown` that `query` asks for (kDefaultPageCount events when
// it names no count), moved back to the start of a turn it would begin
// inside when that start lies within count events; `earlier` is left out
// when the caller's known key is the page's own.
StreamPage cut_page(std::vector<EventView> shown, const PageQuery& query);

// stream_events, collected and cut by `query`.
Result<StreamPage, CoreError> stream_page(const Engine& engine, std::string_view stream, const PageQuery& query);

// The fingerprint of a page's outline: 16 lower-case hex digits.
std::string earlier_key(const std::vector<EventView>& earlier);

}  // namespace cv::core::shown
