// What the import resolvers ask of the repository: whether a path is one of
// its source files, the files ending with a relative path, the folder of a
// workspace package and the entries its manifest declares. The code model
// answers through its repository view; tests answer from a path list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch::code {

struct SourceFiles {
  std::function<bool(std::string_view path)> contains;
  // Every path equal to `tail` or ending with "/" + `tail`, in index order.
  std::function<std::vector<std::string>(std::string_view tail)> ending_with;
  // The folder of the workspace package `name` ("-" written "_") as seen
  // from `from`; "" for a package at the root.
  std::function<std::optional<std::string>(std::string_view from, std::string_view name)> package_folder;
  // The manifest's entry files of the package in `folder` for `subpath`.
  std::function<std::vector<std::string>(std::string_view folder, std::string_view subpath)> package_entries;
};

}  // namespace cv::arch::code
