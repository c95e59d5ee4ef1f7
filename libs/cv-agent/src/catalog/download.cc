#include "cv/agent/catalog/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "cv/platform/unpack.h"
#include "http.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDownloadLimit{900};
constexpr std::size_t kArchiveBufferBytes = 8192;

std::string too_large_text() {
  return fmt::format("it is larger than {} GiB, far more than an agent needs", kMaxAgentBytes >> 30);
}

platform::UnpackLimits agent_limits() {
  return platform::UnpackLimits{
      kMaxAgentEntries, kMaxAgentBytes,
      fmt::format("it holds more than {} files and folders, far more than an agent needs", kMaxAgentEntries),
      fmt::format("it unpacks to more than {} GiB, far more than an agent needs", kMaxAgentBytes >> 30)};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string strip_dot_slash(std::string_view cmd) {
  while (cmd.substr(0, 2) == "./") cmd.remove_prefix(2);
  return std::string(cmd);
}

// Installations into one agent folder share its staging folder: they wait
// for each other here.
struct Busy {
  std::mutex lock;  // "install lock"
  std::condition_variable cv;
  std::set<std::string> targets;
};

Busy& busy() {
  static Busy b;
  return b;
}

class TargetGuard {
 public:
  explicit TargetGuard(std::string key) : key_(std::move(key)) {
    std::unique_lock g(busy().lock);
    busy().cv.wait(g, [&] { return !busy().targets.count(key_); });
    busy().targets.insert(key_);
  }
  ~TargetGuard() {
    {
      std::lock_guard g(busy().lock);
      busy().targets.erase(key_);
    }
    busy().cv.notify_all();
  }
  TargetGuard(const TargetGuard&) = delete;
  TargetGuard& operator=(const TargetGuard&) = delete;

 private:
  std::string key_;
};

// The downloads under way, by the order they began.
struct UnderWay {
  std::mutex lock;  // "downloads lock"
  std::uint64_t next = 0;
  std::map<std::uint64_t, DownloadProgress> by_start;
};

UnderWay& under_way() {
  static UnderWay* u = new UnderWay;  // read by commands until the process ends
  return *u;
}

// One download's entry among those under way, for as long as it runs.
class Shown {
 public:
  explicit Shown(std::string_view name) {
    std::lock_guard g(under_way().lock);
    key_ = under_way().next++;
    under_way().by_start[key_] = DownloadProgress{std::string(name), 0, std::nullopt};
  }
  ~Shown() {
    std::lock_guard g(under_way().lock);
    under_way().by_start.erase(key_);
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;
  void tell(std::uint64_t came, std::optional<std::uint64_t> size) {
    std::lock_guard g(under_way().lock);
    auto& p = under_way().by_start[key_];
    p.came = came;
    p.size = size;
  }

 private:
  std::uint64_t key_ = 0;
};

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view d) { EVP_DigestUpdate(ctx, d.data(), d.size()); }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    return hex_digest(std::string_view(reinterpret_cast<const char*>(out), n));
  }
};

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The entry's path inside the staging folder, "." parts dropped; none when
// it is absolute or climbs with "..".
std::optional<std::string> inside_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Whether a link at `entry` (inside the folder) pointing to `target` stays
// inside the folder with every link on its way followed. Only the target's
// leading ".." parts may climb, through the link's own folders, which the
// unpacking makes as real folders (it writes nothing through a link); a ".."
// after a name would climb out of whatever link lies at that name, laid down
// before this one or after it, and is refused.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = 0;
  for (char c : entry) depth += c == '/';  // the link's own folder depth
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (named || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The archive file opened for reading through an 8192-byte buffer.
Result<std::unique_ptr<archive, ArchiveCloser>, std::string> open_archive(const fs::path& file,
                                                                         ArchiveKind kind) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (kind == ArchiveKind::Zip) {
    archive_read_support_format_zip(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    if (kind == ArchiveKind::TarBz2) archive_read_support_filter_bzip2(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_filename(a.get(), file.c_str(), kArchiveBufferBytes) != ARCHIVE_OK)
    return cv::err(platform::archive_error(a.get(), "the archive does not open"));
  return a;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// Extracts every entry into `staging`. A zip entry that would lead outside
// fails the unpacking; a tar entry like that is skipped. Links that leave
// the folder, hard links and special files are refused the same way; files
// and folders keep their permissions without setuid, setgid and sticky bits.
Result<void, std::string> unpack_archive(const fs::path& file, ArchiveKind kind,
                                         const fs::path& staging_path) {
  // Links on the way to the data folder are the user's own: only links
  // below the staging folder may not be followed.
  std::error_code ec;
  const fs::path staging = fs::canonical(staging_path, ec);
  if (ec) return cv::err(ec.message());
  CV_TRY_ASSIGN(auto reader, open_archive(file, kind));
  const bool strict_zip = kind == ArchiveKind::Zip;
  return platform::unpack_entries(
      reader.get(),
      ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
          ARCHIVE_EXTRACT_SECURE_NODOTDOT,
      [&](archive_entry* entry) -> platform::EntryChoice {
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        auto rel = inside_path(name);
        std::optional<std::string> refusal;
        const auto type = archive_entry_filetype(entry);
        if (!rel) {
          refusal = fmt::format("the entry {} would lead outside the agent's folder", name);
        } else if (archive_entry_hardlink(entry)) {
          refusal = fmt::format("the entry {} is a hard link", name);
        } else if (type == AE_IFLNK) {
          const char* to = archive_entry_symlink(entry);
          if (!to || !link_stays_inside(*rel, to))
            refusal = fmt::format("the entry {} links outside the agent's folder", name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
          refusal = fmt::format("the entry {} is not a file or a folder", name);
        } else {
          // An agent's files run as the user who starts it: no setuid,
          // setgid or sticky bit comes along.
          archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        }
        if (refusal) {
          if (strict_zip) return platform::RefuseArchive{*refusal};
          return platform::SkipEntry{};
        }
        return staging / *rel;
      },
      agent_limits());
}

std::vector<DownloadProgress> downloads_under_way() {
  std::lock_guard g(under_way().lock);
  std::vector<DownloadProgress> out;
  for (const auto& [key, p] : under_way().by_start) out.push_back(p);
  return out;
}

ArchiveKind archive_kind(std::string_view address) {
  auto cut = address.find_first_of("?#");
  std::string a = ascii_lower(address.substr(0, cut));
  if (ends_with(a, ".zip")) return ArchiveKind::Zip;
  if (ends_with(a, ".tar.gz") || ends_with(a, ".tgz")) return ArchiveKind::TarGz;
  if (ends_with(a, ".tar.bz2") || ends_with(a, ".tbz2")) return ArchiveKind::TarBz2;
  return ArchiveKind::Program;
}

std::string hex_digest(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::optional<std::string> relative_cmd(std::string_view cmd) {
  std::string rest = strip_dot_slash(cmd);
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rest.find('/', start);
    std::string_view part(rest.data() + start,
                          (slash == std::string::npos ? rest.size() : slash) - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return rest;
}

bool lies_inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto mismatch = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return mismatch.first == root.end();
}

std::string bad_cmd_text(std::string_view name, std::string_view cmd) {
  return fmt::format("the command {} of {} is not a path inside its folder", cmd, name);
}

Result<std::string, std::string> install_binary(const fs::path& target, const Binary& binary,
                                                std::string_view name, const DownloadPace& pace) {
  fs::path parent = target.parent_path();
  if (parent.empty() || target == target.root_path()) return cv::err(std::string("no folder for downloads"));
  if (!relative_cmd(binary.cmd)) return cv::err(bad_cmd_text(name, binary.cmd));
  std::error_code ec;
  // The folders made for this installation, outermost first: a refused one
  // takes them away again when nothing else came into them.
  std::vector<fs::path> made;
  for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    made.insert(made.begin(), p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(parent, ec);
  if (ec) return cv::err(ec.message());
  TargetGuard guard(fs::absolute(target, ec).lexically_normal().string());
  std::string last = target.filename().string();
  fs::path staging = parent / ((last.empty() ? std::string("download") : last) + ".part");
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return cv::err(ec.message());
  auto result = download_and_unpack(staging, binary, name, target, pace);
  if (!result) {
    fs::remove_all(staging, ec);
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);  // only when empty
  }
  return result;
}

Result<std::string, std::string> download_and_unpack(const fs::path& staging, const Binary& binary,
                                                     std::string_view name, const fs::path& target,
                                                     const DownloadPace& pace) {
  auto downloading = [&](std::string cause) {
    return cv::err(fmt::format("downloading {}: {}", name, cause));
  };
  auto unpacking = [&](std::string cause) {
    return cv::err(fmt::format("unpacking {}: {}", name, cause));
  };
  auto cmd = relative_cmd(binary.cmd);
  if (!cmd) return cv::err(bad_cmd_text(name, binary.cmd));
  const fs::path file = staging / ".download";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return downloading(errno_text(errno));
  Sha256 sha;
  http::Options options;
  options.limit = kDownloadLimit;
  options.stall = pace.stall;
  options.min_rate = pace.min_rate;
  options.rate_window = pace.window;
  options.size_rate = pace.size_rate;
  options.size_grace = pace.size_grace;
  options.error_status_fails = true;
  Shown shown(name);
  options.progress = [&shown](std::uint64_t came, std::optional<std::uint64_t> size) { shown.tell(came, size); };
  std::uint64_t received = 0;
  auto status = http::get(binary.archive, options, [&](std::string_view chunk) -> std::optional<std::string> {
    if (chunk.size() > kMaxAgentBytes - received) return too_large_text();
    received += chunk.size();
    sha.update(chunk);
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_text(errno);
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  });
  if (!status) {
    ::close(fd);
    return downloading(status.error().text);
  }
  if (*status < 200 || *status > 299) {
    ::close(fd);
    return downloading(fmt::format("{} answered {}", binary.archive, *status));
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return downloading(errno_text(e));
  }
  if (::close(fd) != 0) return downloading(errno_text(errno));
  std::string digest = sha.finish();
  if (binary.sha256 && !same_digest(*binary.sha256, digest))
    return cv::err(fmt::format(
        "the download of {} is not the file the ACP Registry lists (its checksum differs); nothing "
        "was installed",
        name));

  const fs::path program = staging / *cmd;
  std::error_code ec;
  ArchiveKind kind = archive_kind(binary.archive);
  if (kind == ArchiveKind::Program) {
    // Moved, not copied: the download is the program, and a copy would hold
    // it twice in the data folder.
    fs::create_directories(program.parent_path(), ec);
    if (ec) return unpacking(ec.message());
    fs::rename(file, program, ec);
    if (ec) return unpacking(ec.message());
  } else {
    auto unpacked = unpack_archive(file, kind, staging);
    if (!unpacked) return unpacking(unpacked.error());
    fs::remove(file, ec);
    if (ec) return cv::err(ec.message());
  }

  // The program must be a file that lies inside the folder, links resolved.
  if (!fs::is_regular_file(program, ec) || !lies_inside(staging, program))
    return cv::err(fmt::format("the download of {} has no {}", name, binary.cmd));
  // This platform starts only files marked executable; archives and plain
  // downloads do not always carry that mark.
  struct stat st {};
  if (::stat(program.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0)
    ::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);

  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return cv::err(ec.message());
  return digest;
}

}  // namespace cv::agent::catalog
