// Where the desktop program keeps its files: the setting CORVANE_DATA_DIR,
// else $XDG_DATA_HOME (else ~/.local/share) joined with the application id,
// with the folder of the former id moved over once at start. Main thread at
// start; data_dir itself is safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cv/platform/result.h"

namespace cv::desktop {

inline constexpr const char* kAppId = "io.corvane.Corvane";
inline constexpr const char* kLegacyAppId = "com.ferrulo.corvane";

// The per-user folder the application ids live in ($XDG_DATA_HOME, else
// $HOME/.local/share); none without either (an empty value counts as unset).
std::optional<std::filesystem::path> user_data_base();

// The data folder; creates nothing. None when there is no setting and no
// per-user folder.
std::optional<std::filesystem::path> data_dir();

// Moves the former id's folder to the current one when the current one does
// not exist; tells standard error either way it went. Nothing with the
// setting.
void move_legacy_data();

// Creates the folder with its missing parents; a folder made here is private
// to the user (0700). The error is the system's text.
Result<void, std::string> create_private_dir(const std::filesystem::path& dir);

}  // namespace cv::desktop
