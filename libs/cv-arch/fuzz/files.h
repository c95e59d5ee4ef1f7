// The fuzz input of a build file reader: a repository's files in one text,
// each after a line "==> path <==" (the first, if it has none, is at
// `first`), as `head` prints several files.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch::fuzz {

inline ReaderInput files(std::string_view text, const std::string& first) {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths;
  std::string path = first;
  std::string body;
  auto keep = [&] {
    if (path.empty()) return;
    paths.push_back(path);
    texts[path] = body;
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with("==> ") && line.ends_with(" <==") && line.size() >= 8) {
      keep();
      path = std::string(line.substr(4, line.size() - 8));
      body.clear();
    } else {
      body.append(line);
      if (end != std::string_view::npos) body.push_back('\n');
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  keep();
  return ReaderInput::make(std::move(texts), std::move(paths));
}

}  // namespace cv::arch::fuzz
