#include "cv/core/features/edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace cv::core::edit {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxEditBytes = 2097152;
constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

// Only plain names: no root, no "..", no "." in front; "." inside and
// repeated separators are skipped.
std::optional<fs::path> plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  fs::path out;
  bool first = true;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), e = root.end();
  auto q = p.begin();
  for (; r != e; ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

bool starts_with_bom(const model::Bytes& b) {
  return b.size() > 2 && b[0] == kBom[0] && b[1] == kBom[1] && b[2] == kBom[2];
}

bool valid_utf8(const model::Bytes& b) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(b.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(b.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
    out.append(text, at, hit - at).append(to);
  out.append(text, at);
  return out;
}

// Opened without following a link and checked on the open descriptor, so
// the checks and the read see one inode; a FIFO never blocks the open.
Result<model::Bytes, EditError> read_all(const fs::path& file, const std::string& path) {
  auto io = [&](int e) { return EditError::io(path, std::error_code(e, std::generic_category()).message()); };
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return err(EditError::message(path + " is a link; edit the file it points to"));
    return err(io(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return err(io(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(EditError::message(path + " is not a file"));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxEditBytes) {
    ::close(fd);
    return err(EditError::message(fmt::format("{} is too large to edit here ({} KB)", path, st.st_size / 1024)));
  }
  model::Bytes bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(io(e));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > kMaxEditBytes) {
      ::close(fd);
      return err(EditError::message(fmt::format("{} is too large to edit here ({} KB)", path, bytes.size() / 1024)));
    }
  }
  ::close(fd);
  return bytes;
}

// The missing folders above a new file, one part at a time below the
// checkout's root; an existing part that is a link (or no folder) stops it,
// so nothing is ever made through a link.
Result<void, EditError> make_folders(const fs::path& root, const fs::path& folder, const std::string& path) {
  fs::path at = root;
  auto rel = folder.lexically_relative(root);
  for (const auto& part : rel) {
    if (part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return err(EditError::message(path + " is outside the checkout"));
      if (!S_ISDIR(st.st_mode)) return err(EditError::message(path + " is not a path in the checkout"));
      continue;
    }
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      return err(EditError::io(path, std::error_code(errno, std::generic_category()).message()));
  }
  return Ok{};
}

// Writes a file that must not exist yet, never through a link: a link
// planted where the file goes (say at the temporary name) would otherwise
// carry the user's text out of the checkout.
Result<void, EditError> write_new(const fs::path& file, const model::Bytes& bytes, const std::string& path) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(EditError::io(path, std::error_code(errno, std::generic_category()).message()));
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      return err(EditError::io(path, ec.message()));
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return err(EditError::io(path, std::error_code(errno, std::generic_category()).message()));
  return Ok{};
}

// What a checked entry will write, and where.
struct Prepared {
  fs::path target;
  model::Bytes bytes;
  bool existing = false;
};

Result<Prepared, EditError> prepare(const fs::path& checkout, const FileWrite& w) {
  Prepared p;
  if (w.version.empty()) {
    auto rel = plain_relative(w.path);
    if (!rel) return err(EditError::message(w.path + " is not a path in the checkout"));
    std::error_code ec;
    fs::path root = fs::canonical(checkout, ec);
    if (ec) return err(EditError::io(w.path, ec.message()));
    p.target = root / *rel;
    if (fs::exists(fs::symlink_status(p.target, ec))) return err(EditError::changed(w.path));
    fs::path ancestor = p.target.parent_path();
    while (!fs::exists(ancestor, ec) && ancestor != root) ancestor = ancestor.parent_path();
    fs::path real = fs::canonical(ancestor, ec);
    if (ec) return err(EditError::io(w.path, ec.message()));
    if (!inside(root, real)) return err(EditError::message(w.path + " is outside the checkout"));
    p.bytes.assign(w.text.begin(), w.text.end());
    return p;
  }
  CV_TRY_ASSIGN(auto read, checked_read(checkout, w.path));
  if (version_of(read.first) != w.version) return err(EditError::changed(w.path));
  p.target = std::move(read.second);
  p.existing = true;
  std::size_t crlf = 0, lf = 0;
  for (std::size_t i = 0; i < read.first.size(); ++i) {
    if (read.first[i] != '\n') continue;
    ++lf;
    if (i > 0 && read.first[i - 1] == '\r') ++crlf;
  }
  std::string text = w.text;
  if (crlf > lf / 2) text = replace_all(replace_all(std::move(text), "\r\n", "\n"), "\n", "\r\n");
  if (starts_with_bom(read.first) && !(text.size() >= 3 && static_cast<unsigned char>(text[0]) == kBom[0] &&
                                        static_cast<unsigned char>(text[1]) == kBom[1] &&
                                        static_cast<unsigned char>(text[2]) == kBom[2]))
    p.bytes.assign(std::begin(kBom), std::end(kBom));
  p.bytes.insert(p.bytes.end(), text.begin(), text.end());
  return p;
}

Result<void, EditError> replace_file(const Prepared& p, const std::string& path) {
  std::error_code ec;
  fs::perms perms = fs::status(p.target, ec).permissions();
  if (ec) return err(EditError::io(path, ec.message()));
  fs::path tmp = p.target.parent_path() / ("." + p.target.filename().string() + ".corvane-edit");
  fs::remove(tmp, ec);  // a left-over of an earlier save, or a link: never written through
  ec.clear();
  CV_TRY(write_new(tmp, p.bytes, path));
  fs::permissions(tmp, perms, fs::perm_options::replace, ec);
  if (!ec) fs::rename(tmp, p.target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err(EditError::io(path, ec.message()));
  }
  return Ok{};
}

}  // namespace

std::string EditError::text() const {
  switch (kind_) {
    case Kind::Changed: return a_ + " changed on disk since it was opened";
    case Kind::Io: return a_ + ": " + b_;
    case Kind::Message:
    case Kind::Git: return a_;
  }
  return a_;
}

nlohmann::ordered_json DiskFile::to_json() const {
  return nlohmann::ordered_json{{"path", path}, {"text", text}, {"version", version}};
}

std::string version_of(model::ByteView bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (auto b : bytes) {
    h ^= static_cast<std::uint8_t>(b);
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}-{}", h, bytes.size());
}

Result<std::pair<model::Bytes, fs::path>, EditError> checked_read(const fs::path& checkout, const std::string& path) {
  auto rel = plain_relative(path);
  if (!rel) return err(EditError::message(path + " is not a path in the checkout"));
  std::error_code ec;
  fs::path root = fs::canonical(checkout, ec);
  if (ec) return err(EditError::io(path, ec.message()));
  fs::path joined = root / *rel;
  auto st = fs::symlink_status(joined, ec);
  if (ec || !fs::exists(st)) return err(EditError::io(path, (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message()));
  if (fs::is_symlink(st)) return err(EditError::message(path + " is a link; edit the file it points to"));
  // Pipes, sockets and devices are not files either: reading one could hang.
  if (!fs::is_regular_file(st)) return err(EditError::message(path + " is not a file"));
  fs::path real = fs::canonical(joined, ec);
  if (ec) return err(EditError::io(path, ec.message()));
  if (!inside(root, real)) return err(EditError::message(path + " is outside the checkout"));
  std::uintmax_t size = fs::file_size(real, ec);
  if (ec) return err(EditError::io(path, ec.message()));
  if (size > kMaxEditBytes)
    return err(EditError::message(fmt::format("{} is too large to edit here ({} KB)", path, size / 1024)));
  CV_TRY_ASSIGN(auto bytes, read_all(real, path));
  for (auto b : bytes)
    if (b == 0) return err(EditError::message(path + " is a binary file"));
  return std::pair{std::move(bytes), std::move(real)};
}

Result<DiskFile, EditError> open_file(const fs::path& checkout, const std::string& path) {
  CV_TRY_ASSIGN(auto read, checked_read(checkout, path));
  const model::Bytes& bytes = read.first;
  if (!valid_utf8(bytes)) return err(EditError::message(path + " is not UTF-8 text, so it cannot be edited here"));
  std::size_t skip = starts_with_bom(bytes) ? 3 : 0;
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
  return DiskFile{path, replace_all(std::move(text), "\r\n", "\n"), version_of(bytes)};
}

Result<std::vector<DiskFile>, EditError> save_edits(const fs::path& checkout, const std::vector<FileWrite>& writes) {
  std::vector<Prepared> prepared;
  prepared.reserve(writes.size());
  for (const auto& w : writes) {
    CV_TRY_ASSIGN(auto p, prepare(checkout, w));
    prepared.push_back(std::move(p));
  }
  std::vector<DiskFile> out;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const FileWrite& w = writes[i];
    const Prepared& p = prepared[i];
    std::error_code ec;
    if (w.remove) {
      fs::remove(p.target, ec);
      if (ec) return err(EditError::io(w.path, ec.message()));
      out.push_back({w.path, {}, {}});
      continue;
    }
    if (p.existing) {
      CV_TRY(replace_file(p, w.path));
    } else {
      std::error_code rc;
      CV_TRY(make_folders(fs::canonical(checkout, rc), p.target.parent_path(), w.path));
      CV_TRY(write_new(p.target, p.bytes, w.path));
    }
    CV_TRY_ASSIGN(auto back, open_file(checkout, w.path));
    out.push_back(std::move(back));
  }
  return out;
}

}  // namespace cv::core::edit
