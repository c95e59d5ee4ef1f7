// The records of the diff view, the file views, the editor and the History
// tab: Diff with its FileDiff and SubmoduleDiff, the line origin, a history
// page, the name uses; and the argument records HistoryQuery and FileWrite.
// Pure writers and readers.
#pragma once

#include "cv/core/diffs/diff.h"
#include "cv/core/diffs/line_origin.h"
#include "cv/core/diffs/steps.h"
#include "cv/core/features/edit.h"
#include "cv/core/features/name_uses.h"
#include "cv/core/tracking/history.h"
#include "frame/app_handle.h"
#include "frame/args.h"

namespace cv::desktop {

Json to_json(const core::diff::FileDiff& f);
Json to_json(const core::diff::SubmoduleDiff& s);
Json to_json(const core::diff::Diff& d);
Json to_json(const core::why::LineOrigin& o);
Json to_json(const core::steps::StepView& v);
Json to_json(const core::history::HistoryPage& p);
Json to_json(const core::edit::NameUse& u);

template <>
struct ArgReader<core::history::HistoryQuery> {
  static Result<core::history::HistoryQuery, std::string> read(const Json& v);
};
template <>
struct ArgReader<core::edit::FileWrite> {
  static Result<core::edit::FileWrite, std::string> read(const Json& v);
};

}  // namespace cv::desktop
