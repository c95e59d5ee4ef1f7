/*
 * Chooses the data folder from the environment, moves the former id's folder to the current name,
 * and creates folders that only their owner can enter. data_dir only picks a path and creates
 * nothing. move_legacy_data has to run before anything creates the current folder, because an
 * existing one stops the move.
 */
#include "frame/data_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "frame/settings.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

// A variable set to an empty text counts as unset, so XDG_DATA_HOME="" falls through to HOME.
std::optional<std::string> non_empty_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::optional<fs::path> user_data_base() {
  if (auto xdg = non_empty_var("XDG_DATA_HOME")) return fs::path(*xdg);
  if (auto home = non_empty_var("HOME")) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> data_dir() {
  if (auto set = env_var("DATA_DIR")) return fs::path(*set);
  auto base = user_data_base();
  if (!base) return std::nullopt;
  fs::path current = *base / kAppId;
  if (exists_at(current)) return current;
  std::error_code ec;
  fs::path legacy = *base / kLegacyAppId;
  // The former folder answers only while the current one is absent, which keeps the data reachable
  // after a failed move.
  if (fs::is_directory(legacy, ec)) return legacy;
  return current;
}

void move_legacy_data() {
  if (env_var("DATA_DIR")) return;
  auto base = user_data_base();
  if (!base) return;
  fs::path from = *base / kLegacyAppId;
  fs::path to = *base / kAppId;
  std::error_code ec;
  if (!fs::is_directory(from, ec) || exists_at(to)) return;
  fs::rename(from, to, ec);
  std::string line = ec ? fmt::format("cannot move {} to {}: {}; it is used where it is\n",
                                      from.string(), to.string(), ec.message())
                        : fmt::format("moved {} to {}\n", from.string(), to.string());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Result<void, std::string> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Ok{};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    // Missing parents get the default mode; only the last folder is made with 0700.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return err(ec.message());
  }
  // EEXIST is let through because another process may have made the folder since the first check.
  // The check below then tells a folder from a plain file, which gives ENOTDIR.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(std::string(std::strerror(errno)));
  if (!fs::is_directory(dir, ec)) return err(std::string(std::strerror(ENOTDIR)));
  return Ok{};
}

}  // namespace cv::desktop
