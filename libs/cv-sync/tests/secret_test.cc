// The token vault with the desktop's Secret Service: this test runs its own
// binary again under a private session bus with gnome-keyring-daemon, where
// the token goes to the keyring; with no bus it is sealed under the data
// folder's key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cv/sync/secret.h"

namespace cv::sync {
namespace {

// The process id in the name keeps runs side by side in separate folders. Each test removes the
// folder it made as its last step.
std::filesystem::path temp_dir(const char* name) {
  auto d = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

// This is the inner half of KeyringHoldsTheToken. Without the variable it would use whatever
// session bus the caller has, so an ordinary run skips it.
TEST(SecretService, ChildUnderAPrivateBus) {
  if (!std::getenv("CV_SECRET_CHILD")) GTEST_SKIP() << "runs inside SecretService.KeyringHoldsTheToken";
  const auto dir = temp_dir("cv-secret-child-");
  TokenVault vault(dir);
  auto sealed = vault.seal("tok-in-keyring");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->rfind("keyring:", 0), 0u) << *sealed;
  EXPECT_EQ(sealed->find("tok-in-keyring"), std::string::npos);
  EXPECT_EQ(vault.open(*sealed).value(), "tok-in-keyring");
  vault.forget(*sealed);
  // The sealed string is still in hand here, but after forget() it no longer opens.
  EXPECT_FALSE(vault.open(*sealed));
  std::filesystem::remove_all(dir);
}

TEST(SecretService, KeyringHoldsTheToken) {
  if (std::getenv("CV_SECRET_CHILD")) GTEST_SKIP();
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  auto home = temp_dir("cv-secret-home-");
  std::filesystem::create_directories(home / "run");
  // The XDG runtime folder must belong to its user alone, with mode 0700.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  char self[4096] = {0};
  // readlink() writes no terminating zero, so one byte of the zeroed buffer is held back for it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // HOME and XDG_RUNTIME_DIR point into the temporary folder, so the keyring's files stay out of
  // the real home. The daemon reads its password from the pipe. With `exec` the test binary
  // replaces the shell, so its exit status is the one that comes back, and `timeout` ends a run
  // that hangs.
  std::string cmd = "HOME=" + home.string() + " XDG_RUNTIME_DIR=" + (home / "run").string() +
                    " CV_SECRET_CHILD=1 timeout 60 dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon "
                    "--unlock --components=secrets >/dev/null 2>&1; exec \"" + std::string(self) +
                    "\" --gtest_filter=SecretService.ChildUnderAPrivateBus' > " + (home / "out").string() + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream out(home / "out");
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << text;
  // A skipped test also exits with 0, so the status alone would not show that the child ran. The
  // summary line counts one passed test only if it did.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  std::filesystem::remove_all(home);
}

TEST(SecretService, WithoutABusTheTokenIsSealedHere) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because unsetenv() may invalidate the pointer getenv() gave.
  std::string kept = bus ? bus : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto dir = temp_dir("cv-secret-nobus-");
  std::filesystem::create_directories(dir / "data");
  TokenVault vault(dir / "data");
  auto sealed = vault.seal("tok-here");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->rfind("sealed:", 0), 0u);
  EXPECT_EQ(vault.open(*sealed).value(), "tok-here");
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "secret.key"));

  // Without its key a sealed token cannot be read, and reading makes none.
  std::filesystem::remove(dir / "data" / "secret.key");
  EXPECT_EQ(vault.open(*sealed).error(), "cannot read the team server's token: secret.key is missing");
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "secret.key"));
  // A data folder deleted under the program is never made again.
  std::filesystem::remove_all(dir / "data");
  EXPECT_EQ(vault.open(*sealed).error(), "cannot read the team server's token: the data folder is gone");
  EXPECT_EQ(vault.seal("tok-later").error(), "the data folder is gone");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  // The environment belongs to the whole process, so later tests get the address back.
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cv::sync
