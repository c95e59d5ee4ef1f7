// The timeline's renderers: each event kind that has one turns its payload
// into the TimelineEntry the engine copies into the event's EventView. The
// engine gets them through TimelineRenderer, installed in its services at
// start-up. Pure functions: safe to call from any thread.
#pragma once

#include <array>
#include <optional>

#include "cv/core/event_view.h"
#include "cv/core/services.h"
#include "cv/model/bytes.h"
#include "cv/model/kind.h"

namespace cv::core::render {

// Text, detail, turn, context, block and data, each absent unless a
// renderer sets it; data is always a JSON object when present.
using TimelineEntry = Rendered;

// A kind's renderer: the entry of a payload, or none when the payload does
// not decode as the kind's record (the decode error is dropped).
using RenderFn = std::optional<TimelineEntry> (*)(model::ByteView payload);

struct Row {
  model::KnownKind kind;
  RenderFn render;
};

inline constexpr std::size_t kRowCount = 30;

// One row per kind that has a renderer. session_forked, comment, merge,
// countersign, branch_rewritten and lock have none, nor do unknown kinds.
extern const std::array<Row, kRowCount> table;

// The entry of an event of `kind` with these payload bytes; none when the
// kind has no row or its renderer gives none.
std::optional<TimelineEntry> render_event(const model::Kind& kind, model::ByteView payload);

// The engine's renderer service over render_event.
class TimelineRenderer final : public Renderer {
 public:
  std::optional<Rendered> render(const model::Kind& kind, model::ByteView payload) const override {
    return render_event(kind, payload);
  }
};

}  // namespace cv::core::render
