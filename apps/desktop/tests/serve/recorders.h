// Scripts that stand in for the commands planted in a checkout's config (by
// an agent's shell, say): each leaves a file of its name behind in one
// folder and fails, so that a test sees which of them ran.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace cv::desktop::serve {

class Recorders {
 public:
  // Scripts in `folder`/bin, their marks in `folder`/ran.
  explicit Recorders(const std::filesystem::path& folder) : bin_(folder / "bin"), ran_(folder / "ran") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(ran_);
  }
  // The script named `name`, by its path.
  std::string script(const std::string& name) const {
    const std::filesystem::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\ntouch '" << (ran_ / name).string() << "'\nexit 1\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  // The scripts that ran since the last look.
  std::set<std::string> ran() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(ran_)) names.insert(e.path().filename().string());
    for (const auto& n : names) std::filesystem::remove(ran_ / n);
    return names;
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path ran_;
};

}  // namespace cv::desktop::serve
