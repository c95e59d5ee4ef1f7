// The command that reads a checkout's git status, workspace_status, and the
// writers of its WorkspaceStatus record: every key, in order, null for an
// absent value. Registered with the stream commands; the writers are pure.
#pragma once

#include "frame/app_handle.h"
#include "cv/core/tracking/workspace_status.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

void register_status_commands(Dispatcher& dispatcher);

Json to_json(const core::git::StatusItem& item);
Json to_json(const core::git::FileEntry& file);
Json to_json(const core::git::WorkspaceStatus& status);

}  // namespace cv::desktop
