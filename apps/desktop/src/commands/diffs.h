// The commands of seeing what changed: stream_diff and workspace_diff, the
// file views file_text, file_bytes, file_hunks and file_change, the editor's
// disk_file, save_edits and uses_outside, and the History tab's
// history_page and why_line. All run on the blocking pool: git runs there,
// the engine lock is held only around each service's reads.
#pragma once

#include "frame/dispatcher.h"

namespace cv::desktop {

void register_diff_commands(Dispatcher& dispatcher);

}  // namespace cv::desktop
