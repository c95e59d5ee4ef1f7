#include "cv/git/push_reason.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cv/git/runner.h"
#include "progress_lines.h"

namespace cv::git {
namespace {

// A hook may write megabytes; a person reads a few lines, and the queue
// sends the same words to every teammate.
constexpr size_t kMostLines = 20;
constexpr size_t kMostCharacters = 2000;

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

// The length of the invisible character at s[i] that changes what is shown
// around it, or 0: Unicode's format characters (bidi embeddings, overrides
// and isolates, zero-width spaces and joiners, the byte order mark, the tag
// characters that can spell hidden words) and the line and paragraph
// separators. Ordinary spaces are not among them.
size_t hidden_format(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  const char32_t lead = b(0);
  const size_t n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return 0;
  char32_t cp = lead & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3f);
  static constexpr std::pair<char32_t, char32_t> kHidden[] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
      {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe007f},
  };
  for (const auto& [from, to] : kHidden)
    if (cp >= from && cp <= to) return n;
  return 0;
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
        // A "[" right after it is the two-character form's, written after
        // the one-character introducer: the parameters that follow are still
        // the sequence's, not words.
        i += 2;
        if (i < said.size() && said[i] == '[') ++i;
        i = csi_end(said, i);
      } else if (c1 == 0x9d || c1 == 0x90 || c1 == 0x98 || c1 == 0x9e || c1 == 0x9f) {
        i = string_end(said, i + 2);
      } else {
        i += 2;
      }
    } else if (const size_t hidden = hidden_format(said, i)) {
      i += hidden;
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

// A line of git's standard error that says something (not empty, not
// git's progress): as git wrote it, as a person reads it (plain_words,
// trimmed), and whether git marked it as the remote's, whose words then
// follow "remote:".
struct ShownLine {
  std::string_view raw;
  std::string_view said;
  std::string_view words;
  bool remote = false;
};

// Calls `each` with every shown line of git's standard error (lines end at
// "\n" or "\r", as a terminal shows them), until it returns false.
template <typename Each>
void each_shown_line(std::string_view rest, Each&& each) {
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    const std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string plain = plain_words(raw);
    ShownLine line{raw, trim(plain), {}, false};
    line.remote = line.said.starts_with("remote:");
    line.words = line.remote ? trim(line.said.substr(7)) : line.said;
    if (line.words.empty() || progress::is_progress(line.words)) continue;
    if (!each(line)) return;
  }
}

}  // namespace

std::string push_report(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed) return e.message();
  std::vector<std::string> lines;
  bool more = false;
  each_shown_line(failed->stderr_text, [&](const ShownLine& line) {
    if (lines.size() == kMostLines) {
      more = true;
      return false;
    }
    lines.emplace_back(line.said);
    return true;
  });
  return readable(masked_passwords(fmt::format("{}", fmt::join(lines, "\n"))), more);
}

std::string push_reason(const GitError& e) {
  const auto* failed = e.as<GitError::Failed>();
  if (!failed) return e.message();
  std::vector<std::string> words, refs;
  bool more = false;
  each_shown_line(failed->stderr_text, [&](const ShownLine& line) {
    if (line.remote) {
      if (words.size() == kMostLines) {
        more = true;
        return false;
      }
      words.emplace_back(line.words);
    } else if (line.raw.starts_with("!\t")) {
      // "!\t<from>:<to>\t[rejected] (stale info)"
      const auto tab = line.raw.rfind('\t');
      if (tab <= 1) return true;
      std::string state = plain_words(trim(line.raw.substr(tab + 1)));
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
