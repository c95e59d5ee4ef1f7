// Git fixtures of the serve tests: a repository made of given files, and the
// Cargo workspace "ws" whose crates/app uses crates/util's Store.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/git_work.h"

namespace cv::desktop::serve {

inline void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A repository at `root` on "main" holding the files, committed when
// `commit`; the canonical folder.
inline std::filesystem::path make_repo_of(const std::filesystem::path& root,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          bool commit = true) {
  using cv::desktop::testing_git::git;
  std::filesystem::create_directories(root);
  git(root, {"init", "-q", "-b", "main"});
  for (const auto& [path, text] : files) put_file(root / path, text);
  if (commit) {
    git(root, {"add", "-A"});
    git(root, {"-c", "user.name=T", "-c", "user.email=t@example.org", "commit", "-q", "-m", "files"});
  }
  return std::filesystem::canonical(root);
}

inline std::filesystem::path make_cargo_ws(const std::filesystem::path& root, bool commit) {
  return make_repo_of(
      root,
      {{"Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n"},
       {"crates/app/Cargo.toml",
        "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n"},
       {"crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    Store::new();\n}\n"},
       {"crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n"},
       {"crates/util/src/lib.rs", "pub struct Store;\n\nimpl Store {\n    pub fn new() -> Store {\n        Store\n    }\n}\n"}},
      commit);
}

}  // namespace cv::desktop::serve
