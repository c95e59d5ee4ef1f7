// Linking streams to projects at start-up: a stream recorded with a folder
// but no project gets the project of that folder, the folder remembered as
// one of its workspaces. Runs once, on the main thread, before the engine is
// shared.
#pragma once

#include <cstdint>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/platform/result.h"

namespace cv::desktop::projects {

// For every stream, in id order, whose newest readable StreamMeta names a
// repo and no project: finds the folder's project (a folder that is gone or
// no repository is skipped, to be tried at the next start), remembers the
// workspace and seals the StreamMeta again with the project set. The first
// store or sealing failure stops it.
Result<void, core::CoreError> restore(core::Engine& engine, std::uint64_t now_ms);

}  // namespace cv::desktop::projects
