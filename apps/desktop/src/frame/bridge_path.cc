/*
 * Finds the bridge program for the way this process was started and keeps the answer for the whole
 * process. A snap uses its command under /snap/bin, an AppImage gets a copy in the data folder,
 * and otherwise the file beside the executable is taken. Start-up passes the result of
 * executable_dir to find_bridge_program and stores what comes back with set_bridge_path, which
 * bridge_path then reads.
 */
#include "frame/bridge_path.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "frame/once_cell.h"
#include "frame/settings.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

OnceCell<std::optional<fs::path>>& cell() {
  static OnceCell<std::optional<fs::path>> c;
  return c;
}

std::optional<std::string> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

// The AppImage's own folder is gone once it ends: editors need a copy that
// stays, in the data folder, replaced only when the program changed.
std::optional<fs::path> copy_into_data_dir(const fs::path& candidate, const fs::path& data_dir) {
  if (!candidate.has_filename()) return std::nullopt;
  auto bytes = read_bytes(candidate);
  if (!bytes) return std::nullopt;
  fs::path bin = data_dir / "bin";
  fs::path copy = bin / candidate.filename();
  // An equal copy is returned untouched, so a start with an unchanged program writes nothing.
  if (auto existing = read_bytes(copy); existing && *existing == *bytes) return copy;
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return std::nullopt;
  // The bytes go to a ".new" file first and are renamed over the copy, because Linux refuses to
  // write into a program that is running, while a rename leaves the running one its old file.
  fs::path fresh = copy;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out) return std::nullopt;
  }
  // A file made by ofstream has no execute bit, and the copy has to be run by other programs.
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, ec);
  fs::rename(fresh, copy, ec);
  if (ec) return std::nullopt;
  return copy;
}

}  // namespace

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> find_bridge_program(const fs::path& data_dir,
                                            const std::optional<fs::path>& exe_dir) {
  std::error_code ec;
  if (auto snap = snap_name()) {
    fs::path p = fs::path("/snap/bin") / (*snap + ".acp");
    // symlink_status looks at the link itself, so its target is not checked.
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) return p;
    return std::nullopt;
  }
  if (!exe_dir) return std::nullopt;
  fs::path candidate = *exe_dir / kBridgeProgram;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  if (std::getenv("APPIMAGE")) return copy_into_data_dir(candidate, data_dir);
  return candidate;
}

void set_bridge_path(std::optional<fs::path> path) { cell().set(std::move(path)); }

std::optional<fs::path> bridge_path() {
  const auto* v = cell().get();
  // An unset cell and a stored "not found" both read as none.
  return v ? *v : std::nullopt;
}

}  // namespace cv::desktop
