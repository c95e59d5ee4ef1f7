/*
 * Reads commit history and changed line ranges out of git's text output. Log records end in \x1e
 * and their fields are split by \x1f; one record parser serves both the parse of a complete text
 * and the streaming walk. The walk hands entries to a visitor as they arrive, so it can end early
 * without git finishing, while a second thread drains stderr. Changed lines come from the hunk
 * headers of a diff without context, grouped by path in the newer revision.
 */
#include "cv/git/log.h"

#include <cerrno>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "decimal.h"
#include "digest.h"
#include "cv/git/runner.h"
#include "cv/platform/process.h"
#include "cv/platform/thread.h"

#include <unistd.h>

namespace cv::git {

namespace {

// Trailing whitespace is cut before hashing, so bodies that differ only in final newlines hash
// alike.
std::string body_hash_of(std::string_view body) {
  Blake3Hex h;
  h.update(trim_end(body));
  return h.hex(32);
}

}  // namespace

// The commit id and commit time are left out, so a commit copied by a rebase or cherry-pick keeps
// its key as long as its author email, author time and body stay the same.
std::string LogEntry::identity_key() const {
  return fmt::format("{}\x1f{}\x1f{}", author_email, author_time, body_hash);
}

namespace ops {

std::optional<LogEntry> parse_log_entry(std::string_view record) {
  std::string_view text = trim(record);
  if (text.empty()) return std::nullopt;
  std::string_view fields[9];
  size_t count = 0, start = 0;
  // At most eight separators are consumed; whatever follows the eighth is the body, so a \x1f
  // inside the body stays part of it.
  while (count < 8) {
    size_t sep = text.find('\x1f', start);
    if (sep == std::string_view::npos) break;
    fields[count++] = text.substr(start, sep - start);
    start = sep + 1;
  }
  fields[count++] = text.substr(start);
  // Eight fields are accepted as a record without a body, which leaves the body empty. Anything
  // shorter is no entry.
  if (count < 8) return std::nullopt;
  auto secs = read_unsigned<uint64_t>(fields[4]);
  auto author_time = read_signed<int64_t>(fields[6]);
  auto commit_time = read_signed<int64_t>(fields[7]);
  // The division keeps the later conversion to milliseconds from overflowing 64 bits. A record
  // with one unreadable number is dropped whole.
  if (!secs || !author_time || !commit_time || *secs > UINT64_MAX / 1000) return std::nullopt;
  LogEntry e;
  e.sha = std::string(fields[0]);
  e.short_sha = std::string(fields[1]);
  e.subject = std::string(fields[2]);
  e.author_name = std::string(fields[3]);
  e.time_ms = *secs * 1000;
  e.author_email = std::string(fields[5]);
  e.author_time = *author_time;
  e.commit_time = *commit_time;
  if (count == 9) e.body = std::string(fields[8]);
  e.body_hash = body_hash_of(e.body);
  return e;
}

// Puts a backslash before each character special to an extended regular expression, so "a.b"
// becomes "a\.b" and matches only a literal dot. The set is plain ASCII, so multi-byte UTF-8
// characters pass through untouched.
std::string regex_escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.^$*+?()[]{}|";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace ops

// Text ending in \x1e leaves one empty last piece, which parses to nothing, as does empty input.
// Malformed records are skipped without an error.
std::vector<LogEntry> Repo::parse_log(std::string_view text) {
  std::vector<LogEntry> entries;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\x1e', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (auto e = ops::parse_log_entry(piece)) entries.push_back(std::move(*e));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return entries;
}

// Visits entries in the order git prints them until the visitor returns false, which counts as
// success. Entries already visited are not taken back if an error is returned later.
GitResult<void> Repo::log_each(std::string_view revision, const LogFilter& filter,
                               const std::function<bool(LogEntry&&)>& visit) const {
  std::vector<std::string> args{"log", "--no-color", std::string(kLogFormat)};
  if (filter.author) {
    std::string_view author = trim(*filter.author);
    // git's --author takes a basic regular expression unless told otherwise;
    // the escaping is for extended ones, so "ann+qa" must be read as one.
    if (!author.empty()) {
      args.push_back("--author=" + ops::regex_escape(author));
      args.emplace_back("--regexp-ignore-case");
      args.emplace_back("--extended-regexp");
    }
  }
  if (filter.skip != 0) args.push_back(fmt::format("--skip={}", filter.skip));
  if (filter.max_count) args.push_back(fmt::format("--max-count={}", *filter.max_count));
  args.emplace_back(kEndOfOptions);
  args.emplace_back(revision);
  // The closing "--" is given even without a path, so git never has to guess whether the revision
  // names a file.
  args.emplace_back("--");
  if (filter.path) {
    std::string_view path = trim(*filter.path);
    if (!path.empty()) args.emplace_back(path);
  }
  Command cmd = command(root, std::move(args));
  auto started = cv::platform::spawn(cmd.spawn_options(cv::platform::Stdio::Null));
  if (!started) return cv::err(start_failure(started.error()));
  cv::platform::Child child = std::move(started).value();
  // stderr is drained on its own thread so that a git writing much to it
  // never blocks the walk.
  int err_fd = child.take_stderr();
  // Both variables are written by the reader thread through references, so they may be read, and
  // this function may return, only after the join.
  std::string err_text;
  int err_errno = 0;
  std::thread err_reader = cv::platform::start_thread("git-log-err", [err_fd, &err_text, &err_errno] {
    auto read = cv::platform::read_all(err_fd);
    if (read) err_text = std::move(read).value();
    else err_errno = read.error();
    cv::platform::close_fd(err_fd);
  });

  int out_fd = child.stdout_fd();
  std::string pending;
  char buf[8192];
  bool stopped = false;
  int read_errno = 0;
  auto deliver = [&](std::string_view record) {
    // Conversion is done on a complete record rather than on each read, so a multi-byte character
    // cut by the buffer's edge is joined again before lossy sees it.
    std::string text = lossy(record);
    while (!text.empty() && text.back() == '\x1e') text.pop_back();
    if (auto e = ops::parse_log_entry(text)) {
      if (!visit(std::move(*e))) stopped = true;
    }
  };
  while (!stopped) {
    ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_errno = errno;
      break;
    }
    if (n == 0) {
      if (!pending.empty()) deliver(pending);
      break;
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    // A record may span several reads. If "abc" arrives and then "def\x1eghi", pending holds
    // "abc", becomes "abcdef\x1e" and is delivered, and "ghi" then waits in pending. A record
    // lying whole within one chunk skips that copy.
    size_t pos = 0;
    while (!stopped) {
      size_t sep = chunk.find('\x1e', pos);
      if (sep == std::string_view::npos) {
        pending.append(chunk.substr(pos));
        break;
      }
      if (pending.empty()) {
        deliver(chunk.substr(pos, sep + 1 - pos));
      } else {
        pending.append(chunk.substr(pos, sep + 1 - pos));
        deliver(pending);
        pending.clear();
      }
      pos = sep + 1;
    }
  }
  if (read_errno != 0) {
    // The kill comes before the join: the reader thread runs until stderr closes, which a git
    // still running could put off.
    child.kill();
    err_reader.join();
    return cv::err(GitError::spawn(read_errno));
  }
  if (stopped) child.kill();
  cv::platform::close_fd(child.take_stdout());
  err_reader.join();
  cv::platform::ExitStatus status = child.wait();
  // A walk the visitor stopped ends with a killed git, so its exit status says nothing and is not
  // checked.
  if (stopped || status.success()) return cv::Ok{};
  if (err_errno != 0) return cv::err(GitError::spawn(err_errno));
  return cv::err(GitError(GitError::Failed{cmd.command_text(), lossy_trim(err_text), status.code}));
}

// Gives, for each path, line ranges of the newer revision, 1-based with both ends included. No
// paths means an empty result without running git, since a diff with no pathspec would cover the
// whole tree.
GitResult<ChangedLines> Repo::changed_lines(std::string_view older, std::string_view newer,
                                            const std::vector<std::string>& paths) const {
  ChangedLines lines;
  if (paths.empty()) return lines;
  std::vector<std::string> args{"diff", "--unified=0", "--no-color", "--no-ext-diff", "--no-textconv",
                                "--no-renames", std::string(kEndOfOptions), std::string(older),
                                std::string(newer), "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  CV_TRY_ASSIGN(std::string out, output(command(root, std::move(args))));
  std::string text = lossy(out);
  std::optional<std::string> current;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start,
                          (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end == std::string::npos ? text.size() : end + 1;
    // The longer prefix has to be tested first, as "+++ " matches it too. A deleted file has "+++
    // /dev/null", which clears the current path so that its hunks are not credited to the file
    // before it.
    if (line.substr(0, 6) == "+++ b/") {
      current = std::string(line.substr(6));
    } else if (line.substr(0, 4) == "+++ ") {
      current.reset();
    } else if (line.substr(0, 3) == "@@ " && current) {
      std::string_view rest = line.substr(3);
      while (!rest.empty()) {
        size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        // In "@@ -10,2 +12,3 @@" the word "-10,2" is passed over and "+12,3" is read; the loop
        // stops there, so text after the second "@@" is not examined. A missing count means 1.
        if (word.empty() || word.front() != '+') continue;
        word.remove_prefix(1);
        size_t comma = word.find(',');
        auto s = read_unsigned<uint32_t>(word.substr(0, comma));
        auto c = comma == std::string_view::npos ? std::optional<uint32_t>(1)
                                                 : read_unsigned<uint32_t>(word.substr(comma + 1));
        if (!s || !c) break;
        // "+12,3" gives (12, 14). A pure deletion has count 0 and is marked by the single line
        // before it: "+7,0" gives (7, 7), and "+0,0", at the top of the file, is raised to (1, 1).
        std::pair<uint32_t, uint32_t> range =
            *c >= 1 ? std::pair{*s, static_cast<uint32_t>(*s + *c - 1)}
                    : std::pair{std::max<uint32_t>(*s, 1), std::max<uint32_t>(*s, 1)};
        lines[*current].push_back(range);
        break;
      }
    }
  }
  return lines;
}

}  // namespace cv::git
