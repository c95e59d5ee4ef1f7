#include "cv/core/timeline/branch_entries.h"

#include "cv/model/records.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;

std::optional<TimelineEntry> commit_observed(mk::ByteView payload) { return bare<mk::CommitObserved>(payload); }
std::optional<TimelineEntry> rewrite(mk::ByteView payload) { return bare<mk::Rewrite>(payload); }
std::optional<TimelineEntry> head_moved(mk::ByteView payload) { return bare<mk::HeadMoved>(payload); }
std::optional<TimelineEntry> branch_head(mk::ByteView payload) { return bare<mk::BranchHead>(payload); }
std::optional<TimelineEntry> review(mk::ByteView payload) { return bare<mk::Review>(payload); }
std::optional<TimelineEntry> gate_result(mk::ByteView payload) { return in_turn<mk::GateResult>(payload); }
std::optional<TimelineEntry> land_intent(mk::ByteView payload) { return bare<mk::LandIntent>(payload); }
std::optional<TimelineEntry> queue(mk::ByteView payload) { return bare<mk::Queue>(payload); }
std::optional<TimelineEntry> landed(mk::ByteView payload) { return bare<mk::Landed>(payload); }

}  // namespace cv::core::render
