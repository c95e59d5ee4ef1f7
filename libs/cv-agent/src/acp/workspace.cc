#include "cv/agent/workspace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/agent/byte_stream.h"
#include "cv/platform/confined.h"

namespace cv::agent {

std::string WorkspaceError::text() const {
  switch (kind_) {
    case Kind::NotAbsolute:
      return path_ + " is not an absolute path";
    case Kind::Outside:
      return path_ + " is outside the workspace";
    case Kind::Io:
      return path_ + ": " + message_;
  }
  return {};
}

namespace workspace {

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool inside(std::string_view root, std::string_view p) {
  if (root == "/") return !p.empty() && p[0] == '/';
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                       p[root.size()] == '/');
}

std::string canonical_root(std::string_view root) {
  std::string r(root);
  if (auto real = real_path(r)) return *real;
  return std::filesystem::path(r).lexically_normal().string();
}

WorkspaceError io_error(std::string_view path, int e) {
  return WorkspaceError::io(std::string(path), std::strerror(e));
}

namespace cf = platform::confined;
using cf::Fd;

constexpr std::size_t kMaxBytes = cf::kMaxTextBytes;

bool escaped(int e) { return e == ELOOP || e == EXDEV; }

// A failed open of the file itself: a link swapped in leads outside, and a
// pipe or a device is named as what it is not.
WorkspaceError open_error(std::string_view path, int e) {
  if (escaped(e)) return WorkspaceError::outside(std::string(path));
  if (e == ENODEV) return WorkspaceError::io(std::string(path), "not a regular file");
  return io_error(path, e);
}

// "<what> is too large to <doing> here (<n> bytes; at most <limit>)<then>".
WorkspaceError too_large(std::string_view path, std::string_view what, std::string_view doing, std::uintmax_t bytes,
                         std::string_view then = {}) {
  return WorkspaceError::io(std::string(path), fmt::format("{} is too large to {} here ({} bytes; at most {}){}", what,
                                                           doing, bytes, kMaxBytes, then));
}

// The whole of an open regular file within the limit, or the error of one
// past it (it may have grown since its size was taken).
Result<std::string, WorkspaceError> read_within(const cf::Opened& f, std::string_view path, std::string_view doing,
                                                std::string_view then = {}) {
  const auto size = static_cast<std::uintmax_t>(f.st.st_size);
  if (size > kMaxBytes) return cv::err(too_large(path, "the file", doing, size, then));
  auto bytes = cf::read_all(f.fd.get(), kMaxBytes);
  if (!bytes && bytes.error() == EFBIG)
    return cv::err(too_large(path, "the file", doing, std::max<std::uintmax_t>(size, kMaxBytes + 1), then));
  if (!bytes) return cv::err(io_error(path, bytes.error()));
  return std::move(*bytes);
}

// The path below the canonical root, "" for the root itself. Only called
// with a resolved path that is inside.
std::string below(const std::string& root, const std::string& resolved) {
  if (resolved.size() <= root.size()) return {};
  return resolved.substr(root == "/" ? 1 : root.size() + 1);
}

std::vector<std::string> names_of(const std::string& relative) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= relative.size();) {
    auto slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    if (slash > start) names.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

// The place of a resolved path, reached from the root's descriptor without
// following a link: a folder swapped for a link after the path was resolved
// stops the access instead of leading it outside.
Result<cf::Place, WorkspaceError> place_of(const std::string& root, const std::string& resolved,
                                                           std::string_view path) {
  auto names = names_of(below(root, resolved));
  if (names.empty()) return cv::err(io_error(path, EISDIR));
  auto root_fd = cf::open_root(root);
  if (!root_fd) return cv::err(io_error(path, root_fd.error()));
  auto place = cf::locate(root_fd->get(), names);
  if (!place && escaped(place.error())) return cv::err(WorkspaceError::outside(std::string(path)));
  if (!place) return cv::err(io_error(path, place.error()));
  return std::move(*place);
}

// A file of `dir`, itself named by the `.git` file there ("gitdir: ..."),
// as a canonical path; none when it is not there.
std::optional<std::string> git_file_target(const std::string& dir, const std::string& file) {
  // Without waiting on a pipe, and only a file that can hold a path.
  Fd f{::open((dir + "/" + file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat st {};
  if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = cf::read_all(f.get(), kMaxBytes);
  if (!text) return std::nullopt;
  std::string t = *text;
  if (file == ".git") {
    if (t.compare(0, 8, "gitdir: ") != 0) return std::nullopt;
    t = t.substr(8);
  }
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.empty()) return std::nullopt;
  if (t[0] != '/') t = dir + "/" + t;
  return real_path(t);
}

bool starts_with_folded(std::string_view name, std::string_view lower) {
  if (name.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower[i]) return false;
  return true;
}

// NTFS: ".git" or its short name "git~1" in any letter case, then nothing
// but dots and spaces (which NTFS drops from the end of a name), up to the
// end or to a ":" that names a stream of the same file.
bool ntfs_git_name(std::string_view name) {
  for (std::string_view stem : {std::string_view(".git"), std::string_view("git~1")}) {
    if (!starts_with_folded(name, stem)) continue;
    std::string_view rest = name.substr(stem.size());
    rest = rest.substr(0, rest.find(':'));
    if (rest.find_first_not_of(". ") == std::string_view::npos) return true;
  }
  return false;
}

// HFS+: ".git" in any letter case once the code points HFS+ leaves out of
// a comparison are dropped (U+200C to U+200F, U+202A to U+202E, U+206A to
// U+206F and U+FEFF, wherever they stand).
bool hfs_git_name(std::string_view name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(name[i + k]); };
    if (i + 2 < name.size()) {
      bool ignorable = (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x8C && b(2) <= 0x8F) || (b(2) >= 0xAA && b(2) <= 0xAE))) ||
                       (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xAA && b(2) <= 0xAF) ||
                       (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF);
      if (ignorable) {
        i += 3;
        continue;
      }
    }
    kept.push_back(name[i++]);
  }
  return kept.size() == 4 && starts_with_folded(kept, ".git");
}

// A name that git, or a file system the folder may be copied or mounted
// to, takes for the repository's ".git" folder.
bool git_folder_name(std::string_view name) { return ntfs_git_name(name) || hfs_git_name(name); }

// The repository's own folders that an agent's write must never reach: any
// ".git" on the way, and the git folder and common folder a ".git" file
// names (a worktree's). A planted hook or config there would run from the
// program's own git, outside the agent's process group. A backslash
// separates names on NTFS, so "a\.git\config" is read there as a path
// through ".git".
bool in_git_folder(const std::string& root, const std::string& resolved) {
  std::string rel = below(root, resolved);
  for (std::size_t start = 0; start <= rel.size();) {
    auto slash = rel.find_first_of("/\\", start);
    if (slash == std::string::npos) slash = rel.size();
    if (git_folder_name(std::string_view(rel).substr(start, slash - start))) return true;
    start = slash + 1;
  }
  struct stat st;
  std::string dot_git = root == "/" ? "/.git" : root + "/.git";
  if (::lstat(dot_git.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto git_dir = git_file_target(root, ".git");
  if (!git_dir) return false;
  if (inside(*git_dir, resolved)) return true;
  auto common = git_file_target(*git_dir, "commondir");
  return common && inside(*common, resolved);
}

// The lines from `line` (0 counts as 1), `limit` of them (all without
// one), each with its line feed, cut from a text fed in pieces; done once
// the last of them is complete, so that nothing after it need be read.
class Lines {
 public:
  Lines(std::optional<std::uint32_t> line, std::optional<std::uint32_t> limit)
      : skip_(line && *line > 0 ? *line - 1 : 0), take_(limit ? *limit : SIZE_MAX) {}

  void feed(std::string_view piece) {
    std::size_t at = 0;
    for (; skip_ > 0 && at < piece.size(); --skip_) {
      auto nl = piece.find('\n', at);
      if (nl == std::string_view::npos) return;
      at = nl + 1;
    }
    while (take_ > 0 && at < piece.size()) {
      auto nl = piece.find('\n', at);
      std::size_t end = nl == std::string_view::npos ? piece.size() : nl + 1;
      taken_.append(piece, at, end - at);
      at = end;
      if (nl != std::string_view::npos) --take_;
    }
  }
  bool done() const { return skip_ == 0 && take_ == 0; }
  std::string& taken() { return taken_; }

 private:
  std::size_t skip_, take_;
  std::string taken_;
};

// "the read was stopped: its turn ended": the answer to a read whose turn
// ended or was cancelled while it went on.
WorkspaceError stopped(std::string_view path) {
  return WorkspaceError::io(std::string(path), "the read was stopped: its turn ended");
}

// The lines asked for of a file past the limit, read no further than the
// last of them, while they come to no more than the limit and end within
// the bytes the bounds let a read go through.
Result<std::string, WorkspaceError> lines_of_large(int fd, Lines& lines, std::string_view path,
                                                   const ReadBounds& bounds) {
  std::string buf(1 << 20, '\0');
  std::uint64_t scanned = 0;
  while (!lines.done()) {
    if (bounds.stop && bounds.stop->load()) return cv::err(stopped(path));
    // One byte past the bound tells a file that ends right there from one
    // that goes on.
    if (scanned > bounds.scan_bytes)
      return cv::err(WorkspaceError::io(
          std::string(path),
          fmt::format("the lines asked for do not end within the first {} bytes, as far as a read goes here "
                      "(the file may have no line ends there)",
                      bounds.scan_bytes)));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bounds.scan_bytes + 1 - scanned));
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cv::err(io_error(path, errno));
    if (n == 0) break;
    scanned += static_cast<std::uint64_t>(n);
    lines.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (lines.taken().size() > kMaxBytes)
      return cv::err(WorkspaceError::io(
          std::string(path), fmt::format("the lines asked for come to more than {} bytes: ask for fewer with limit",
                                         kMaxBytes)));
  }
  return std::move(lines.taken());
}

// The content in the present file's line-ending style and with its byte
// order mark.
std::string styled(std::string_view content, const std::string& present) {
  std::size_t pairs = 0, lfs = 0;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (present[i] != '\n') continue;
    ++lfs;
    if (i > 0 && present[i - 1] == '\r') ++pairs;
  }
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    text.push_back(content[i]);
  }
  if (pairs > lfs - pairs) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    text = std::move(crlf);
  }
  if (present.size() > 2 && present.compare(0, 3, kBom) == 0 && text.compare(0, 3, kBom) != 0)
    text.insert(0, kBom);
  return text;
}

std::string temp_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return cf::temp_name(name, fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1)));
}

}  // namespace

Result<std::string, WorkspaceError> resolve(std::string_view root_text, std::string_view path) {
  if (path.empty() || path[0] != '/') return cv::err(WorkspaceError::not_absolute(std::string(path)));
  std::vector<std::string> names;
  for (std::size_t start = 1; start <= path.size();) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view name = path.substr(start, slash - start);
    // A "." or ".." is refused outright: its meaning depends on links the
    // lexical path does not show.
    if (name == "." || name == "..") return cv::err(WorkspaceError::outside(std::string(path)));
    if (!name.empty()) names.emplace_back(name);
    start = slash + 1;
  }
  std::string root = canonical_root(root_text);
  std::vector<std::string> missing;
  std::string current;
  for (;;) {
    current = "/";
    for (std::size_t i = 0; i + missing.size() < names.size(); ++i) {
      if (i) current += '/';
      current += names[i];
    }
    struct stat st;
    if (::stat(current.c_str(), &st) == 0 || missing.size() == names.size()) break;
    // A link whose target is missing would be followed by a write: where it
    // leads is not known to be inside, so it is refused.
    if (::lstat(current.c_str(), &st) == 0) return cv::err(WorkspaceError::outside(std::string(path)));
    missing.push_back(names[names.size() - missing.size() - 1]);
  }
  auto real = real_path(current);
  if (!real) return cv::err(io_error(path, errno));
  std::string result = *real;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (result.back() != '/') result += '/';
    result += *it;
  }
  if (!inside(root, result)) return cv::err(WorkspaceError::outside(std::string(path)));
  return result;
}

Result<std::string, WorkspaceError> read_text_file(std::string_view root_text, std::string_view path,
                                                   std::optional<std::uint32_t> line,
                                                   std::optional<std::uint32_t> limit, const ReadBounds& bounds) {
  CV_TRY_ASSIGN(std::string resolved, resolve(root_text, path));
  CV_TRY_ASSIGN(auto place, place_of(canonical_root(root_text), resolved, path));
  auto f = cf::open_regular(place);
  if (!f) return cv::err(open_error(path, f.error()));
  // A file within the limit is read whole and must be text throughout; of
  // a larger one only the lines asked for are read, and must be text.
  const bool in_parts = static_cast<std::uintmax_t>(f->st.st_size) > kMaxBytes && (line || limit);
  Lines lines(line, limit);
  std::string text;
  if (in_parts) {
    CV_TRY_ASSIGN(text, lines_of_large(f->fd.get(), lines, path, bounds));
  } else {
    CV_TRY_ASSIGN(text, read_within(*f, path, "read whole", ": read it in parts with line and limit"));
  }
  if (!is_utf8(text)) return cv::err(WorkspaceError::io(std::string(path), kNotUtf8));
  if (in_parts || (!line && !limit)) return text;
  lines.feed(text);
  return std::move(lines.taken());
}

Result<std::string, WorkspaceError> write_text_file(std::string_view root_text, std::string_view path,
                                                    std::string_view content) {
  CV_TRY_ASSIGN(std::string resolved, resolve(root_text, path));
  std::string root = canonical_root(root_text);
  if (in_git_folder(root, resolved)) return cv::err(WorkspaceError::outside(std::string(path)));
  CV_TRY_ASSIGN(auto place, place_of(root, resolved, path));

  if (content.size() > kMaxBytes) return cv::err(too_large(path, "the text", "write", content.size()));
  std::optional<std::string> present;
  std::optional<mode_t> mode;
  if (place.missing.empty()) {
    auto old = cf::open_regular(place);
    if (old) {
      CV_TRY_ASSIGN(present, read_within(*old, path, "write"));
      mode = old->st.st_mode & 07777;
    } else if (old.error() != ENOENT) {
      return cv::err(open_error(path, old.error()));
    }
  }
  std::string bytes = present ? styled(content, *present) : std::string(content);
  // Line endings made pairs can take it past the limit.
  if (bytes.size() > kMaxBytes) return cv::err(too_large(path, "the text", "write", bytes.size()));

  auto made = cf::make_folders(place);
  if (!made && escaped(made.error())) return cv::err(WorkspaceError::outside(std::string(path)));
  if (!made) return cv::err(io_error(path, made.error()));
  // Written beside the file and renamed over it: a failure at any point
  // leaves the user's file as it was.
  auto written = cf::write_file(place, bytes, {temp_name(place.name), mode});
  if (!written) return cv::err(io_error(path, written.error()));
  return resolved;
}

}  // namespace workspace

}  // namespace cv::agent
