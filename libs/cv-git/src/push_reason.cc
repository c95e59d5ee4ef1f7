#include "cv/git/push_reason.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cv/git/runner.h"

namespace cv::git {
namespace {

// Git's progress lines, which say nothing of why a push was refused.
bool progress_line(std::string_view line) {
  static constexpr std::string_view kProgress[] = {"Counting objects", "Compressing objects", "Writing objects",
                                                   "Enumerating objects", "Resolving deltas", "Delta compression",
                                                   "Unpacking objects", "Total ", "Done", "done."};
  return std::any_of(std::begin(kProgress), std::end(kProgress),
                     [&](std::string_view p) { return line.starts_with(p); });
}

// A hook's words as a person reads them: its terminal's colour and cursor
// escapes and other control characters are not letters, so they go (a tab
// reads as a space).
std::string plain_words(std::string_view said) {
  std::string out;
  for (size_t i = 0; i < said.size(); ++i) {
    const auto c = static_cast<unsigned char>(said[i]);
    if (c == 0x1b) {
      if (i + 1 < said.size() && said[i + 1] == '[') {
        i += 2;
        while (i < said.size() && !(said[i] >= 0x40 && said[i] <= 0x7e)) ++i;
      } else {
        ++i;
      }
    } else if (c == '\t') {
      out += ' ';
    } else if (c >= 0x20 && c != 0x7f) {
      out += said[i];
    }
  }
  return out;
}

}  // namespace

std::string push_reason(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed) return e.message();
  std::vector<std::string> words, refs;
  std::string_view rest = failed->stderr_text;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("remote:")) {
      const std::string plain = plain_words(line.substr(7));
      std::string_view said = trim(plain);
      if (!said.empty() && !progress_line(said)) words.emplace_back(said);
    } else if (line.starts_with("!\t")) {
      // "!\t<from>:<to>\t[rejected] (stale info)"
      const auto tab = line.rfind('\t');
      if (tab <= 1) continue;
      std::string state(trim(line.substr(tab + 1)));
      std::erase_if(state, [](char c) { return c == '[' || c == ']'; });
      if (!state.empty()) refs.push_back(std::move(state));
    }
  }
  if (!words.empty()) return fmt::format("{}", fmt::join(words, " "));
  if (!refs.empty()) return fmt::format("{}", fmt::join(refs, "; "));
  return e.message();
}

}  // namespace cv::git
