// Shared builders for the git library's tests: a private git configuration,
// temporary folders, small repositories of each family (linear history, a
// merge conflict, a stopped rebase, a rename, a non-ASCII name, a
// submodule), a remote that asks for a password, and the checks run after a
// test that touches a repository (fsck is clean, the user's index is
// byte-identical). Setup runs git directly through the platform layer, never
// through the code under test.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cv/platform/process.h"

namespace cv::git::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, std::string_view content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A folder of its own, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "cv-git-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data()) ? fs::path(templ) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Makes every git of this process (setup and code under test alike) ignore
// the user's and the system's configuration and commit as a fixed author.
inline void isolate_git() {
  static TempDir* home = [] {
    auto* d = new TempDir();
    write_file(d->path() / "gitconfig",
               "[user]\n\tname = Test Author\n\temail = author@example.org\n"
               "[init]\n\tdefaultBranch = main\n"
               "[protocol \"file\"]\n\tallow = always\n"
               "[commit]\n\tgpgsign = false\n"
               "[advice]\n\tdetachedHead = false\n");
    ::setenv("GIT_CONFIG_GLOBAL", (d->path() / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("HOME", d->path().c_str(), 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_INDEX_FILE");
    ::unsetenv("GIT_WORK_TREE");
    return d;
  }();
  // The folder goes when the test program ends, taken by the process that
  // made it only: a forked child that exits leaves it to its parent.
  static const struct Removal {
    const TempDir* dir;
    pid_t owner;
    ~Removal() {
      std::error_code ec;
      if (::getpid() == owner) fs::remove_all(dir->path(), ec);
    }
  } removal{home, ::getpid()};
  (void)removal;
}

struct GitRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs "git <args>" in `dir` with `input` on stdin.
inline GitRun git_raw(const fs::path& dir, std::vector<std::string> args,
                      std::string_view input = {}) {
  cv::platform::SpawnOptions o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.string();
  o.env = {{"GIT_EDITOR", "true"}, {"LC_ALL", "C"}};
  o.in = input.empty() ? cv::platform::Stdio::Null : cv::platform::Stdio::Pipe;
  auto r = cv::platform::run(o, input);
  GitRun g;
  if (!r) {
    g.err = r.error();
    return g;
  }
  g.code = r->status.code.value_or(-1);
  g.out = std::move(r->out);
  g.err = std::move(r->err);
  return g;
}

// Runs git for setup; a failure fails the test and shows git's message.
inline std::string git(const fs::path& dir, std::vector<std::string> args,
                       std::string_view input = {}) {
  std::string shown;
  for (const auto& a : args) shown += a + " ";
  GitRun g = git_raw(dir, std::move(args), input);
  EXPECT_EQ(g.code, 0) << "git " << shown << "in " << dir << ":\n" << g.err << g.out;
  std::string out = g.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline void commit_file(const fs::path& repo, const std::string& name, std::string_view content,
                        const std::string& message) {
  write_file(repo / name, content);
  git(repo, {"add", "--", name});
  git(repo, {"commit", "-q", "-m", message});
}

// An empty repository on branch main.
inline fs::path init_repo(const fs::path& dir) {
  isolate_git();
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main", "."});
  return dir;
}

// `commits` commits on main; commit i writes "line i" to f.txt and adds
// file<i>.txt, with the message "commit <i>".
inline fs::path linear_repo(const fs::path& dir, int commits) {
  init_repo(dir);
  std::string f;
  for (int i = 1; i <= commits; ++i) {
    f += "line " + std::to_string(i) + "\n";
    write_file(dir / "f.txt", f);
    write_file(dir / ("file" + std::to_string(i) + ".txt"), std::to_string(i) + "\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "commit " + std::to_string(i)});
  }
  return dir;
}

// main and branch "other" both change conflict.txt from one base; main is
// checked out and nothing is merged yet. `git merge other` conflicts.
inline fs::path merge_conflict_repo(const fs::path& dir) {
  init_repo(dir);
  commit_file(dir, "conflict.txt", "base\n", "base");
  git(dir, {"branch", "other"});
  commit_file(dir, "conflict.txt", "mine\n", "main side");
  git(dir, {"switch", "-q", "other"});
  commit_file(dir, "conflict.txt", "theirs\n", "other side");
  git(dir, {"switch", "-q", "main"});
  return dir;
}

// merge_conflict_repo with "git merge other" run: a merge in progress with
// conflict.txt unmerged ("UU", one conflict block).
inline fs::path stopped_merge_repo(const fs::path& dir) {
  merge_conflict_repo(dir);
  EXPECT_NE(git_raw(dir, {"merge", "--no-edit", "other"}).code, 0);
  return dir;
}

// Branch "feature" of five commits c1..c5 (c3 changes shared.txt) rebased
// onto main, whose own change to shared.txt makes c3 conflict: the rebase
// stops at its third of five steps.
inline fs::path stopped_rebase_repo(const fs::path& dir) {
  init_repo(dir);
  commit_file(dir, "shared.txt", "base\n", "base");
  git(dir, {"switch", "-q", "-c", "feature"});
  for (int i = 1; i <= 5; ++i) {
    if (i == 3) {
      commit_file(dir, "shared.txt", "feature\n", "c3");
    } else {
      commit_file(dir, "c" + std::to_string(i) + ".txt", "x\n", "c" + std::to_string(i));
    }
  }
  git(dir, {"switch", "-q", "main"});
  commit_file(dir, "shared.txt", "main\n", "main change");
  git(dir, {"switch", "-q", "feature"});
  EXPECT_NE(git_raw(dir, {"rebase", "main"}).code, 0);
  return dir;
}

// a.txt committed, then renamed to b.txt in the index (status "R").
inline fs::path rename_repo(const fs::path& dir) {
  init_repo(dir);
  commit_file(dir, "a.txt", "some text that stays the same\nover several lines\n", "add a");
  git(dir, {"mv", "a.txt", "b.txt"});
  return dir;
}

inline const std::string kNonAsciiName = "caf\xC3\xA9 \xC3\xBC.txt";  // "café ü.txt"

// kNonAsciiName committed, then changed in the work tree.
inline fs::path non_ascii_repo(const fs::path& dir) {
  init_repo(dir);
  commit_file(dir, kNonAsciiName, "one\n", "add non-ascii");
  write_file(dir / kNonAsciiName, "one\ntwo\n");
  return dir;
}

// A superproject with the repository "sub" (one commit) as submodule "sub".
inline fs::path submodule_repo(const fs::path& dir) {
  fs::path sub = dir / "sub-origin";
  linear_repo(sub, 1);
  fs::path super = dir / "super";
  init_repo(super);
  commit_file(super, "top.txt", "top\n", "top");
  git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "sub"});
  git(super, {"commit", "-q", "-m", "add sub"});
  return super;
}

// "git fsck --strict" finds nothing wrong.
inline void expect_fsck_clean(const fs::path& repo) {
  GitRun g = git_raw(repo, {"fsck", "--strict", "--no-progress"});
  EXPECT_EQ(g.code, 0) << g.out << g.err;
}

// The bytes of the repository's index, to compare before and after an
// operation that must not write it.
inline std::string index_bytes(const fs::path& repo) {
  fs::path p = repo / ".git" / "index";
  return fs::exists(p) ? read_file(p) : std::string();
}

// Checks at the end of scope that the index is byte-identical and fsck clean.
class UntouchedIndex {
 public:
  explicit UntouchedIndex(fs::path repo) : repo_(std::move(repo)), before_(index_bytes(repo_)) {}
  ~UntouchedIndex() {
    EXPECT_EQ(index_bytes(repo_), before_) << "the index of " << repo_ << " was rewritten";
    expect_fsck_clean(repo_);
  }

 private:
  fs::path repo_;
  std::string before_;
};

// A loopback HTTP server that answers every request with 401 and a Basic
// challenge, as a remote that wants a user name and password does.
class ChallengingServer {
 public:
  ChallengingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        char buf[4096];
        (void)::read(c, buf, sizeof buf);
        const char reply[] =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(c, reply, sizeof reply - 1);
        ::close(c);
      }
    });
  }
  ~ChallengingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Base fixture: an isolated git and a temporary folder per test.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override { isolate_git(); }
  TempDir tmp;
};

}  // namespace cv::git::testing
