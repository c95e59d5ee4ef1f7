// The checkout a file command works in: for reading (the file views) the
// given workspace, else the folder a stream's changes are read in; for
// editing (disk_file, save_edits, uses_outside) the given workspace, which
// must be a checkout this computer knows, else the stream's own repository
// for its author only. Call with the engine lock held.
#pragma once

#include <optional>
#include <string>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::diff {

Result<std::string, CoreError> read_checkout(Engine& engine, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& stream);
Result<std::string, CoreError> edit_checkout(Engine& engine, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& stream);
// A registered workspace, a stream's recorded repository, or a folder inside
// one (canonical paths); else "{path} is not a checkout Corvane knows; open
// it first".
Result<void, CoreError> known_checkout(Engine& engine, const std::string& folder);

}  // namespace cv::core::diff
