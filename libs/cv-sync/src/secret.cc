/*
 * Turns a team server token into a string that can be stored, and back again. seal prefers the
 * desktop keyring, where the stored string is just a tag and an entry name; if that cannot be
 * used, it encrypts the token with a key file in the data folder and returns the tagged
 * ciphertext. open and forget choose their path by the tag alone. A process-wide vault can be
 * installed and fetched under a mutex.
 */
#include "cv/sync/secret.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "cv/model/wire.h"

namespace cv::sync {

namespace {

// These prefixes are part of the stored values. If one changes, open no longer recognizes values
// written before and returns them unopened, as if they were plain tokens.
constexpr std::string_view kKeyringTag = "keyring:";
constexpr std::string_view kSealedTag = "sealed:";
constexpr const char* kKeyFile = "secret.key";
constexpr const char* kUnreadable = "cannot read the team server's token: ";

const SecretSchema* schema() {
  static const SecretSchema s = {"dev.corvane.TeamServerToken",
                                 SECRET_SCHEMA_NONE,
                                 {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Looks at the environment only and makes no connection; a bus that is named but fails shows up as
// a failed store in seal.
bool bus_answers() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

// Random bytes shaped as a version 4 UUID: the masks fix the version and variant bits and leave
// the rest random, so a b[6] of 0xAB becomes 0x4B and a b[8] of 0xFF becomes 0xBF.
std::string entry_name() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  model::Uuid u;
  std::memcpy(u.data(), b, 16);
  return model::uuid_text(u);
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Takes over the descriptor and closes it whether or not the read succeeds.
Result<std::string, std::string> read_key(int fd) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  ssize_t n = ::read(fd, key, sizeof key);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof key)) return cv::err(std::string("secret.key is not a key"));
  std::string out(reinterpret_cast<char*>(key), sizeof key);
  sodium_memzero(key, sizeof key);
  return out;
}

}  // namespace

// The mutex is static and so shared by all vaults of the process: two threads sealing for the
// first time cannot both try to create the file.
Result<std::string, std::string> TokenVault::key(bool make) const {
  static std::mutex made;
  std::lock_guard lock(made);
  // The data folder is the program's to make, at its start: one that is gone
  // (deleted under a running program) is never made again from here.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir_, ec)) return cv::err(std::string("the data folder is gone"));
  auto path = dir_ / kKeyFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return read_key(fd);
  // Only a file that does not exist may lead to a new key. Any other failure, such as denied
  // access, is reported, since a key may be there.
  if (errno != ENOENT) return cv::err(errno_text("secret.key"));
  // A new key opens nothing sealed before: only a seal makes one.
  if (!make) return cv::err(std::string("secret.key is missing"));
  // O_EXCL makes this fail if another process created the file since the open above, so an
  // existing key is never overwritten. Mode 0600 keeps other users out.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return cv::err(errno_text("secret.key"));
  unsigned char key[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(key);
  // The key is synced to disk before it is handed out, so no token is sealed with a key that was
  // not fully written.
  bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  ::close(fd);
  std::string out(reinterpret_cast<char*>(key), sizeof key);
  sodium_memzero(key, sizeof key);
  if (!written) {
    ::unlink(path.c_str());
    return cv::err(errno_text("secret.key"));
  }
  return out;
}

Result<std::string, std::string> TokenVault::seal(std::string_view token) const {
  if (sodium_init() < 0) return cv::err(std::string("the random source cannot be used"));
  std::string plain(token);
  if (keyring_ == Keyring::Auto && bus_answers()) {
    std::string entry = entry_name();
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Corvane team server token",
                                                 plain.c_str(), nullptr, &error, "entry", entry.c_str(), nullptr);
    // A keyring failure is not reported: the code goes on to the key file instead.
    if (error) g_error_free(error);
    if (stored) {
      sodium_memzero(plain.data(), plain.size());
      return std::string(kKeyringTag) + entry;
    }
  }
  auto k = key(true);
  if (!k) return cv::err(std::move(k).error());
  // Layout is nonce, authentication tag, ciphertext. With a 24-byte nonce and a 16-byte tag, a
  // 40-byte token gives an 80-byte box. The nonce is fresh for each seal and stored in front
  // because open needs it.
  model::Bytes box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), box.data(), reinterpret_cast<const unsigned char*>(k->data()));
  sodium_memzero(k->data(), k->size());
  sodium_memzero(plain.data(), plain.size());
  return std::string(kSealedTag) + model::base64_encode(box);
}

Result<std::string, std::string> TokenVault::open(std::string_view stored) const {
  if (stored.rfind(kKeyringTag, 0) == 0) {
    std::string entry(stored.substr(kKeyringTag.size()));
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
    std::string reason = error ? error->message : "the keyring holds no such entry";
    if (error) g_error_free(error);
    // A lookup may return null without an error, which means no entry matched; reason already
    // holds the text for that case.
    if (!found) return cv::err(kUnreadable + reason);
    std::string out(found);
    secret_password_free(found);
    return out;
  }
  if (stored.rfind(kSealedTag, 0) == 0) {
    if (sodium_init() < 0) return cv::err(std::string(kUnreadable) + "the random source cannot be used");
    auto box = model::base64_decode(stored.substr(kSealedTag.size()));
    // The minimum size also keeps the subtraction for the plain text's length from wrapping below
    // zero.
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
      return cv::err(std::string(kUnreadable) + "the sealed value is damaged");
    auto k = key(false);
    if (!k) return cv::err(kUnreadable + k.error());
    std::string plain(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        box->data() + crypto_secretbox_NONCEBYTES,
                                        box->size() - crypto_secretbox_NONCEBYTES, box->data(),
                                        reinterpret_cast<const unsigned char*>(k->data()));
    sodium_memzero(k->data(), k->size());
    if (rc != 0) return cv::err(std::string(kUnreadable) + "it was sealed with another key");
    return plain;
  }
  // A value with neither tag is handed back unchanged.
  return std::string(stored);
}

namespace {
// Guards installed_vault. token_vault returns a shared pointer, so a caller's vault stays alive
// when another is installed meanwhile; before the first install it returns null.
std::mutex vault_mutex;
std::shared_ptr<const TokenVault> installed_vault;
}  // namespace

void install_token_vault(std::shared_ptr<const TokenVault> vault) {
  std::lock_guard lock(vault_mutex);
  installed_vault = std::move(vault);
}

std::shared_ptr<const TokenVault> token_vault() {
  std::lock_guard lock(vault_mutex);
  return installed_vault;
}

// Only keyring entries exist outside the stored string; a sealed token disappears with the string
// itself, so there is nothing to clear. Failure to clear is ignored.
void TokenVault::forget(std::string_view stored) const {
  if (stored.rfind(kKeyringTag, 0) != 0) return;
  std::string entry(stored.substr(kKeyringTag.size()));
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
  if (error) g_error_free(error);
}

}  // namespace cv::sync
