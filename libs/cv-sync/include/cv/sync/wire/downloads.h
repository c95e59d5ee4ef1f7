// The team server's offer of installers: `DownloadsView` (GET
// /v1/downloads) and its `InstallerView` items. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/sync/wire/read.h"

namespace cv::sync {

struct InstallerView {
  std::string name;
  std::uint64_t size = 0;
  std::string platform;
  friend bool operator==(const InstallerView&, const InstallerView&) = default;
};

struct DownloadsView {
  std::optional<std::string> version;
  std::vector<InstallerView> files;
  std::optional<std::string> server;
  std::optional<std::string> latest;
  friend bool operator==(const DownloadsView&, const DownloadsView&) = default;
};

nlohmann::ordered_json to_json(const DownloadsView& view);

bool read(Reader& r, InstallerView& out);
bool read(Reader& r, DownloadsView& out);

}  // namespace cv::sync
