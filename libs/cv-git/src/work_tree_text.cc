// Blob texts read from the work tree: a checkout's files mostly hold the
// bytes of the tree being read, and hashing them costs far less than git's
// inflating of the same objects.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cv/git/batch_objects.h"
#include "cv/git/runner.h"

namespace cv::git::tree {
namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether `bytes` hash, as a blob, to the id's hex text.
bool hashes_to(std::string_view bytes, const Oid& id) {
  // Fetched once: an implicit fetch on every file cost as much as the hashing.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = id.size() == 64 ? sha256 : sha1;
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || !ctx) return false;
  char header[32];
  const int n = std::snprintf(header, sizeof header, "blob %zu", bytes.size());
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), header, static_cast<size_t>(n) + 1) == 1 &&  // with its NUL
                  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), sum, &len) == 1;
  if (!ok || len * 2 != id.size()) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string& hex = id.str();
  for (unsigned int i = 0; i < len; ++i)
    if (hex[2 * i] != kHex[sum[i] >> 4] || hex[2 * i + 1] != kHex[sum[i] & 15]) return false;
  return true;
}

// The size of a regular file of at most `limit` bytes, the only kind read.
std::optional<uint64_t> readable_size(const struct stat& st, uint64_t limit) {
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::string> work_tree_text(const std::filesystem::path& file, const Oid& id, uint64_t limit) {
  // Not blocking on a FIFO or a device put where a file was.
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::nullopt;
  const auto size = readable_size(st, limit);
  if (!size) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<size_t>(*size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  // A file that grew since fstat has other bytes than the ones counted.
  char more;
  if (got != bytes.size() || ::read(f.fd, &more, 1) != 0) return std::nullopt;
  if (!hashes_to(bytes, id)) return std::nullopt;
  return lossy(std::move(bytes));
}

std::optional<uint64_t> work_tree_size(const std::filesystem::path& file, uint64_t limit) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return readable_size(st, limit);
}

}  // namespace cv::git::tree
