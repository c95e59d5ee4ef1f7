/*
 * Answers questions about commits by running git and parsing what it prints: logs, reflogs, patch
 * ids, changed files and blame. Methods that return a GitResult pass a failed command up to the
 * caller, while the yes-or-no ones answer false. made_here and pushed_here both rest on
 * reflog_entries, changed_files_of joins two listings from diff_tree_raw, and missing_commits
 * filters the entries of log by a set of ids from rev-list.
 */
#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "decimal.h"
#include "ops_support.h"

namespace cv::git {

namespace {

// Bounds how far back reflog_entries looks. The count applies before its filter by id, so a match
// behind the newest 500 entries goes unseen.
constexpr uint32_t kReflogDepth = 500;

std::string limit_arg(uint32_t limit) { return fmt::format("-n{}", limit); }

// An empty text passes, so a caller must check the length as well.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The first white-space separated token of a text.
std::string_view first_token(std::string_view s) {
  // Empty or all-blank text gives an empty view; otherwise the view points into `s`, which must
  // outlive it.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  size_t j = i;
  while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
  return s.substr(i, j - i);
}

}  // namespace

GitResult<std::vector<LogEntry>> Repo::log(std::string_view range, uint32_t limit) const {
  CV_TRY(refuse_option_like("a range", range));
  // The closing "--" makes git take the range as a revision, even where a file bears the same
  // name.
  CV_TRY_ASSIGN(auto out, output(command(root, {"log", "--no-color", kLogFormat, limit_arg(limit),
                                                kEndOfOptions, range, "--"})));
  return parse_log(lossy(out));
}

GitResult<std::string> Repo::log_files(std::string_view range, uint32_t limit) const {
  CV_TRY(refuse_option_like("a range", range));
  // Unquoted paths: the reader splits the lines itself and wants the names as
  // they are, non-ASCII ones included.
  CV_TRY_ASSIGN(auto out, output(command(root, {"-c", "core.quotePath=false", "log",
                                                "--no-merges", "--no-renames", "--name-only",
                                                "--format=%x1e", limit_arg(limit), kEndOfOptions,
                                                range, "--"})));
  return std::string(trim_end(lossy(out)));
}

GitResult<std::string> Repo::last_message(std::string_view revision) const {
  CV_TRY(refuse_option_like("a revision", revision));
  return run(root, {"log", "-1", "--format=%B", kEndOfOptions, revision, "--"});
}

GitResult<std::vector<std::string>> Repo::short_log(std::optional<std::string_view> base,
                                                    std::string_view tip, uint32_t limit) const {
  // Base "main" and tip "fix" give "main..fix", the commits of fix that main lacks; without a base
  // the tip's whole history is listed, up to the limit. The check runs on the joined text, because
  // that is the argument git receives.
  std::string range = base ? fmt::format("{}..{}", *base, tip) : std::string(tip);
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto out, run(root, {"log", "--no-color", "--format=%h %s", limit_arg(limit),
                                     kEndOfOptions, range, "--"}));
  return collect_lines(out);
}

// Tells whether branch `a` got its name by a rename from `b`, as far as the reflog of `a` still
// records it.
bool Repo::reflog_subjects(std::string_view a, std::string_view b) const {
  auto out = run(root, {"reflog", "show", "--format=%gs", kEndOfOptions,
                        fmt::format("refs/heads/{}", a)});
  if (!out.ok()) return false;
  // For a = "new" and b = "old" this is "renamed refs/heads/old to refs/heads/new". It is compared
  // with the line's end because git writes "Branch: " in front.
  const std::string needle = fmt::format("renamed refs/heads/{} to refs/heads/{}", b, a);
  for (const auto& line : collect_lines(*out))
    if (line.ends_with(needle)) return true;
  return false;
}

namespace {

// A branch reflog subject for a commit made in this checkout. A rebase that
// only fast-forwarded lands on its onto commit, which someone else made.
bool makes_commit(std::string_view subject, std::string_view oid) {
  // "commit (" takes in the variants such as "commit (amend):" and "commit (merge):".
  for (std::string_view made : {"commit:", "commit (", "cherry-pick:", "revert:"})
    if (subject.starts_with(made)) return true;
  if (!subject.starts_with("rebase")) return false;
  // In "rebase (finish): refs/heads/fix onto <id>" the text from six characters past the match,
  // the length of " onto ", is the id. If it equals the entry's own commit, the rebase added
  // nothing on top. Both must be full ids for the comparison to hold.
  const auto onto = subject.rfind(" onto ");
  return onto == std::string_view::npos || subject.substr(onto + 6) != oid;
}

// The subjects of a ref's reflog entries, newest first: those that set it to
// the commit id, or every entry when id is empty. Empty when git cannot read it.
std::vector<std::string> reflog_entries(const std::filesystem::path& root, std::string ref,
                                        std::string_view id) {
  auto out = run(root, {"reflog", "show", "--format=%H %gs", "-n", std::to_string(kReflogDepth),
                        kEndOfOptions, std::move(ref)});
  if (!out.ok()) return {};
  std::vector<std::string> subjects;
  for (auto& line : Repo::collect_lines(*out)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    // The part before the first space is the full id from %H, so an abbreviated `id` would match
    // no entry.
    if (id.empty() || std::string_view(line).substr(0, space) == id)
      subjects.push_back(line.substr(space + 1));
  }
  return subjects;
}

// Whether the remote-tracking ref (a short name such as origin/fix) was ever
// set by a push from this checkout: to the commit id, or to anything when id
// is empty.
bool pushed_from_here(const std::filesystem::path& root, std::string_view remote_branch,
                      std::string_view id) {
  for (const auto& subject : reflog_entries(root, fmt::format("refs/remotes/{}", remote_branch), id))
    if (subject == "update by push") return true;
  return false;
}

}  // namespace

// Whether the upstream's tip is a commit that this checkout made or pushed and that the branch
// itself has held. An upstream that does not resolve, or an unreadable reflog, gives false.
bool Repo::made_here(std::string_view branch, std::string_view upstream) const {
  auto oid = rev_parse_verify(upstream);
  if (!oid.ok() || !*oid) return false;
  const std::string id = (*oid)->str();
  // The branch itself must have held that commit: a landing pushes merges
  // from this checkout that its own branch never had, and pulling them is right.
  const auto reached = reflog_entries(root, fmt::format("refs/heads/{}", branch), id);
  if (reached.empty()) return false;
  if (pushed_from_here(root, upstream, id)) return true;
  // Entries run newest first, so the last one shows how the branch first reached the commit within
  // the depth read. Later entries, such as a reset back to it, say nothing about where it came
  // from.
  return makes_commit(reached.back(), id);
}

bool Repo::pushed_here(std::string_view remote_branch) const {
  return pushed_from_here(root, remote_branch, {});
}

GitResult<std::vector<PatchIdentity>> Repo::patch_ids(
    const std::vector<std::string>& commits) const {
  // Without this return, git show would get no commit and fall back on HEAD, giving an id nobody
  // asked for.
  if (commits.empty()) return std::vector<PatchIdentity>{};
  for (const auto& c : commits) CV_TRY(refuse_option_like("a commit", c));
  // The "commit <id>" line above each patch is what lets patch-id pair its result with the commit.
  std::vector<std::string> show{"show", "--no-color", "--no-ext-diff", "--no-textconv", "--format=commit %H",
                                "--patch", std::string(kEndOfOptions)};
  show.insert(show.end(), commits.begin(), commits.end());
  CV_TRY_ASSIGN(auto patches, output(command(root, std::move(show))));
  // One patch-id for all patches; its exit status tells nothing that its
  // output does not.
  CV_TRY_ASSIGN(auto ids, capture_input(command(root, {"patch-id", "--stable"}), patches));
  return collect_patch_ids(lossy(ids.out));
}

GitResult<std::string> Repo::diff_tree_raw(std::optional<std::string_view> parent,
                                           std::string_view commit, std::string_view mode) const {
  // With a parent, the two commits are compared directly. Without one, --root makes diff-tree list
  // a first commit's files as additions, and --no-commit-id keeps the commit's id from coming out
  // as an extra field before them.
  if (parent)
    return output(command(root, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-renames", "-z",
                                 mode, kEndOfOptions, *parent, commit, "--"}));
  return output(command(root, {"diff-tree", "--root", "-r", "--no-commit-id", "--no-renames", "-z",
                               mode, kEndOfOptions, commit}));
}

GitResult<std::vector<ChangedFile>> Repo::changed_files_of(std::string_view commit) const {
  CV_TRY(refuse_option_like("a commit", commit));
  // "^" names the first parent, so a merge is compared with that side alone. A root commit has
  // none, which leaves parent_id empty and selects the diff-tree form.
  CV_TRY_ASSIGN(auto parent, rev_parse_verify(fmt::format("{}^", commit)));
  std::optional<std::string_view> parent_id;
  if (parent) parent_id = parent->str();

  CV_TRY_ASSIGN(auto names, diff_tree_raw(parent_id, commit, "--name-status"));
  std::vector<ChangedFile> files;
  auto fields = collect_untracked(names);
  // Fields come in pairs, a status and then a path: "M", "a.txt", "A", "b.txt" makes two files.
  // This relies on --no-renames, since a rename would carry two paths and shift the pairs after
  // it. A last field without a partner is dropped.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    ChangedFile f;
    f.kind = fields[i].substr(0, 1);
    f.path = std::move(fields[i + 1]);
    files.push_back(std::move(f));
  }

  CV_TRY_ASSIGN(auto counts, diff_tree_raw(parent_id, commit, "--numstat"));
  for (const auto& record : collect_untracked(counts)) {
    std::string_view r = record;
    auto t1 = r.find('\t');
    if (t1 == std::string_view::npos) continue;
    auto t2 = r.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    // A record reads "3<tab>1<tab>a.txt" for three lines added and one removed. Splitting at the
    // first two tabs alone keeps a path whole when it contains tabs itself.
    std::string_view path = r.substr(t2 + 1);
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const ChangedFile& f) { return f.path == path; });
    // Counts are merged into files found by the first listing; a path absent there adds no entry.
    if (it == files.end()) continue;
    it->added = ops::count_or_zero(r.substr(0, t1));
    it->removed = ops::count_or_zero(r.substr(t1 + 1, t2 - t1 - 1));
  }
  return files;
}

GitResult<std::optional<std::string>> Repo::blame_lines(std::string_view revision,
                                                        std::string_view path,
                                                        uint64_t line) const {
  // blame reads no "--end-of-options": the revision goes in as an object id.
  CV_TRY_ASSIGN(auto oid, ops::resolve_for_command(*this, revision));
  CV_TRY_ASSIGN(auto out, output(command(root, {"blame", "--porcelain", "--no-textconv", "-L",
                                                fmt::format("{},{}", line, line), oid.str(), "--",
                                                path})));
  std::string text = lossy(out);
  std::string_view id = first_token(text);
  // Porcelain output opens with the commit's id, 40 digits for SHA-1 or 64 for SHA-256. A shorter
  // first token is not a full id and gives nothing.
  if (id.size() >= 40) return std::optional<std::string>{std::string(id)};
  return std::optional<std::string>{};
}

namespace review {
// Pairs each blamed line's number in the current file with its commit's id. No revision is passed,
// so git blames the work-tree file, uncommitted edits included.
GitResult<std::vector<BlameRecord>> blame_range(const Repo& repo, std::string_view path,
                                                uint64_t first, uint64_t last) {
  CV_TRY_ASSIGN(auto out, output(command(repo.root, {"blame", "--porcelain", "--no-textconv", "-L",
                                                     fmt::format("{},{}", first, last), "--",
                                                     path})));
  std::vector<BlameRecord> records;
  records.reserve(std::min<uint64_t>(last >= first ? last - first + 1 : 0, uint64_t{1} << 16));
  const std::string text = lossy(out);
  std::string_view pending = text;
  while (!pending.empty()) {
    // Walked in place: a whole-file blame has three or more lines per line.
    auto nl = pending.find('\n');
    std::string_view rest = pending.substr(0, nl);
    pending = nl == std::string_view::npos ? std::string_view() : pending.substr(nl + 1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    // A tab starts the blamed line's own text, which could otherwise look like a header.
    if (!rest.empty() && rest[0] == '\t') continue;
    auto s1 = rest.find(' ');
    if (s1 == std::string_view::npos) continue;
    std::string_view id = rest.substr(0, s1);
    // Drops lines such as "author" and "summary", whose first word is too short to be an id.
    if (id.size() < 40 || !all_hex(id)) continue;
    auto s2 = rest.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) continue;
    // In "<id> 12 15 3" the numbers are the original line, the final line and the group's size; 15
    // is kept. The size is missing on later lines of a group, and the cut at the next space
    // handles both forms.
    std::string_view third = rest.substr(s2 + 1);
    third = third.substr(0, third.find(' '));
    auto number = read_unsigned<uint64_t>(third);
    if (!number) continue;
    records.emplace_back(*number, std::string(id));
  }
  return records;
}
}  // namespace review

GitResult<std::vector<LogEntry>> Repo::missing_commits(std::string_view revision,
                                                       uint32_t limit) const {
  CV_TRY(refuse_option_like("a revision", revision));
  // The three-dot range with --right-only lists commits on the revision's side, and --cherry-pick
  // drops those whose patch HEAD's side already has.
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--cherry-pick", "--right-only", "--no-merges",
                                     kEndOfOptions, fmt::format("HEAD...{}", revision)}));
  std::unordered_set<std::string> wanted;
  for (auto& l : collect_lines(out)) wanted.insert(std::move(l));
  // Placed after the rev-list call, so a revision git rejects is still an error when the limit is
  // zero.
  if (limit == 0) return std::vector<LogEntry>{};
  const uint64_t listed = std::min<uint64_t>(
      uint64_t{limit} + std::min<uint64_t>(limit, wanted.size()),
      std::numeric_limits<uint32_t>::max());
  CV_TRY_ASSIGN(auto entries,
                log(fmt::format("HEAD..{}", revision), static_cast<uint32_t>(listed)));
  std::vector<LogEntry> kept;
  // Entries keep the order in which log gave them. The set holds the full ids that rev-list
  // prints, so `sha` must be a full id to match.
  for (auto& e : entries) {
    if (kept.size() >= limit) break;
    if (wanted.count(e.sha)) kept.push_back(std::move(e));
  }
  return kept;
}

}  // namespace cv::git
