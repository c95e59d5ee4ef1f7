// The registry's agent icons, fetched by the program beside the registry and
// kept in the data folder's "agent-icons" folder, so that the page shows them
// from its own origin (its content policy loads no outside image). An icon
// is kept under a name made from its address; only SVG and PNG images are
// kept. Blocking (fetch, up to kIconsDeadline on threads of its own): run on
// a worker thread; safe on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cv/agent/launch.h"

namespace cv::agent::catalog {

inline constexpr const char* kIconsFolder = "agent-icons";
// Where the page finds a kept icon: this, then its file name.
inline constexpr std::string_view kIconsRoute = "/agent-icons/";
inline constexpr std::size_t kMaxIconBytes = 262'144;
// What the folder may hold at most, however many agents a registry lists.
inline constexpr std::size_t kMaxIcons = 200;
inline constexpr std::uint64_t kMaxIconsBytes = 8ull << 20;
// The time all the icons of one refresh take at most, fetched a few at once,
// and the time one icon may take. A fetch still running after kIconSlow
// leaves its place to another, kMaxIconFetches running in all at most.
inline constexpr std::chrono::seconds kIconsDeadline{10};
inline constexpr std::chrono::seconds kIconLimit{4};
inline constexpr std::chrono::milliseconds kIconSlow{1000};
inline constexpr std::size_t kIconFetchers = 8;
inline constexpr std::size_t kMaxIconFetches = 32;

struct KeptIcon {
  std::string body;
  std::string_view content_type;  // "image/svg+xml" or "image/png"
};

// Fetches the icons of the registry's agents that are not kept yet, within
// one deadline, and keeps only those of this registry (the first kMaxIcons
// addresses, kMaxIconsBytes in all): the icons of agents it no longer lists
// are deleted. An address that may not be fetched, an answer that fails, is
// too large, is late or is neither SVG nor PNG keeps nothing; the agent then
// has no icon.
void fetch_icons(const std::filesystem::path& data_folder, const Registry& registry);

// The page's address of the kept icon for an icon address, or none.
std::optional<std::string> kept_icon_route(const std::filesystem::path& data_folder,
                                           const std::optional<std::string>& url);

// A kept icon by its request path ("/agent-icons/{name}"); none for any path
// that is not such a name.
std::optional<KeptIcon> read_kept_icon(const std::filesystem::path& data_folder, std::string_view request_path);

}  // namespace cv::agent::catalog
