// Fuzz target for unpacking what a server brings: a language pack's tar.gz
// (from memory) and an agent's download as zip, tar.gz or tar.bz2 (from a
// file); the first byte picks which. Files are written under a 8 MiB size
// limit per file, in a folder of their own inside a parent folder. Nothing
// crashes, a refusal says why, nothing appears beside the folder and no
// link inside it leads out of it.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cv/agent/catalog/download.h"
#include "cv/core/packs/packs.h"

namespace {

namespace fs = std::filesystem;

fs::path parent;

void remove_parent() {
  std::error_code ec;
  fs::remove_all(parent, ec);
}

bool inside(const fs::path& folder, const fs::path& path) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

void check(const fs::path& staging) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec))
    if (entry.path().filename() != staging.filename()) __builtin_trap();
  const fs::path root = fs::canonical(staging, ec);
  for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::weakly_canonical(it->path(), ec);
    if (!ec && !inside(root, target)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "cv-fuzz-archive-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  parent = pattern;
  std::atexit(remove_parent);
  // A write past the limit fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{8 << 20, 8 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Again on the first input: libFuzzer sets its own handler after
  // LLVMFuzzerInitialize, which would end the run at the limit.
  static const bool ignoring = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignoring;
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path staging = parent / "staging";
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);

  cv::Result<void, std::string> done = cv::Ok{};
  const int kind = data[0] % 4;
  if (kind == 0) {
    done = cv::core::packs::unpack(bytes, staging);
  } else {
    const fs::path file = parent / "download";
    std::ofstream(file, std::ios::binary) << bytes;
    using cv::agent::catalog::ArchiveKind;
    const ArchiveKind kinds[] = {ArchiveKind::Zip, ArchiveKind::TarGz, ArchiveKind::TarBz2};
    done = cv::agent::catalog::unpack_archive(file, kinds[kind - 1], staging);
    fs::remove(file, ec);
  }
  if (!done && done.error().empty()) __builtin_trap();
  check(staging);
  fs::remove_all(staging, ec);
  return 0;
}
