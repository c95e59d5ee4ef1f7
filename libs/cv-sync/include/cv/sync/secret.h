// Keeps the team server's bearer token protected at rest. A sealed value is
// tagged: "keyring:" and an entry of the desktop's Secret Service (when a
// session bus answers), or "sealed:" and the token encrypted (libsodium
// secretbox) under a key in secret.key of the data folder (mode 0600,
// created exclusively, never through a link). An untagged value, as older
// versions stored it, is read as the token itself; writes are always
// protected. Safe to call from any thread; the key file is made once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cv/platform/result.h"

namespace cv::sync {

class TokenVault {
 public:
  enum class Keyring { Auto, Off };
  explicit TokenVault(std::filesystem::path data_dir, Keyring keyring = Keyring::Auto)
      : dir_(std::move(data_dir)), keyring_(keyring) {}

  // The stored form of `token`, or the reason it cannot be protected.
  Result<std::string, std::string> seal(std::string_view token) const;
  // The token of a stored value; fails as "cannot read the team server's
  // token: " and the reason.
  Result<std::string, std::string> open(std::string_view stored) const;
  // Removes the keyring entry of a stored value, when it has one.
  void forget(std::string_view stored) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  // The data folder's key; a missing one is made only when `make` is set.
  // The data folder itself is never made.
  Result<std::string, std::string> key(bool make) const;
  std::filesystem::path dir_;
  Keyring keyring_;
};

// The vault of this process: start-up points it at the data folder; none
// until then (a token can then be neither sealed nor unsealed).
void install_token_vault(std::shared_ptr<const TokenVault> vault);
std::shared_ptr<const TokenVault> token_vault();

}  // namespace cv::sync
