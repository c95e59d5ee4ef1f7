// The serve tests' Cargo workspace "ws": crates/app uses crates/util's Store.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/git_work.h"

namespace cv::desktop::serve {

inline void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A repository at `root` on "main" holding the workspace, committed when
// `commit`; the canonical folder.
inline std::filesystem::path make_cargo_ws(const std::filesystem::path& root, bool commit) {
  using cv::desktop::testing_git::git;
  std::filesystem::create_directories(root);
  git(root, {"init", "-q", "-b", "main"});
  put_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
  put_file(root / "crates/app/Cargo.toml",
           "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
  put_file(root / "crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    Store::new();\n}\n");
  put_file(root / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
  put_file(root / "crates/util/src/lib.rs",
           "pub struct Store;\n\nimpl Store {\n    pub fn new() -> Store {\n        Store\n    }\n}\n");
  if (commit) {
    git(root, {"add", "-A"});
    git(root, {"-c", "user.name=T", "-c", "user.email=t@example.org", "commit", "-q", "-m", "ws"});
  }
  return std::filesystem::canonical(root);
}

}  // namespace cv::desktop::serve
