// What the benchmarks over real repositories and store files share: a
// scratch folder removed afterwards, an engine on a store file in it, and
// git run for setup (a failure ends the run with git's message).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cv/core/engine.h"
#include "cv/platform/process.h"
#include "cv/store/connection.h"

namespace cv::bench {

struct Scratch {
  std::string dir;
  explicit Scratch(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline core::Engine open_engine(const std::string& path) {
  auto conn = store::Connection::open(path);
  if (!conn.ok()) std::abort();
  auto s = store::Store::open(std::move(conn).value());
  if (!s.ok()) std::abort();
  auto e = core::Engine::open(std::move(s).value(), "bench");
  if (!e.ok()) std::abort();
  return std::move(e).value();
}

inline void run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
  platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@example.org"}, {"GIT_COMMITTER_NAME", "b"},
           {"GIT_COMMITTER_EMAIL", "b@example.org"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
           // No gc in the background while the next command reads the objects.
           {"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "gc.auto"}, {"GIT_CONFIG_VALUE_0", "0"}};
  auto r = platform::run(o);
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(), r ? r->err.c_str() : "");
    std::abort();
  }
}

}  // namespace cv::bench
