// The shown list of a stream, as its timeline shows it, and the pages cut
// from it: every event in the stream's order, rendered once per stream state
// and kept in the engine's cache of the eight streams shown last, with the
// events of undone turns marked reverted, redacted payloads marked withheld
// and the events that only change a comment or a request folded away.
// stream_shown and shown_events run with the engine lock held; collect and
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
#include "cv/platform/result.h"
#include "records/args.h"
#include "records/streams.h"

namespace cv::desktop {

// One rendered event as the cache keeps it.
struct ShownItem {
  TimelineEvent view;
  model::Hash256 payload_hash;
  // The comment_id and op of a comment event whose payload decodes.
  std::optional<std::pair<std::string, std::string>> comment_key;
  bool is_comment = false;
  bool is_request = false;
};

// Up to kShownPartItems items in stream order; never changed while a Shown
// holds it (the cache copies a shared part before it grows).
using ShownPart = std::vector<ShownItem>;
inline constexpr std::size_t kShownPartItems = 512;
inline constexpr std::size_t kShownCacheStreams = 8;

// A snapshot of a stream's shown list: the cache's parts, shared, and what
// this call's state changes about them (a replacement view, or nullopt for
// a position that is not shown), by position in the stream's order.
struct Shown {
  std::vector<std::shared_ptr<const ShownPart>> parts;
  std::unordered_map<std::uint64_t, std::optional<TimelineEvent>> overrides;
};

// One rendered event as the timeline shows it: the renderer's fields, and
// `dropped` for a payload this computer was never given (or as told).
TimelineEvent timeline_event(core::EventView v, bool dropped = false);

// The stream's shown list; renders only the events that arrived since the
// stream was last shown. The error is the engine's text ("unknown stream
// <text>"); then the cache is left as it was.
Result<Shown, std::string> stream_shown(const core::Engine& engine, std::string_view stream);

// The view a cached item carries, for the shared walk over a Shown.
const TimelineEvent& view_of(const ShownItem& item);

// The views a Shown yields, in order, each a copy.
std::vector<TimelineEvent> collect(const Shown& shown);

// stream_shown, collected.
Result<std::vector<TimelineEvent>, std::string> shown_events(const core::Engine& engine, std::string_view stream);

// The page of `shown` that `query` asks for (200 events when it names no
// count), moved back to the start of a turn it would begin inside when that
// start lies within count events; `earlier` is left out when the caller's
// known key is the page's own.
StreamPage cut_page(std::vector<TimelineEvent> shown, const PageQuery& query);

// The fingerprint of a page's outline: 16 lower-case hex digits.
std::string earlier_key(const std::vector<TimelineEvent>& earlier);

}  // namespace cv::desktop
