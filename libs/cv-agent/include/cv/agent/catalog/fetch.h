// Getting the ACP registry for the catalog: from the network (cached for a
// day in acp-registry.json), from a local file, or from the copy built into
// the program, as the setting CORVANE_ACP_REGISTRY says; with where the list
// came from and, when it is not the one asked for, what went wrong.
// Runs on its caller's thread (a blocking worker); never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::catalog {

struct FetchedRegistry {
  Registry registry;
  std::string source;  // "live", "saved", "built-in" or "file"
  std::optional<std::uint64_t> fetched_ms;
  std::optional<std::string> problem;
};

// The cache file's record.
struct SavedRegistry {
  std::string url;
  std::uint64_t fetched_ms = 0;
  Registry registry;
  friend bool operator==(const SavedRegistry&, const SavedRegistry&) = default;
};

constexpr std::uint64_t kRegistryFreshMs = 86'400'000;
constexpr std::size_t kMaxRegistryBytes = 16'777'216;
constexpr const char* kRegistryCacheFile = "acp-registry.json";
constexpr const char* kDefaultRegistryUrl =
    "https://cdn.agentclientprotocol.com/registry/v1/latest/registry.json";

FetchedRegistry fetch_registry(const std::filesystem::path& data_folder, bool refresh,
                               std::uint64_t now_ms);
// The built-in copy, unpacked anew on each call.
Registry builtin_registry();

// acp-registry.json: one compact object of "url", "fetchedMs", "registry".
std::string write_saved(const SavedRegistry& saved);
Result<SavedRegistry, std::string> read_saved(std::string_view text);

// The setting "CORVANE_<name>", else the legacy "MORROWFELL_<name>" with a
// notice on standard error; none when neither gives valid UTF-8 text.
std::optional<std::string> env_var(std::string_view name);

}  // namespace cv::agent::catalog
