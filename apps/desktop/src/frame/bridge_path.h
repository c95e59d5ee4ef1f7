// Where the bridge program corvane-acp is: found once at start beside the
// executable (or as the snap's command, or copied into the data folder when
// the program runs as an AppImage) and kept in a process-wide cell that the
// relay_path_of command reads. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace cv::desktop {

inline constexpr const char* kBridgeProgram = "corvane-acp";

// Finds the bridge program by the start-up rules; none when it is not there.
// `exe_dir` is the running executable's folder (none when unknown).
std::optional<std::filesystem::path> find_bridge_program(
    const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& exe_dir);

// The folder of the running executable.
std::optional<std::filesystem::path> executable_dir();

// BRIDGE_PATH: set once by start-up; none before and when not found.
void set_bridge_path(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> bridge_path();

}  // namespace cv::desktop
