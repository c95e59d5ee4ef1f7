// Installing an agent that ships as an archive: download over HTTPS into a
// staging folder beside the agent folder, SHA-256 computed while writing and
// compared with the registry's digest, unpacking by the address's ending
// (zip, tar.gz, tar.bz2, else the program itself) that never writes outside
// the staging folder, a check that the command is there, then the staging
// folder put in the agent folder's place. The download and what it unpacks
// to are held to what an agent could need (the budgets below).
// Blocks its caller (up to 900 s for the download, which fails sooner once
// it keeps no pace or runs past what its size allows, `DownloadPace`); installations into the same agent
// folder wait for each other. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

// What an agent could need, for its download and for what that unpacks to:
// a small archive can unpack to gigabytes, and a plain download need never
// end; past these it is refused and nothing of it stays.
inline constexpr std::uint64_t kMaxAgentBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxAgentEntries = 50'000;
// A download during which nothing comes for this long has stalled.
inline constexpr std::chrono::milliseconds kDownloadStall{30'000};

// The pace a download must keep: it fails as stalled once nothing came for
// `stall`, and as too slow once, over the last `window`, less than
// `min_rate` bytes a second came (a trickle fails within the window, not
// at the download's time limit).
// The whole download, besides, must end within `size_grace` and its size
// (as the answer gives it, else what came so far) at `size_rate` bytes a
// second, and within 900 s in any case: a steady pace above `min_rate` no
// longer holds the caller for the whole time limit. A download whose pace
// after `size_grace` could not bring its told size in that time ends then.
struct DownloadPace {
  std::chrono::milliseconds stall = kDownloadStall;
  std::chrono::milliseconds window{20'000};
  std::uint64_t min_rate = 1024;
  std::uint64_t size_rate = 64 * 1024;
  std::chrono::milliseconds size_grace{30'000};
};

// A download under way, as the page shows it: whose, how much came, and
// the whole size when the answer gave one.
struct DownloadProgress {
  std::string name;
  std::uint64_t came = 0;
  std::optional<std::uint64_t> size;
};
// The agent downloads running now, in the order they began.
std::vector<DownloadProgress> downloads_under_way();

enum class ArchiveKind { Zip, TarGz, TarBz2, Program };

// By the address's ending, query and fragment dropped, case ignored.
ArchiveKind archive_kind(std::string_view address);

// Lower-case hex, two digits a byte.
std::string hex_digest(std::string_view bytes);

// The binary's cmd without its leading "./" when it is a relative path of
// plain components (no "..", ".", empty part or leading "/"); none otherwise.
std::optional<std::string> relative_cmd(std::string_view cmd);
// Whether `path`, links resolved, lies inside `folder`.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path);
// "the command {cmd} of {name} is not a path inside its folder"
std::string bad_cmd_text(std::string_view name, std::string_view cmd);

// Installs `binary` into `target`; gives the archive's SHA-256 digest, or the
// sentence for the user. Nothing of a failed installation stays behind, and
// `target` is touched only once everything else succeeded.
Result<std::string, std::string> install_binary(const std::filesystem::path& target,
                                                const Binary& binary, std::string_view name,
                                                const DownloadPace& pace = {});

// Extracts every entry of the archive `file` into the existing folder
// `staging`, never outside it: a zip entry that would lead outside fails the
// unpacking, a tar entry like that is skipped; links that leave the folder
// (through another link too), hard links and special files are refused the
// same way, and so is an archive past an agent's entries or bytes. Files
// keep no setuid, setgid or sticky bit. Used by download_and_unpack.
Result<void, std::string> unpack_archive(const std::filesystem::path& file, ArchiveKind kind,
                                         const std::filesystem::path& staging);

// The download, check and unpacking into an existing empty staging folder;
// used by install_binary.
Result<std::string, std::string> download_and_unpack(const std::filesystem::path& staging,
                                                     const Binary& binary, std::string_view name,
                                                     const std::filesystem::path& target,
                                                     const DownloadPace& pace = {});

}  // namespace cv::agent::catalog
