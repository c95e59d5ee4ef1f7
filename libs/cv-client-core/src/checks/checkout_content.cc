#include "cv/core/checks/checkout_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/status.h"
#include "cv/git/temp_folder.h"
#include "cv/model/bytes.h"
#include "cv/model/ids.h"

namespace cv::core::checks {
namespace {

namespace fs = std::filesystem;

// What the repository's own files are named by; no path of a work tree
// starts so.
const std::string kGitPrefix = ".git/";

// How much of one file, and of all files together, is read for the digest.
// Past either, the file's size, inode and change times stand for it: a
// write always moves its change time, which no program can set back.
constexpr std::size_t kFileBytes = 16u << 20;
constexpr std::size_t kAllBytes = 256u << 20;

std::string hex(std::string_view bytes) { return model::blake3(model::as_bytes(bytes)).to_hex(); }

struct Reader {
  std::size_t left = kAllBytes;

  std::string identity(const struct stat& st) const {
    return fmt::format("stat:{}:{}:{}:{}.{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  }

  // A regular file by what it holds, opened without following a link and
  // without blocking on a pipe that took its place.
  std::string regular(const fs::path& path, const struct stat& seen) {
    const std::string mode = (seen.st_mode & S_IXUSR) ? "x" : "-";
    const auto size = static_cast<std::size_t>(seen.st_size);
    if (size > kFileBytes || size > left) return "file:" + mode + identity(seen);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "unreadable:" + identity(seen);
    struct stat st {};
    std::string bytes;
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == size;
    if (whole) {
      bytes.resize(size);
      std::size_t got = 0;
      while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      whole = got == size;
    }
    ::close(fd);
    // Changed while read: what it held when looked at first.
    if (!whole) return "file:" + mode + identity(seen);
    left -= size;
    return "file:" + mode + hex(bytes);
  }

  // What a path that is no folder holds: a file by its bytes, a link by
  // where it points. A path too long to look at reads as changed each time:
  // a command may still reach it a folder at a time.
  std::string leaf(const fs::path& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      auto to = fs::read_symlink(path, ec);
      return "link:" + (ec ? identity(st) : to.string());
    }
    if (S_ISREG(st.st_mode)) return regular(path, st);
    return fmt::format("other:{:o}", st.st_mode);
  }

  static std::string unseen(int error) {
    static std::atomic<std::uint64_t> n{0};
    return error == ENOENT ? std::string("gone")
           : error == ENAMETOOLONG ? fmt::format("too long:{}:{}", ::getpid(), ++n)
                                   : fmt::format("unreadable:{}", error);
  }

  // What the path holds; a folder by every path under it and what each
  // holds, walked a folder at a time in name order, so that neither the
  // stack nor open descriptors grow with its depth.
  std::string digest(const fs::path& top) {
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) return unseen(errno);
    if (!S_ISDIR(st.st_mode)) return leaf(top, st);
    std::string listed;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
      const std::string rel = std::move(folders.back());
      folders.pop_back();
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(rel.empty() ? top : top / rel, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
      if (ec) {
        listed += rel + "/\0" + unseen(ec.value()) + '\0';
        continue;
      }
      // Walked last-pushed first: in name order.
      std::sort(names.begin(), names.end(), std::greater<>());
      for (const auto& name : names) {
        const std::string sub = rel.empty() ? name : rel + "/" + name;
        const fs::path at = top / sub;
        if (::lstat(at.c_str(), &st) != 0) {
          listed += sub + '\0' + unseen(errno) + '\0';
        } else if (S_ISDIR(st.st_mode)) {
          listed += sub + "/\0";
          folders.push_back(sub);
        } else {
          listed += sub + '\0' + leaf(at, st) + '\0';
        }
      }
    }
    return "dir:" + hex(listed);
  }
};

// git in the checkout (the runner already reads objects as they are, past
// any replace ref or grafts file); with `index`, on that index instead of
// the checkout's.
cv::git::Command plain_git(const fs::path& root, std::vector<std::string> args,
                           const std::optional<fs::path>& index = std::nullopt) {
  auto cmd = cv::git::command(root, std::move(args));
  if (index) cmd.set_env("GIT_INDEX_FILE", index->string());
  return cmd;
}

// The paths two trees hold differently (an empty name: no tree yet).
cv::git::GitResult<std::string> tree_diff(const std::string& folder, std::string before, std::string now) {
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(folder));
  CV_TRY_ASSIGN(auto empty, repo.empty_tree());
  for (std::string* side : {&before, &now})
    if (side->empty()) *side = empty.str();
  return cv::git::output(plain_git(repo.root, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", before, now}));
}

// How a file the repository's settings reach is named: under ".git/" by
// its place there, else by where it is.
std::string reached_label(const fs::path& common, const fs::path& at, std::string_view what) {
  const fs::path rel = at.lexically_relative(common);
  if (!rel.empty() && *rel.begin() != "..") return kGitPrefix + rel.generic_string();
  return fmt::format("{}config {} {}", kGitPrefix, what, at.string());
}

// The repository's settings may take more of them from other files
// (include.path, includeIf) and name another hooks folder (core.hooksPath):
// git run by the command reads and runs those as well, so each is covered
// too. The program's own settings on git's command line are not the
// repository's.
cv::git::GitResult<void> settings_reach(const fs::path& root, const fs::path& common, Reader& reader,
                                        std::map<std::string, std::string>& files) {
  CV_TRY_ASSIGN(std::string listed,
                cv::git::output(plain_git(root, {"config", "--list", "--show-origin", "--show-scope", "-z"})));
  const auto place = [&](std::string_view named) {
    fs::path at(named);
    if (named.starts_with("~/"))
      if (const char* home = ::getenv("HOME")) at = fs::path(home) / named.substr(2);
    return (at.is_absolute() ? at : root / at).lexically_normal();
  };
  const std::set<fs::path> covered{(common / "config").lexically_normal()};
  std::optional<fs::path> hooks;
  cv::git::RecordCursor items(listed);
  for (;;) {
    auto scope = items.next(), origin = items.next(), item = items.next();
    if (!scope || !origin || !item) break;
    if (*scope != "local" && *scope != "worktree") continue;
    if (origin->starts_with("file:")) {
      const fs::path file = place(origin->substr(5));
      if (!covered.contains(file)) files.emplace(reached_label(common, file, "includes"), reader.digest(file));
    }
    if (auto nl = item->find('\n'); nl != std::string_view::npos && item->substr(0, nl) == "core.hookspath")
      hooks = place(item->substr(nl + 1));
  }
  if (hooks && *hooks != (common / "hooks").lexically_normal())
    files.emplace(reached_label(common, *hooks, "names hooks in") + "/", reader.digest(*hooks));
  return {};
}

}  // namespace

cv::git::GitResult<CheckoutContent> checkout_content(const std::string& folder) {
  CheckoutContent out;
  if (folder.empty()) return out;
  const fs::path root(folder);
  // No commit yet: every file lies outside the (empty) tree.
  if (auto ids = cv::git::capture(plain_git(root, {"rev-parse", "--verify", "-q", "HEAD^{commit}"}));
      ids && ids->success() && !ids->out.empty()) {
    out.head = ids->out.substr(0, ids->out.find('\n'));
    CV_TRY_ASSIGN(std::string tree, cv::git::output(plain_git(root, {"rev-parse", "--verify", "-q", out.head + "^{tree}"})));
    out.tree = tree.substr(0, tree.find('\n'));
  }
  // The commit's tree in an index of our own: the checkout's index may say
  // a file is unchanged (its stat data, assume-unchanged, skip-worktree)
  // when it is not, so every file is compared by its bytes.
  CV_TRY_ASSIGN(const fs::path scratch, cv::git::temp_folder());
  struct Gone {
    fs::path path;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } gone{scratch};
  const fs::path index = scratch / "index";
  if (out.tree.empty()) CV_TRY(cv::git::output(plain_git(root, {"read-tree", "--empty"}, index)));
  else CV_TRY(cv::git::output(plain_git(root, {"read-tree", out.tree}, index)));
  Reader reader;
  // A submodule's files are not in the tree, only its commit: each is
  // covered as a whole folder.
  CV_TRY_ASSIGN(std::string staged, cv::git::output(plain_git(root, {"ls-files", "-z", "-s"}, index)));
  std::set<std::string> gitlinks;
  cv::git::RecordCursor entries(staged);
  while (auto entry = entries.next())
    if (auto tab = entry->find('\t'); entry->starts_with("160000 ") && tab != std::string_view::npos) {
      const std::string path(entry->substr(tab + 1));
      gitlinks.insert(path);
      out.files.emplace(path + "/", reader.digest(root / path));
    }
  // Every other path that differs from the commit: untracked files one by
  // one, and an ignored folder as a whole.
  CV_TRY_ASSIGN(std::string listed,
                cv::git::output(plain_git(root,
                                          {"status", "--porcelain=v1", "-z", "--untracked-files=all",
                                           "--ignored=matching", "--no-renames", "--ignore-submodules=all"},
                                          index)));
  cv::git::RecordCursor records(listed);
  while (auto record = records.next()) {
    if (record->size() < 4) continue;
    std::string path(record->substr(3));
    const std::string rel = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    if (gitlinks.contains(rel)) continue;
    out.files.emplace(path, reader.digest(root / rel));
  }
  // What git itself takes from the repository when the command runs git,
  // or when we read the checkout: its settings, attributes and hooks.
  CV_TRY_ASSIGN(std::string dirs,
                cv::git::output(plain_git(root, {"rev-parse", "--absolute-git-dir", "--git-common-dir"})));
  const auto cut = dirs.find('\n');
  const fs::path own = dirs.substr(0, cut);
  std::string common_text = cut == std::string::npos ? "" : dirs.substr(cut + 1);
  common_text = common_text.substr(0, common_text.find('\n'));
  const fs::path common = common_text.empty() ? own : (root / common_text).lexically_normal();
  for (const auto& [label, at] : {std::pair<std::string, fs::path>{kGitPrefix + "config", common / "config"},
                                  {kGitPrefix + "config.worktree", own / "config.worktree"},
                                  {kGitPrefix + "info/attributes", common / "info" / "attributes"},
                                  {kGitPrefix + "hooks/", common / "hooks"}})
    out.files.emplace(label, reader.digest(at));
  CV_TRY(settings_reach(root, common, reader, out.files));
  return out;
}

std::vector<std::string> changed_paths(const std::string& folder, const CheckoutContent& before,
                                       const CheckoutContent& now) {
  std::set<std::string> out;
  for (const auto& [path, digest] : before.files)
    if (auto it = now.files.find(path); it == now.files.end() || it->second != digest) out.insert(path);
  for (const auto& [path, digest] : now.files)
    if (!before.files.contains(path)) out.insert(path);
  if (before.tree != now.tree && !folder.empty()) {
    if (auto diff = tree_diff(folder, before.tree, now.tree)) {
      cv::git::RecordCursor paths(*diff);
      while (auto listed = paths.next()) {
        const std::string path(*listed);
        // Outside the commit both times with the same bytes: not changed.
        auto b = before.files.find(path), n = now.files.find(path);
        if (b != before.files.end() && n != now.files.end() && b->second == n->second) continue;
        out.insert(path);
      }
    }
  }
  return {out.begin(), out.end()};
}

bool git_file(const std::string& path) { return path.starts_with(kGitPrefix); }

std::string content_digest(const CheckoutContent& content) {
  std::string all = content.tree + '\0';
  for (const auto& [path, digest] : content.files) all += path + '\0' + digest + '\0';
  return hex(all);
}

nlohmann::json to_json(const CheckoutContent& content) {
  return {{"head", content.head}, {"tree", content.tree}, {"files", content.files}};
}

std::optional<CheckoutContent> content_from_json(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("tree") || !j["tree"].is_string() || !j.contains("files") ||
      !j["files"].is_object())
    return std::nullopt;
  CheckoutContent c;
  c.head = j.value("head", "");
  c.tree = j["tree"];
  for (const auto& [path, digest] : j["files"].items()) {
    if (!digest.is_string()) return std::nullopt;
    c.files.emplace(path, digest.get<std::string>());
  }
  return c;
}

}  // namespace cv::core::checks
