#include "cv/git/push_reason.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cv/git/runner.h"

namespace cv::git {
namespace {

// A hook may write megabytes; a person reads a few lines, and the queue
// sends the same words to every teammate.
constexpr size_t kMostLines = 20;
constexpr size_t kMostCharacters = 2000;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The progress lines git's own receiving side writes after "remote: "
// ("Counting objects: 100% (5/5), done.", "Total 3 (delta 0), reused 0
// (delta 0), pack-reused 0"), which say nothing of why a push was refused.
// A hook's own line that merely begins with such a word stays.
bool progress_line(std::string_view line) {
  static constexpr std::string_view kCounters[] = {"Enumerating objects: ", "Counting objects: ",
                                                   "Compressing objects: ", "Writing objects: ",
                                                   "Resolving deltas: ",    "Unpacking objects: ",
                                                   "Delta compression using up to "};
  for (std::string_view c : kCounters) {
    if (!line.starts_with(c)) continue;
    std::string_view rest = line.substr(c.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    return !rest.empty() && digit(rest.front());
  }
  constexpr std::string_view kTotal = "Total ";
  if (!line.starts_with(kTotal)) return false;
  std::string_view rest = line.substr(kTotal.size());
  size_t n = 0;
  while (n < rest.size() && digit(rest[n])) ++n;
  return n > 0 && rest.substr(n).starts_with(" (delta ");
}

// The end of a string escape (OSC, DCS and the like): BEL or ESC "\", or
// the C1 string terminator.
size_t string_end(std::string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    if (s[i] == '\a') return i + 1;
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    if (s.substr(i).starts_with("\xc2\x9c")) return i + 2;
  }
  return s.size();
}

// The end of a control sequence's parameters: its final byte.
size_t csi_end(std::string_view s, size_t i) {
  while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
  return std::min(i + 1, s.size());
}

// Unicode's formatting controls that reorder or break what is shown
// (bidi embeddings, overrides and isolates; line and paragraph separators).
bool hidden_format(std::string_view s, size_t i) {
  if (i + 2 >= s.size() || s[i] != '\xe2') return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  return (b1 == 0x80 && b2 >= 0xa8 && b2 <= 0xae) || (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9);
}

// A hook's words as a person reads them: its terminal's escapes (colours,
// cursor moves, titles, links) and other control characters are not
// letters, so they go whole (a tab reads as a space).
std::string plain_words(std::string_view said) {
  std::string out;
  size_t i = 0;
  while (i < said.size()) {
    const auto c = static_cast<unsigned char>(said[i]);
    if (c == 0x1b) {
      const char kind = i + 1 < said.size() ? said[i + 1] : '\0';
      if (kind == '[') {
        i = csi_end(said, i + 2);
      } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        i = string_end(said, i + 2);
      } else {
        // Other escapes: intermediates, then one final byte.
        i += 1;
        while (i < said.size() && said[i] >= 0x20 && said[i] <= 0x2f) ++i;
        if (i < said.size()) ++i;
      }
    } else if (c == 0xc2 && i + 1 < said.size() && static_cast<unsigned char>(said[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(said[i + 1]) <= 0x9f) {
      // C1 controls, the one-character forms of the escapes above among them.
      const auto c1 = static_cast<unsigned char>(said[i + 1]);
      if (c1 == 0x9b) {
        i = csi_end(said, i + 2);
      } else if (c1 == 0x9d || c1 == 0x90 || c1 == 0x98 || c1 == 0x9e || c1 == 0x9f) {
        i = string_end(said, i + 2);
      } else {
        i += 2;
      }
    } else if (hidden_format(said, i)) {
      i += 3;
    } else {
      if (c == '\t') {
        out += ' ';
      } else if (c >= 0x20 && c != 0x7f) {
        out += said[i];
      }
      ++i;
    }
  }
  return out;
}

// A password written into an address ("https://user:secret@host/…") is
// masked; the user name stays, so a person still sees which login it was.
std::string masked_passwords(std::string text) {
  size_t from = 0;
  while ((from = text.find("://", from)) != std::string::npos) {
    const size_t start = from + 3;
    const size_t end = std::min(text.find_first_of("/?# ", start), text.size());
    const size_t at = end > start ? text.rfind('@', end - 1) : std::string::npos;
    if (at != std::string::npos && at >= start) {
      const size_t colon = text.find(':', start);
      if (colon < at) {
        text.replace(colon + 1, at - colon - 1, "***");
        from = colon + 4;
        continue;
      }
    }
    from = start;
  }
  return text;
}

// At most kMostCharacters characters, cut between whole UTF-8 characters.
std::string readable(std::string text, bool more) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (chars == kMostCharacters) {
      text.resize(i);
      more = true;
      break;
    }
    ++chars;
  }
  if (more) text += "…";
  return text;
}

// The lines of git's standard error, one at a time.
template <typename Each>
void each_line(std::string_view rest, Each&& each) {
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!each(line)) return;
  }
}

}  // namespace

std::string push_report(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed) return e.message();
  std::vector<std::string> lines;
  bool more = false;
  each_line(failed->stderr_text, [&](std::string_view line) {
    const std::string plain = plain_words(line);
    std::string_view said = trim(plain);
    std::string_view words = said.starts_with("remote:") ? trim(said.substr(7)) : said;
    if (words.empty() || progress_line(words)) return true;
    if (lines.size() == kMostLines) {
      more = true;
      return false;
    }
    lines.emplace_back(said);
    return true;
  });
  return readable(masked_passwords(fmt::format("{}", fmt::join(lines, "\n"))), more);
}

std::string push_reason(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed) return e.message();
  std::vector<std::string> words, refs;
  bool more = false;
  each_line(failed->stderr_text, [&](std::string_view line) {
    if (line.starts_with("remote:")) {
      const std::string plain = plain_words(line.substr(7));
      std::string_view said = trim(plain);
      if (said.empty() || progress_line(said)) return true;
      if (words.size() == kMostLines) {
        more = true;
        return false;
      }
      words.emplace_back(said);
    } else if (line.starts_with("!\t")) {
      // "!\t<from>:<to>\t[rejected] (stale info)"
      const auto tab = line.rfind('\t');
      if (tab <= 1) return true;
      std::string state = plain_words(trim(line.substr(tab + 1)));
      std::erase_if(state, [](char c) { return c == '[' || c == ']'; });
      if (!state.empty()) refs.push_back(std::move(state));
    }
    return true;
  });
  if (!words.empty()) return readable(masked_passwords(fmt::format("{}", fmt::join(words, " "))), more);
  if (!refs.empty()) return readable(masked_passwords(fmt::format("{}", fmt::join(refs, "; "))), false);
  // The remote said nothing but progress: git's whole report would only
  // repeat it, so its first sentence stands alone.
  const std::string whole = e.message();
  const size_t head = whole.find("): ");
  return head == std::string::npos ? whole : whole.substr(0, head + 1);
}

}  // namespace cv::git
