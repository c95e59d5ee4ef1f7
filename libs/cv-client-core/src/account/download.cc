/*
 * Picks the folder downloads go to and fetches one installer from the team server into it. Given a
 * release key, it fetches and verifies the signature before asking for the installer, then feeds
 * each chunk to a running check as it is written. The bytes collect in a ".part" file beside the
 * target, which gets the final name only once the status, the writes, the check and the flush to
 * disk have all succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cv/core/account/account.h"
#include "cv/sync/signature.h"

namespace cv::core::account {

namespace {

using sync::SyncError;

constexpr std::size_t kPieceBytes = 65536;

Result<sync::TeamServer, SyncError> server_of(AccountAccess access) {
  std::optional<sync::TeamServer> server;
  {
    // The guard ends with this block, so the caller's network requests run on a copy of the
    // address and token without holding the engine's lock.
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(server, team_server(access.engine));
  }
  if (!server) return cv::err(SyncError::not_set_up());
  return std::move(*server);
}

}  // namespace

// A non-empty XDG_DOWNLOAD_DIR wins and is returned without checking that it exists. With neither
// it nor HOME set, the result is empty and the caller has to choose.
std::optional<std::string> downloads_folder() {
  if (const char* d = std::getenv("XDG_DOWNLOAD_DIR"); d && *d) return std::string(d);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  std::error_code ec;
  auto downloads = std::filesystem::path(home) / "Downloads";
  // The error_code form doesn't throw: a path that can't be examined counts as no directory, and
  // the home folder is used.
  if (std::filesystem::is_directory(downloads, ec)) return downloads.string();
  return std::string(home);
}

Result<InstallerDownload, SyncError> download_installer(AccountAccess access, std::string_view name,
                                                        const std::string& folder,
                                                        const std::optional<std::string>& release_key) {
  // The name becomes both a URL segment and a file name inside the folder, so "../a.deb" is
  // refused and "app-1.2.deb" passes. The empty test comes first because front() needs a
  // character.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.front() == '.')
    return cv::err(SyncError::refused(std::string(name) + " is not an installer's name"));
  CV_TRY_ASSIGN(auto server, server_of(access));
  CV_TRY(sync::check_url(server.url));
  const std::string file_url = sync::join_url(server.url, "/downloads/" + sync::percent_encode(name));
  auto transport = sync::http_agent();
  std::optional<sync::CheckedSignature> checked;
  if (release_key) {
    auto view = sync::get_json<sync::DownloadsView>(sync::TeamClient{server, transport}, "/v1/downloads");
    if (!view) return cv::err(std::move(view).error());
    auto sig = sync::get_raw_retrying(*transport, file_url + ".sig", server.token, nullptr, sync::kInstallerLimit);
    if (!sig) return cv::err(SyncError::unreachable(sig.error().text));
    if (sig->status < 200 || sig->status > 299)
      return cv::err(SyncError::refused(std::string(name) +
                                        " on the team server has no signature from this app's publisher; ask the "
                                        "team's admin to put the installers there together with their .sig files"));
    if (sig->body_failure) return cv::err(SyncError::unreachable(sig->body_failure->text));
    // A signature that fails here ends the call before the folder or any file is created.
    CV_TRY_ASSIGN(checked, sync::verify_signature(*release_key, sig->body, name, view->version));
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return cv::err(SyncError::refused(ec.message()));
  const auto final_path = std::filesystem::path(folder) / std::string(name);
  const auto part_path = std::filesystem::path(folder) / (std::string(name) + ".part");
  // The part file is made only once the installer's answer is good.
  int fd = -1;
  std::optional<std::string> write_error;
  // Stays empty without a release key; the bytes are then stored unchecked, which the result
  // reports through its checked field.
  std::optional<sync::StreamCheck> check;
  if (checked) check.emplace(*checked);
  std::optional<long> status;
  sync::BodySink sink = [&](std::string_view piece) {
    if (fd < 0) {
      // O_TRUNC drops what an earlier attempt left, and O_NOFOLLOW makes the open fail if the part
      // path is a symbolic link.
      fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        write_error = std::strerror(errno);
        return false;
      }
    }
    while (!piece.empty()) {
      // A piece of 150000 bytes is handled as 65536, 65536 and 18928.
      std::string_view chunk = piece.substr(0, kPieceBytes);
      // Updated once per chunk, outside the write loop, so a short or interrupted write never
      // feeds the same bytes twice.
      if (check) check->update(chunk);
      std::size_t done = 0;
      while (done < chunk.size()) {
        ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          write_error = std::strerror(errno);
          return false;
        }
        done += static_cast<std::size_t>(n);
      }
      piece.remove_prefix(chunk.size());
    }
    return true;
  };
  auto reply = sync::get_raw_retrying(*transport, file_url, server.token, &sink, sync::kInstallerLimit);
  // Resetting fd keeps a later call from closing it twice, and removal errors are ignored so the
  // caller reports the original failure.
  auto drop_part = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::error_code ignored;
    std::filesystem::remove(part_path, ignored);
  };
  if (!reply) {
    drop_part();
    return cv::err(SyncError::unreachable(reply.error().text));
  }
  if (reply->status < 200 || reply->status > 299) {
    drop_part();
    return cv::err(SyncError::refused(std::string(name) + ": " + std::to_string(reply->status)));
  }
  // Tested before the body failure, so a full disk is reported as a saving problem even if both
  // are set.
  if (write_error) {
    drop_part();
    return cv::err(SyncError::refused("saving " + std::string(name) + ": " + *write_error));
  }
  if (reply->body_failure) {
    drop_part();
    return cv::err(SyncError::unreachable(reply->body_failure->text));
  }
  if (fd < 0) {  // an empty installer
    fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return cv::err(SyncError::refused("saving " + std::string(name) + ": " + std::strerror(errno)));
  }
  if (check && !check->finish()) {
    drop_part();
    return cv::err(SyncError::refused(std::string(name) +
                                      " does not match its signature: it was changed after it was signed, or the "
                                      "download broke"));
  }
  // Closed whether or not the sync went through: the first failure is said.
  int failed = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  // On Linux the descriptor is released even when close fails, so drop_part must not close that
  // number again.
  fd = -1;
  if (failed != 0) {
    drop_part();
    return cv::err(SyncError::refused("saving " + std::string(name) + ": " + std::strerror(failed)));
  }
  // Both paths share a folder, so the rename replaces an older installer in one step.
  std::filesystem::rename(part_path, final_path, ec);
  if (ec) {
    drop_part();
    return cv::err(SyncError::refused("saving " + std::string(name) + ": " + ec.message()));
  }
  InstallerDownload out;
  out.path = final_path.string();
  out.checked = checked.has_value();
  if (checked) out.signed_version = checked->signed_version;
  return out;
}

}  // namespace cv::core::account
