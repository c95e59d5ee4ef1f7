// Builds in-memory repository states for the reader tests: files with
// texts (wanted build files) and plain paths.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch {

inline void PrintTo(const Place& p, std::ostream* os) {
  *os << p.path << ":" << (p.line ? std::to_string(*p.line) : "-") << " [" << p.text.value_or("-") << "]";
}

inline void PrintTo(const Module& m, std::ostream* os) {
  *os << m.id << " '" << m.name << "' dir=" << m.dir << " file=" << m.build_file << " " << kind_text(m.kind);
}

}  // namespace cv::arch

namespace cv::arch::testing {

struct File {
  std::string path;
  std::string text;
};

// Every file's text is given to the readers; `more` are paths only.
inline ReaderInput state(const std::vector<File>& files, const std::vector<std::string>& more = {}) {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> paths = more;
  for (const auto& f : files) {
    texts.emplace(f.path, f.text);
    paths.push_back(f.path);
  }
  return ReaderInput::make(std::move(texts), std::move(paths));
}

inline std::vector<std::string> module_ids(const std::vector<Module>& modules) {
  std::vector<std::string> out;
  for (const auto& m : modules) out.push_back(m.id);
  return out;
}

inline std::vector<std::string> edge_texts(const std::vector<Edge>& edges) {
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(edge_key(e));
  return out;
}

}  // namespace cv::arch::testing
