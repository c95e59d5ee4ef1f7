// Which files the user's own streams made in one repository folder, read
// from their events (agent file changes, human edits, tool results that did
// not fail), with a per-stream cache in the engine so a repeated question
// reads only new events. Callers: the checkout status. Call with the engine
// lock held.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "cv/core/engine.h"
#include "cv/model/bytes.h"
#include "cv/model/kind.h"

namespace cv::core::made {

// Paths relative to a repository folder, "/" between components, in byte
// order.
using PathSet = std::set<std::string>;

// The files the user's own streams whose repository is `root` made there.
// Never fails: what cannot be read adds nothing.
PathSet stream_made(const Engine& engine, std::string_view root);

// Adds the files one event touched; absolute paths of tool results are made
// relative to `root` (those outside it are dropped).
void touched_path(PathSet& paths, const model::Kind& kind, model::ByteView payload, std::string_view root);

// Whether two folder texts name the same folder: "/" and "\" both separate,
// empty and "." components do not count, a drive letter matches in either
// case, every other name exactly.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace cv::core::made
