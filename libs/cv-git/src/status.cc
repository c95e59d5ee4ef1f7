#include "cv/git/status.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sys/stat.h>

#include "cv/git/checkout_counts.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "decimal.h"
#include "digest.h"
#include "fetch_time.h"
#include "file_bytes.h"

namespace cv::git {

namespace {

// What follows the n-th blank of `text`; empty when there are fewer.
std::string_view after_blanks(std::string_view text, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    size_t blank = text.find(' ', pos);
    if (blank == std::string_view::npos) return {};
    pos = blank + 1;
  }
  return text.substr(pos);
}

constexpr uint64_t kMaxCountedBytes = 8 * 1024 * 1024;
constexpr size_t kNulScanBytes = 8000;

// The bytes of a regular work-tree file of at most kMaxCountedBytes, links
// followed unless `no_links`; nothing otherwise.
std::optional<std::string> counted_bytes(const std::filesystem::path& file, bool no_links) {
  std::error_code ec;
  auto st = no_links ? std::filesystem::symlink_status(file, ec) : std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return std::nullopt;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxCountedBytes) return std::nullopt;
  auto bytes = read_file_bytes(file);
  if (!bytes || bytes->size() > kMaxCountedBytes) return std::nullopt;
  return bytes;
}

// Binary as git judges it: a NUL among the first bytes.
bool looks_binary(std::string_view content) {
  return content.substr(0, kNulScanBytes).find('\0') != std::string_view::npos;
}

// Whether a repository of its own at `folder` has a commit yet, which the
// checkout's status does not show: it lists the folder alone either way.
// Read from its HEAD and whether the branch HEAD names has a ref file (a
// first commit writes one), or else how its packed-refs file stands, and
// asked of git only where refs are kept another way.
std::string commit_stamp(const std::filesystem::path& folder) {
  const auto dot_git = folder / ".git";
  std::error_code ec;
  const auto kind = std::filesystem::symlink_status(dot_git, ec).type();
  if (kind == std::filesystem::file_type::not_found || kind == std::filesystem::file_type::none) return {};
  if (kind != std::filesystem::file_type::directory || std::filesystem::exists(dot_git / "reftable", ec))
    return has_a_commit(folder) ? "1" : "0";
  std::string head = read_file_bytes(dot_git / "HEAD").value_or("");
  std::string_view ref = head;
  if (ref.starts_with("ref: refs/")) {
    ref.remove_prefix(5);
    while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.remove_suffix(1);
    if (ref.find("..") == std::string_view::npos) {
      if (std::filesystem::exists(dot_git / std::string(ref), ec)) {
        head += "+";
      } else {
        // It may be in packed-refs (after a gc there), which git writes
        // anew to drop a branch from it.
        head += "-";
        struct stat st{};
        if (::stat((dot_git / "packed-refs").c_str(), &st) == 0)
          head += std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      }
    }
  }
  return head;
}

// The repositories of their own that a status output lists: git names each
// as its folder, with the slash.
std::vector<std::string_view> own_repositories(std::string_view status) {
  std::vector<std::string_view> out;
  RecordCursor cursor(status);
  while (auto record = cursor.next()) {
    // A rename's record is followed by the path it had.
    if (record->starts_with("2 ")) (void)cursor.next();
    else if (record->starts_with("? ") && record->ends_with('/')) out.push_back(record->substr(2));
  }
  return out;
}

}  // namespace

std::vector<std::string> SubmoduleState::words() const {
  std::vector<std::string> w;
  if (commit) w.emplace_back("commit");
  if (modified) w.emplace_back("modified");
  if (untracked) w.emplace_back("untracked");
  return w;
}

std::optional<std::string_view> RecordCursor::next() {
  while (!rest_.empty()) {
    size_t nul = rest_.find('\0');
    std::string_view piece = rest_.substr(0, nul);
    rest_ = nul == std::string_view::npos ? std::string_view() : rest_.substr(nul + 1);
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

namespace ops {

void parse_status_headers(GitStatus& status, std::string_view header) {
  size_t blank = header.find(' ');
  std::string_view key = header.substr(0, blank);
  std::string_view value = blank == std::string_view::npos ? std::string_view() : header.substr(blank + 1);
  if (key == "branch.oid") {
    if (value != "(initial)") status.oid = std::string(value);
  } else if (key == "branch.head") {
    if (value != "(detached)") status.head = std::string(value);
  } else if (key == "branch.upstream") {
    status.upstream = std::string(value);
  } else if (key == "branch.ab") {
    size_t sep = value.find(' ');
    std::string_view a = value.substr(0, sep);
    std::string_view b = sep == std::string_view::npos ? std::string_view() : value.substr(sep + 1);
    b = b.substr(0, b.find(' '));
    while (!a.empty() && a.front() == '+') a.remove_prefix(1);
    while (!b.empty() && b.front() == '-') b.remove_prefix(1);
    status.ahead = read_unsigned<uint32_t>(a).value_or(0);
    status.behind = sep == std::string_view::npos ? 0 : read_unsigned<uint32_t>(b).value_or(0);
  }
}

std::optional<SubmoduleState> parse_submodule_state(std::string_view rest) {
  std::string_view field = after_blanks(rest, 1);
  field = field.substr(0, field.find(' '));
  if (field.empty() || field.front() != 'S') return std::nullopt;
  SubmoduleState s;
  field.remove_prefix(1);
  if (field.size() > 0 && field[0] == 'C') s.commit = true;
  if (field.size() > 1 && field[1] == 'M') s.modified = true;
  if (field.size() > 2 && field[2] == 'U') s.untracked = true;
  return s;
}

void parse_status_entries(std::vector<StatusEntry>& entries, std::string_view record,
                          RecordCursor& rest_records) {
  size_t blank = record.find(' ');
  std::string_view type = record.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : record.substr(blank + 1);
  if (type.size() != 1) return;
  StatusEntry e;
  e.x = rest.size() > 0 ? rest[0] : '.';
  e.y = rest.size() > 1 ? rest[1] : '.';
  switch (type[0]) {
    case '1':
      e.path = std::string(after_blanks(rest, 7));
      e.submodule = parse_submodule_state(rest);
      break;
    case '2':
      e.path = std::string(after_blanks(rest, 8));
      if (auto orig = rest_records.next()) e.orig_path = lossy(*orig);
      e.submodule = parse_submodule_state(rest);
      break;
    case 'u':
      e.path = std::string(after_blanks(rest, 9));
      e.submodule = parse_submodule_state(rest);
      e.unmerged = true;
      break;
    case '?':
      e.path = std::string(rest);
      e.x = '.';
      e.y = '?';
      break;
    default:
      return;
  }
  entries.push_back(std::move(e));
}

GitStatus parse_status(std::string_view bytes) {
  GitStatus status;
  RecordCursor cursor(bytes);
  while (auto piece = cursor.next()) {
    std::string record = lossy(*piece);
    if (record.size() >= 2 && record[0] == '#' && record[1] == ' ') {
      parse_status_headers(status, std::string_view(record).substr(2));
    } else {
      parse_status_entries(status.entries, record, cursor);
    }
  }
  return status;
}

}  // namespace ops

GitResult<GitStatus> Repo::status() const {
  CV_TRY_ASSIGN(std::string out,
                output(command(root, {"status", "--porcelain=v2", "--branch", "-z"})));
  return ops::parse_status(out);
}

GitResult<std::string> Repo::state_digest() const {
  CV_TRY_ASSIGN(std::string out, output(command(root, {"status", "--porcelain=v2", "--branch", "-z",
                                                       "--untracked-files=all"})));
  Blake3Hex h;
  h.update(out);
  if (auto head = rev_parse_verify("HEAD"); head && *head) h.update((*head)->str());
  // A commit inside a repository of its own changes what the checkout can
  // take of it (a link to that commit, once there is one).
  for (const auto folder : own_repositories(out)) {
    h.update(std::string(1, '\0') + std::string(folder));
    h.update(commit_stamp(root / std::filesystem::path(std::string(folder))));
  }
  // A git operation left under way in a terminal may change neither the
  // files nor HEAD (a patch git am could not apply, a cherry-pick that came
  // out empty, a bisect just started): its marks, and the step it stands
  // on, are part of the checkout's state too. A bisect is under way while
  // BISECT_START is there, which git writes before BISECT_LOG and removes
  // after it.
  static constexpr std::string_view kMarks[] = {"rebase-merge/msgnum", "rebase-merge", "rebase-apply/next",
                                                "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                                                "REVERT_HEAD", "BISECT_LOG", "BISECT_START"};
  std::vector<std::string> args{"rev-parse"};
  for (const auto mark : kMarks) {
    args.emplace_back("--git-path");
    args.emplace_back(mark);
  }
  // Like the HEAD lookup, a failing look for them leaves the digest to the status.
  auto paths = run(root, std::move(args));
  const std::vector<std::string> found = paths ? collect_lines(*paths) : std::vector<std::string>{};
  for (size_t i = 0; i < found.size() && i < std::size(kMarks); ++i) {
    const std::filesystem::path at = root / std::filesystem::path(found[i]);
    std::error_code ec;
    if (!std::filesystem::exists(at, ec)) continue;
    h.update(std::string(1, '\0') + std::string(kMarks[i]));
    if (std::filesystem::is_regular_file(at, ec)) {
      if (auto bytes = read_file_bytes(at)) h.update(*bytes);
    }
  }
  return h.hex(16);
}

GitResult<std::vector<std::string>> Repo::untracked_files(std::string_view folder,
                                                          size_t limit) const {
  CV_TRY_ASSIGN(std::string out,
                output(command(root, {"ls-files", "--others", "--exclude-standard", "-z", "--",
                                      ":(literal)" + std::string(folder)})));
  std::vector<std::string> paths = collect_untracked(out);
  std::sort(paths.begin(), paths.end());
  if (paths.size() > limit) paths.resize(limit);
  return paths;
}

GitResult<std::vector<std::string>> Repo::with_rename_sources(
    const std::vector<std::string>& paths) const {
  std::vector<std::string> result = paths;
  CV_TRY_ASSIGN(GitStatus st, status());
  for (const auto& e : st.entries) {
    if (!e.orig_path) continue;
    if (std::find(paths.begin(), paths.end(), e.path) == paths.end()) continue;
    if (std::find(result.begin(), result.end(), *e.orig_path) == result.end())
      result.push_back(*e.orig_path);
  }
  return result;
}

GitResult<std::optional<uint64_t>> Repo::remote_read_ms() const {
  CV_TRY_ASSIGN(std::optional<uint64_t> fetched, last_fetch_ms());
  if (fetched) return fetched;
  CV_TRY_ASSIGN(std::string dir, run(root, {"rev-parse", "--git-common-dir"}));
  std::ifstream log(root / std::filesystem::path(dir) / "logs" / "HEAD");
  std::string first;
  if (!std::getline(log, first)) return std::optional<uint64_t>();
  // "<old> <new> <name> <<email>> <seconds> <zone>\t<message>"
  const auto tab = first.find('\t');
  if (tab == std::string::npos || !std::string_view(first).substr(tab + 1).starts_with("clone: from ")) return std::optional<uint64_t>();
  const std::string_view who(first.data(), tab);
  const auto zone = who.rfind(' ');
  const auto secs = zone == std::string_view::npos ? zone : who.rfind(' ', zone - 1);
  if (secs == std::string_view::npos) return std::optional<uint64_t>();
  uint64_t at = 0;
  const auto digits = who.substr(secs + 1, zone - secs - 1);
  if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), at).ptr != digits.data() + digits.size())
    return std::optional<uint64_t>();
  return std::optional<uint64_t>(at * 1000);
}

GitResult<std::optional<uint64_t>> Repo::last_fetch_ms() const {
  CV_TRY_ASSIGN(std::vector<std::filesystem::path> files, fetch_head_files(*this));
  std::optional<uint64_t> newest;
  for (const auto& file : files)
    if (auto ms = fetch_time_of(file); ms && (!newest || *ms > *newest)) newest = ms;
  return newest;
}

GitResult<std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>>
Repo::numstat_vs_head(std::unordered_set<std::string>* binary) const {
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> counts;
  CV_TRY_ASSIGN(std::optional<Oid> head, rev_parse_verify("HEAD"));
  if (!head) return counts;
  CV_TRY_ASSIGN(std::string out, output(command(root, {"diff", "--numstat", "-z", "-M", "--no-ext-diff",
                                                       "--no-textconv", "--ignore-submodules=all", "HEAD", "--"})));
  RecordCursor cursor(out);
  while (auto piece = cursor.next()) {
    std::string record = lossy(*piece);
    size_t t1 = record.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : record.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    std::string path = record.substr(t2 + 1);
    if (path.empty()) {
      auto old_path = cursor.next();
      auto new_path = old_path ? cursor.next() : std::nullopt;
      if (!new_path) continue;
      path = lossy(*new_path);
    }
    std::string_view added_text = std::string_view(record).substr(0, t1);
    std::string_view deleted_text = std::string_view(record).substr(t1 + 1, t2 - t1 - 1);
    // git writes "-" for both counts of a binary file.
    if (added_text == "-" && deleted_text == "-") {
      if (binary) binary->insert(std::move(path));
      continue;
    }
    auto added = read_unsigned<uint32_t>(added_text);
    auto deleted = read_unsigned<uint32_t>(deleted_text);
    if (!added || !deleted) continue;
    numstat_map(counts, std::move(path), *added, *deleted);
  }
  return counts;
}

std::optional<uint32_t> Repo::conflict_markers(std::string_view path) const {
  auto bytes = counted_bytes(root / std::filesystem::path(std::string(path)), false);
  if (!bytes || looks_binary(*bytes)) return std::nullopt;
  const std::string& content = *bytes;
  uint32_t count = 0;
  std::string_view text = content;
  size_t start = 0;
  while (start < text.size()) {
    if (text.compare(start, 8, "<<<<<<< ") == 0) ++count;
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return count;
}

std::optional<NewFileLines> Repo::new_file_lines(std::string_view path) const {
  auto bytes = counted_bytes(root / std::filesystem::path(std::string(path)), true);
  if (!bytes) return std::nullopt;
  if (looks_binary(*bytes)) return NewFileLines{0, true};
  // A last line without its line break counts too.
  auto breaks = std::count(bytes->begin(), bytes->end(), '\n');
  bool open_end = !bytes->empty() && bytes->back() != '\n';
  return NewFileLines{static_cast<uint32_t>(breaks + (open_end ? 1 : 0)), false};
}

std::vector<ConflictFile> Repo::collect_conflicts(const GitStatus& status) const {
  std::vector<ConflictFile> files;
  for (const auto& e : status.entries) {
    if (!e.unmerged) continue;
    ConflictFile f;
    f.path = e.path;
    f.state = {e.x, e.y};
    auto count = conflict_markers(e.path);
    f.conflicts = count.value_or(0);
    f.resolved = (f.state == "UU" || f.state == "AA") && count && *count == 0;
    files.push_back(std::move(f));
  }
  return files;
}

GitResult<std::vector<ConflictFile>> Repo::conflicted_paths() const {
  CV_TRY_ASSIGN(GitStatus st, status());
  return collect_conflicts(st);
}

}  // namespace cv::git
