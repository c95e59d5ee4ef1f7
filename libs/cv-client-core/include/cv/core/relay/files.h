// The data folder both programs meet in and the two relay files in it:
// relay.json, written by the desktop program at every start (0600, replaced
// atomically, removed at a clean exit), and relay-spool.jsonl, appended to
// by bridges that could not post and taken in whole by the desktop program.
// The folder is CORVANE_DATA_DIR, else the XDG data home joined with the
// application id. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cv/core/relay/records.h"
#include "cv/platform/result.h"

namespace cv::core::relay {

inline constexpr const char* kAppId = "io.corvane.Corvane";
inline constexpr const char* kLegacyAppId = "com.ferrulo.corvane";
inline constexpr const char* kRelayFile = "relay.json";
inline constexpr const char* kSpoolFile = "relay-spool.jsonl";
inline constexpr const char* kReadingFile = "relay-spool.jsonl.reading";
// A spool larger than this is not taken in.
inline constexpr std::uint64_t kMaxSpoolBytes = 16u * 1024 * 1024;

// The per-user folder the application ids live in ($XDG_DATA_HOME, else
// $HOME/.local/share); none without either (an empty value counts as unset).
std::optional<std::filesystem::path> user_data_base();
// The data folder; creates nothing. None when there is no setting and no
// per-user folder.
std::optional<std::filesystem::path> data_dir();
// Moves the former id's folder to the current one when the current one does
// not exist; tells standard error either way it went. Nothing with the
// setting. The desktop program only, first thing at start.
void move_legacy_data();
// Creates the folder with its missing parents; a folder made here is private
// to the user (0700). The error is the system's text.
Result<void, std::string> create_private_dir(const std::filesystem::path& dir);

// relay.json in `data_folder`: written to a fresh 0600 file beside it, then
// renamed over the old one.
Result<void, std::string> write_relay_config(const Bridge& bridge, const std::filesystem::path& data_folder);
// Removes relay.json when it still holds `bridge`; best effort.
void remove_relay_config(const Bridge& bridge, const std::filesystem::path& data_folder);
// relay.json read as a Bridge; none when missing, unreadable or invalid.
std::optional<Bridge> load_bridge(const std::filesystem::path& data_folder);

// Takes the spool in: a left-over relay-spool.jsonl.reading first, then the
// spool renamed to that name, each only when it is a regular file of this
// user not writable by group or others and at most 16 MiB, read under an
// exclusive lock and removed. A file that is not UTF-8 is set aside under a
// new name. The observations in file order; never fails.
std::vector<Observation> take_spool(const std::filesystem::path& data_folder);
// Appends one observation's line to the spool (created 0600), under an
// exclusive lock, in one write. The data folder is made when missing.
Result<void, std::string> append_spool(const std::filesystem::path& data_folder, const Observation& o);

}  // namespace cv::core::relay
