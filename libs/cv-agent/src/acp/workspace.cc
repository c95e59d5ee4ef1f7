#include "cv/agent/workspace.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/agent/byte_stream.h"
#include "cv/platform/process.h"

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

// A descriptor opened in the workspace must still be there: a folder swapped
// for a link after the path was resolved must not lead the access outside.
bool fd_inside(int fd, const std::string& root) {
  auto real = real_path(fmt::format("/proc/self/fd/{}", fd));
  return real && inside(root, *real);
}

struct Fd {
  int fd = -1;
  ~Fd() { platform::close_fd(fd); }
};

Result<std::string, int> read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return cv::err(errno);
    }
  }
}

// The path below the canonical root, "" for the root itself. Only called
// with a resolved path that is inside.
std::string below(const std::string& root, const std::string& resolved) {
  if (resolved.size() <= root.size()) return {};
  return resolved.substr(root == "/" ? 1 : root.size() + 1);
}

// Opens a path below the root's descriptor without ever leaving it: links
// and ".." that lead out, and /proc's magic links, fail (EXDEV, ELOOP)
// whatever was swapped in after the path was resolved.
int open_beneath(int root_fd, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* p = relative.empty() ? "." : relative.c_str();
  return static_cast<int>(::syscall(SYS_openat2, root_fd, p, &how, sizeof how));
}

bool escaped(int e) { return e == EXDEV || e == ELOOP; }

// The folder that holds `relative`'s last name, made one name at a time
// beneath the root: each step opens the next folder without following a
// link, so a folder swapped for a link mid-way stops the walk instead of
// creating folders wherever the link points.
Result<int, int> folder_beneath(int root_fd, const std::string& relative) {
  Fd current{::fcntl(root_fd, F_DUPFD_CLOEXEC, 0)};
  if (current.fd < 0) return cv::err(errno);
  std::size_t start = 0;
  for (;;) {
    auto slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    std::string name = relative.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    int next = ::openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(current.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return cv::err(errno);
      next = ::openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int e = errno;
      struct stat st;
      if (::fstatat(current.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
      return cv::err(e);
    }
    platform::close_fd(std::exchange(current.fd, next));
  }
  return std::exchange(current.fd, -1);
}

// A file of `dir`, itself named by the `.git` file there ("gitdir: ..."),
// as a canonical path; none when it is not there.
std::optional<std::string> git_file_target(const std::string& dir, const std::string& file) {
  Fd f{::open((dir + "/" + file).c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  auto text = read_fd(f.fd);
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

// ".git" in any letter case: a case-insensitive file system (a mounted one,
// or the folder copied to one) takes ".GIT" for the repository's folder.
bool git_folder_name(std::string_view name) {
  constexpr std::string_view kGit = ".git";
  if (name.size() != kGit.size()) return false;
  for (std::size_t i = 0; i < kGit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kGit[i]) return false;
  return true;
}

// The repository's own folders that an agent's write must never reach: any
// ".git" on the way, and the git folder and common folder a ".git" file
// names (a worktree's). A planted hook or config there would run from the
// program's own git, outside the agent's process group.
bool in_git_folder(const std::string& root, const std::string& resolved) {
  std::string rel = below(root, resolved);
  for (std::size_t start = 0; start <= rel.size();) {
    auto slash = rel.find('/', start);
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

std::string lines_of(const std::string& text, std::optional<std::uint32_t> line,
                     std::optional<std::uint32_t> limit) {
  std::size_t skip = line && *line > 0 ? *line - 1 : 0;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < skip && pos < text.size(); ++i) {
    auto nl = text.find('\n', pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  std::size_t end = pos;
  std::size_t take = limit ? *limit : SIZE_MAX;
  for (std::size_t i = 0; i < take && end < text.size(); ++i) {
    auto nl = text.find('\n', end);
    end = nl == std::string::npos ? text.size() : nl + 1;
  }
  return text.substr(pos, end - pos);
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
  return fmt::format(".{}.{}-{}.part", name, ::getpid(), counter.fetch_add(1));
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
                                                   std::optional<std::uint32_t> limit) {
  CV_TRY_ASSIGN(std::string resolved, resolve(root_text, path));
  std::string root = canonical_root(root_text);
  Fd root_fd{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (root_fd.fd < 0) return cv::err(io_error(path, errno));
  Fd f{open_beneath(root_fd.fd, below(root, resolved), O_RDONLY | O_NOFOLLOW)};
  if (f.fd < 0 && escaped(errno)) return cv::err(WorkspaceError::outside(std::string(path)));
  if (f.fd < 0) return cv::err(io_error(path, errno));
  if (!fd_inside(f.fd, root)) return cv::err(WorkspaceError::outside(std::string(path)));
  auto bytes = read_fd(f.fd);
  if (!bytes) return cv::err(io_error(path, bytes.error()));
  if (!is_utf8(*bytes)) return cv::err(WorkspaceError::io(std::string(path), kNotUtf8));
  if (!line && !limit) return std::move(*bytes);
  return lines_of(*bytes, line, limit);
}

Result<std::string, WorkspaceError> write_text_file(std::string_view root_text, std::string_view path,
                                                    std::string_view content) {
  CV_TRY_ASSIGN(std::string resolved, resolve(root_text, path));
  std::string root = canonical_root(root_text);
  if (in_git_folder(root, resolved)) return cv::err(WorkspaceError::outside(std::string(path)));
  std::string relative = below(root, resolved);
  auto slash = relative.rfind('/');
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty()) return cv::err(io_error(path, EISDIR));

  Fd root_fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (root_fd.fd < 0) return cv::err(io_error(path, errno));
  auto folder = folder_beneath(root_fd.fd, relative);
  if (!folder && escaped(folder.error())) return cv::err(WorkspaceError::outside(std::string(path)));
  if (!folder) return cv::err(io_error(path, folder.error()));
  Fd dir{*folder};
  if (!fd_inside(dir.fd, root)) return cv::err(WorkspaceError::outside(std::string(path)));

  std::optional<std::string> present;
  mode_t mode = 0666;
  {
    Fd old{::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (old.fd >= 0) {
      struct stat st;
      if (::fstat(old.fd, &st) != 0) return cv::err(io_error(path, errno));
      if (S_ISDIR(st.st_mode)) return cv::err(io_error(path, EISDIR));
      auto bytes = read_fd(old.fd);
      if (!bytes) return cv::err(io_error(path, bytes.error()));
      present = std::move(*bytes);
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return cv::err(io_error(path, errno));
    }
  }
  std::string bytes = present ? styled(content, *present) : std::string(content);

  // Written beside the file and renamed over it: a failure at any point
  // leaves the user's file as it was.
  std::string tmp = temp_name(name);
  Fd out{::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  present ? 0600 : 0666)};
  if (out.fd < 0) return cv::err(io_error(path, errno));
  auto fail = [&](int e) {
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return cv::err(io_error(path, e));
  };
  if (!platform::write_all(out.fd, bytes)) return fail(errno);
  if (present && ::fchmod(out.fd, mode) != 0) return fail(errno);
  if (::fsync(out.fd) != 0) return fail(errno);
  if (::close(std::exchange(out.fd, -1)) != 0) return fail(errno);
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) return fail(errno);
  return resolved;
}

}  // namespace workspace

}  // namespace cv::agent
