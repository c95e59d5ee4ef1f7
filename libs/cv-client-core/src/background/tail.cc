/*
 * Finds the log file a shell command writes to and reads the last lines of it. read_tail scans the
 * words of the command for a redirect or tee and turns the first acceptable target into a path;
 * last_lines reads at most kTailBytes from the end of that file; log_tail joins the two. The
 * command is only split at blanks, not parsed as shell syntax, so the result is a best guess.
 */
#include "cv/core/background/tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cv/core/utf8_text.h"
#include "cv/git/runner.h"

namespace cv::core::tail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The pieces are views into text, which must outlive them. Quotes have no effect here: a quoted
// name with a blank in it becomes two words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_blank(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Removes what clings to a word when a command is split at blanks only: "out.log"); becomes
// out.log.
std::string_view trim_target(std::string_view t) {
  auto junk = [](char c) { return c == '"' || c == '\'' || c == ')' || c == ';'; };
  while (!t.empty() && junk(t.front())) t.remove_prefix(1);
  while (!t.empty() && junk(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

// Returns the first target that looks like a log, with relative names placed under folder. In /w,
// make > build.log 2>&1 gives /w/build.log.
std::optional<std::string> read_tail(std::string_view command, const std::string& folder) {
  // Longer operators come before those they begin with. With ">" ahead of ">>", the word >>a.log
  // would leave >a.log as its target and not count as appending.
  static constexpr std::array<std::string_view, 6> kRedirects = {"&>>", "&>", "2>>", "2>", ">>", ">"};
  auto ws = words(command);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    std::optional<std::string_view> target;
    std::string_view w = ws[i];
    bool redirect = false;
    // Appending to a file is most often adding lines to it (echo x >>
    // README.md), not the command's log; only a .log file appended to is.
    bool append = false;
    for (auto op : kRedirects) {
      if (w.substr(0, op.size()) != op) continue;
      redirect = true;
      append = op.ends_with(">>");
      std::string_view rest = w.substr(op.size());
      // The target may be joined to the operator, as in >a.log, or be the next word.
      if (!rest.empty()) target = rest;
      else if (i + 1 < ws.size()) target = ws[i + 1];
      break;
    }
    if (!redirect && w == "tee" && i + 1 < ws.size()) {
      target = ws[i + 1];
      if (target->substr(0, 1) == "-") {
        // Short flags may be combined, so -ia appends too; a long flag does so only when it is
        // exactly --append. The file is then looked for one word further on.
        append = *target == "--append" || (target->substr(0, 2) != "--" && target->find('a') != std::string_view::npos);
        target = i + 2 < ws.size() ? std::optional(ws[i + 2]) : std::nullopt;
      }
    }
    if (!target) continue;
    std::string_view t = trim_target(*target);
    // Skips targets that are no file to read: for 2>&1 the target is &1, a descriptor. The search
    // goes on with the next word.
    if (t.empty() || t == "/dev/null" || t.front() == '&' || t.front() == '-') continue;
    if (append && !t.ends_with(".log")) continue;
    std::filesystem::path path(std::string{t});
    if (t.size() > 1 && t.substr(0, 2) == "~/") {
      if (const char* home = std::getenv("HOME")) path = std::filesystem::path(home) / std::string(t.substr(2));
    }
    if (path.is_relative()) path = std::filesystem::path(folder) / path;
    return path.string();
  }
  return std::nullopt;
}

// Gives up to kTailLines lines from the end of a regular file, or none when it cannot be opened or
// read. A limit of 0 leaves the lines uncut. An empty file gives one empty line, and text ending
// in a newline gives an empty last line.
std::vector<std::string> last_lines(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a named pipe without a writer would wait otherwise.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  auto size = static_cast<std::size_t>(st.st_size);
  // A file shorter than the window is read from its beginning.
  std::size_t start = size >= kTailBytes ? size - kTailBytes : 0;
  std::string bytes(kTailBytes, '\0');
  std::size_t got = 0;
  bool failed = false;
  // pread may return less than asked for, so it is repeated until the window is full or the file
  // ends, which may come early if the file shrinks meanwhile.
  while (got < kTailBytes) {
    ssize_t n = ::pread(fd, bytes.data() + got, kTailBytes - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return {};
  bytes.resize(got);
  std::string text = git::lossy(bytes);
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    std::erase(line, '\r');
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // The window most likely began in the middle of a line, perhaps inside a character, so the first
  // piece is dropped.
  if (size > kTailBytes && !lines.empty()) lines.erase(lines.begin());
  if (lines.size() > kTailLines) lines.erase(lines.begin(), lines.end() - kTailLines);
  for (auto& line : lines)
    // Lines are valid UTF-8 here (invalid bytes were replaced).
    if (limit > 0 && first_chars(line, limit).size() < line.size())
      line = std::string(first_chars(line, limit - 1)) + "\u2026";
  return lines;
}

// nullopt means that the command names no log; a path with no lines means that the log could not
// be read.
std::optional<std::pair<std::string, std::vector<std::string>>> log_tail(std::string_view command,
                                                                         const std::string& folder) {
  auto path = read_tail(command, folder);
  if (!path) return std::nullopt;
  auto lines = last_lines(*path, kLineLimitChars);
  return std::make_pair(std::move(*path), std::move(lines));
}

}  // namespace cv::core::tail
