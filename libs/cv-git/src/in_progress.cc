#include "cv/git/in_progress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cv/git/checkout_counts.h"
#include "cv/git/fetch_within.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "decimal.h"
#include "file_bytes.h"
#include "ops_support.h"
#include "sequencer_run.h"

namespace cv::git {

std::string_view in_progress_text(InProgress kind) {
  switch (kind) {
    case InProgress::Rebase: return "rebase";
    case InProgress::Merge: return "merge";
    case InProgress::CherryPick: return "cherry-pick";
    case InProgress::Revert: return "revert";
    case InProgress::Am: return "git am";
  }
  return "merge";
}

std::string_view in_progress_command(InProgress kind) { return kind == InProgress::Am ? "am" : in_progress_text(kind); }

namespace {

constexpr std::string_view kNothingInProgress = "nothing is in progress";

std::filesystem::path under_root(const std::filesystem::path& root, std::string_view answer) {
  return root / std::filesystem::path(std::string(answer));
}

}  // namespace

GitResult<Sequenced> run_to_completion(const std::filesystem::path& root,
                                       std::vector<std::string> args, bool editor_true,
                                       std::optional<std::chrono::milliseconds> quiet) {
  Command cmd = command(root, std::move(args));
  if (editor_true) cmd.set_env("GIT_EDITOR", "true");
  CV_TRY_ASSIGN(Captured c, quiet ? capture_within(cmd, std::nullopt, quiet) : capture(cmd));
  return Sequenced{c.code, lossy(c.out) + lossy(c.err), lossy_trim(c.err), cmd.command_text(), c.stalled};
}

GitResult<std::optional<RebaseLeftDone>> rebase_left_done(const Repo& repo) {
  CV_TRY_ASSIGN(std::filesystem::path dir, repo.git_path("rebase-merge"));
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::optional<RebaseLeftDone>();
  // While a rebase stops, HEAD is detached and the todo list may still hold
  // steps; git attaches HEAD to the rebased branch only once every step went in.
  auto todo = repo.read_git_file("rebase-merge/git-rebase-todo");
  auto head_name = repo.read_git_file("rebase-merge/head-name");
  auto onto = repo.read_git_file("rebase-merge/onto");
  constexpr std::string_view kHeads = "refs/heads/";
  if (!todo || !head_name || !onto || !head_name->starts_with(kHeads)) return std::optional<RebaseLeftDone>();
  for (const auto& line : Repo::collect_lines(*todo)) {
    const std::string_view step = trim(line);
    if (!step.empty() && step.front() != '#') return std::optional<RebaseLeftDone>();
  }
  CV_TRY_ASSIGN(Captured attached, capture(command(repo.root, {"symbolic-ref", "-q", "HEAD"})));
  if (!attached.success() || trim(lossy(attached.out)) != *head_name) return std::optional<RebaseLeftDone>();
  CV_TRY_ASSIGN(auto tip, repo.head_oid());
  if (!tip) return std::optional<RebaseLeftDone>();
  CV_TRY_ASSIGN(bool holds_onto, repo.is_ancestor(*onto, tip->str()));
  if (!holds_onto) return std::optional<RebaseLeftDone>();
  return std::optional(RebaseLeftDone{head_name->substr(kHeads.size()), *tip});
}

namespace {

// Removes the folder of a rebase that went through, as "rebase --quit" does:
// nothing moves. The changes an autostash put aside (git would have put them
// back after the hook) go to the stash list; the clause that says so, else empty.
GitResult<std::string> clear_rebase_left_done(const Repo& repo) {
  CV_TRY_ASSIGN(std::filesystem::path autostash, repo.git_path("rebase-merge/autostash"));
  std::error_code ec;
  const bool stashed = std::filesystem::exists(autostash, ec);
  CV_TRY(run_combined(repo.root, {"rebase", "--quit"}));
  return std::string(stashed ? "; the uncommitted changes git had put aside for the rebase are in the stash list" : "");
}

std::string at_text(const RebaseLeftDone& done) {
  return fmt::format("{} is at {}", done.branch, done.tip.str().substr(0, 7));
}

}  // namespace

GitResult<std::optional<std::string>> rebase_done_but_hook_hung(const Repo& repo, std::string_view done,
                                                                int64_t seconds) {
  CV_TRY_ASSIGN(auto left, rebase_left_done(repo));
  if (!left) return std::optional<std::string>();
  CV_TRY_ASSIGN(std::string note, clear_rebase_left_done(repo));
  return std::optional(fmt::format("{}: {}, but a hook of this checkout did not end within {} seconds{}", done,
                                   at_text(*left), seconds, note));
}

namespace {

// git wrote nothing for the quiet limit: a hook of this checkout hung. A
// rebase that had gone through is told as done and its folder cleared;
// otherwise the stall names what git left under way.
GitError hook_hung(const Repo& repo, std::string command, std::chrono::milliseconds quiet) {
  const int64_t seconds = (quiet.count() + 999) / 1000;
  auto done = rebase_done_but_hook_hung(repo, "the rebase went through", seconds);
  if (!done) return std::move(done).error();
  if (*done) return GitError::other(std::move(**done));
  GitError::TimedOut told{std::move(command), seconds, true, {}, true, {}};
  auto left = repo.in_progress();
  if (!left) return std::move(left).error();
  if (*left) told.left = std::string(in_progress_text(**left));
  return GitError(std::move(told));
}

// Where an operation stands: a skip that leaves it here did not skip.
bool same_step(const OperationState& a, const OperationState& b) {
  return a.kind == b.kind && a.step == b.step && a.commit == b.commit && a.pending == b.pending;
}

}  // namespace

GitError unresolved_error(const std::vector<ConflictFile>& files) {
  return GitError::other("conflicts are left in " + ops::join(Repo::pathspec_lines(files), ", "));
}

GitResult<std::optional<InProgress>> Repo::in_progress() const {
  // One rev-parse resolves all the names, in the order they are judged. git
  // am and a rebase of the apply kind share one folder: git marks its own
  // with "applying".
  static constexpr std::pair<std::string_view, InProgress> kMarkers[] = {
      {"rebase-merge", InProgress::Rebase},    {"rebase-apply/applying", InProgress::Am},
      {"rebase-apply", InProgress::Rebase},
      {"MERGE_HEAD", InProgress::Merge},       {"CHERRY_PICK_HEAD", InProgress::CherryPick},
      {"REVERT_HEAD", InProgress::Revert},
  };
  std::vector<std::string> args{"rev-parse"};
  for (const auto& [name, kind] : kMarkers) {
    args.emplace_back("--git-path");
    args.emplace_back(name);
  }
  args.emplace_back("--git-path");
  args.emplace_back("sequencer/todo");
  CV_TRY_ASSIGN(std::string out, run(root, std::move(args)));
  std::vector<std::string> paths = collect_lines(out);
  for (size_t i = 0; i < paths.size() && i < std::size(kMarkers); ++i) {
    std::error_code ec;
    if (std::filesystem::exists(under_root(root, paths[i]), ec)) return std::optional(kMarkers[i].second);
  }
  // A pick or revert of several commits whose stopped step was committed by
  // hand leaves only its list of steps: git still holds the checkout for it
  // (no branch switch) until --continue, --quit or --abort.
  if (paths.size() <= std::size(kMarkers)) return std::optional<InProgress>();
  auto todo = read_file_bytes(under_root(root, paths[std::size(kMarkers)]));
  if (!todo) return std::optional<InProgress>();
  std::string_view first = trim(*todo);
  first = first.substr(0, first.find_first_of(" \t\r\n"));
  if (first == "pick" || first == "p") return std::optional(InProgress::CherryPick);
  if (first == "revert") return std::optional(InProgress::Revert);
  return std::optional<InProgress>();
}

GitResult<bool> Repo::bisecting() const {
  CV_TRY_ASSIGN(std::filesystem::path start, git_path("BISECT_START"));
  std::error_code ec;
  return std::filesystem::exists(start, ec);
}

GitResult<bool> Repo::bisect_testing() const {
  CV_TRY_ASSIGN(std::filesystem::path expected, git_path("BISECT_EXPECTED_REV"));
  auto bytes = read_file_bytes(expected);
  if (!bytes) return false;
  std::string_view rev = *bytes;
  while (!rev.empty() && (rev.back() == '\n' || rev.back() == '\r')) rev.remove_suffix(1);
  CV_TRY_ASSIGN(auto head, rev_parse_verify("HEAD"));
  return head && head->str() == rev;
}

GitResult<bool> Repo::bisect_no_checkout() const {
  CV_TRY_ASSIGN(std::filesystem::path head, git_path("BISECT_HEAD"));
  std::error_code ec;
  return std::filesystem::exists(head, ec);
}

GitResult<std::optional<std::string>> Repo::bisect_found() const {
  CV_TRY_ASSIGN(std::filesystem::path log, git_path("BISECT_LOG"));
  auto bytes = read_file_bytes(log);
  if (!bytes) return std::optional<std::string>();
  std::string_view text = *bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // A mark made after the find is logged after it: the bisect goes on.
  const size_t line = text.rfind('\n');
  std::string_view last = line == std::string_view::npos ? text : text.substr(line + 1);
  const std::string found = "# first " + bisect_terms(*this).first + " commit: [";
  if (!last.starts_with(found)) return std::optional<std::string>();
  last.remove_prefix(found.size());
  const size_t end = last.find(']');
  if (end == std::string_view::npos || end == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::string(last.substr(0, end)));
}

GitResult<void> Repo::refuse_mid_operation() const {
  CV_TRY_ASSIGN(std::optional<InProgress> busy, in_progress());
  if (busy) return cv::err(GitError::refused("finish or abort what is in progress first"));
  return refuse_bisect();
}

GitResult<void> Repo::refuse_bisect() const {
  CV_TRY_ASSIGN(bool bisect, bisecting());
  if (bisect) return cv::err(GitError::refused("a git bisect is under way: end it with git bisect reset first"));
  return cv::Ok{};
}

GitResult<std::filesystem::path> Repo::git_path(std::string_view name) const {
  CV_TRY_ASSIGN(std::string answer, run(root, {"rev-parse", "--git-path", name}));
  return under_root(root, answer);
}

std::optional<std::string> Repo::read_git_file(std::string_view name) const {
  auto path = git_path(name);
  if (!path) return std::nullopt;
  auto content = read_file_bytes(*path);
  if (!content || lossy(*content) != *content) return std::nullopt;
  return std::string(trim(*content));
}

std::optional<CommitLine> Repo::commit_subject(std::string_view revision) const {
  auto id = rev_parse_verify(revision);
  if (!id || !*id) return std::nullopt;
  auto subject = run(root, {"log", "-1", "--format=%s", (*id)->str(), "--"});
  return CommitLine{(*id)->str(), subject ? *subject : std::string()};
}

std::optional<Repo::TodoEntry> Repo::parse_todo(std::string_view line) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos) return std::nullopt;
  std::string_view verb = line.substr(0, a);
  std::string_view rest = line.substr(a + 1);
  size_t b = rest.find(' ');
  std::string_view sha = rest.substr(0, b);
  std::string_view subject = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);
  static constexpr std::string_view kVerbs[] = {"p",      "pick",   "edit", "revert",
                                                "reword", "squash", "fixup"};
  if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return std::nullopt;
  // "pick " and "pick  x" name no commit.
  if (sha.empty()) return std::nullopt;
  return TodoEntry{std::string(sha), std::string(subject)};
}

std::vector<Repo::TodoEntry> Repo::parse_todo_lines(std::string_view text) {
  std::vector<TodoEntry> entries;
  for (const auto& line : collect_lines(text)) {
    if (!line.empty() && line.front() == '#') continue;
    if (trim(line).empty()) continue;
    if (auto e = parse_todo(line)) entries.push_back(std::move(*e));
  }
  return entries;
}

namespace {

GitResult<std::vector<std::string>> am_patch_paths(const Repo& repo);

// A patch git am could not apply, without --3way, leaves no conflict and
// none of its files touched: nothing of it is there to go on with. Its files
// changed (applied by hand) or a conflict of it in hand (resolved or not)
// is a patch under way. Unknown where the patch names no file here.
GitResult<bool> am_applied_nothing(const Repo& repo) {
  CV_TRY_ASSIGN(std::vector<ConflictFile> conflicts, repo.conflicted_paths());
  if (!conflicts.empty()) return false;
  CV_TRY_ASSIGN(std::vector<std::string> paths, am_patch_paths(repo));
  if (paths.empty()) return false;
  std::vector<std::string> args{"status", "--porcelain=v1", "-z", "--untracked-files=all", "--"};
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  CV_TRY_ASSIGN(std::string out, run(repo.root, std::move(args)));
  return out.empty();
}

// What a rebase goes onto, by the name it was given where that still names
// its base ("origin/main" though a local main may stand there too): HEAD's
// reflog keeps it as "rebase (start): checkout origin/main". Given by its id
// (as the program's own rebases give it), or without such a name, a branch
// at the base names it, else its id.
std::string rebase_base_name(const Repo& repo, const std::string& onto) {
  constexpr std::string_view kStart = "rebase (start): checkout ";
  auto said = run(repo.root, {"log", "-g", "-1", "--format=%gs", "--grep-reflog=^rebase (start): checkout ", "HEAD", "--"});
  if (said && said->starts_with(kStart)) {
    const std::string given = said->substr(kStart.size());
    auto at = given.empty() || given.front() == '-' ? GitResult<std::optional<Oid>>(std::optional<Oid>())
                                                    : repo.rev_parse_verify(given + "^{commit}");
    if (at && *at && (*at)->str() == onto) {
      auto full = run(repo.root, {"rev-parse", "--symbolic-full-name", given});
      if (full && !full->empty())
        for (const std::string_view kind : {"refs/heads/", "refs/remotes/", "refs/tags/"})
          if (full->starts_with(kind)) return full->substr(kind.size());
    }
  }
  return repo.commit_label(onto);
}

}  // namespace

GitResult<std::optional<OperationState>> Repo::operation_state() const {
  CV_TRY_ASSIGN(std::optional<InProgress> kind, in_progress());
  if (!kind) return std::optional<OperationState>();
  OperationState st;
  st.kind = *kind;
  CV_TRY_ASSIGN(std::optional<Oid> head, rev_parse_verify("HEAD"));
  if (head) st.start = head->str();
  CV_TRY_ASSIGN(st.branch, current_branch());
  auto to_lines = [](std::vector<TodoEntry> todo) {
    std::vector<CommitLine> lines;
    for (auto& e : todo) lines.push_back({std::move(e.sha), std::move(e.subject)});
    return lines;
  };
  switch (*kind) {
    case InProgress::Merge:
      if (auto merge_head = read_git_file("MERGE_HEAD")) {
        std::string first = merge_head->substr(0, merge_head->find('\n'));
        st.other = commit_label(first);
      }
      break;
    case InProgress::Rebase: {
      CV_TRY_ASSIGN(std::filesystem::path merge_dir, git_path("rebase-merge"));
      std::error_code ec;
      std::string dir = std::filesystem::exists(merge_dir, ec) ? "rebase-merge" : "rebase-apply";
      auto file = [&](std::string_view name) { return read_git_file(dir + "/" + std::string(name)); };
      auto head_name = file("head-name");
      constexpr std::string_view kHeads = "refs/heads/";
      if (head_name && head_name->compare(0, kHeads.size(), kHeads) == 0) {
        st.branch = head_name->substr(kHeads.size());
      } else {
        st.branch.reset();
      }
      if (auto onto = file("onto")) st.other = rebase_base_name(*this, *onto);
      auto number = [&](std::string_view a, std::string_view b) -> uint32_t {
        auto text = file(a);
        if (!text) text = file(b);
        return text ? read_unsigned<uint32_t>(*text).value_or(0) : 0;
      };
      st.step = number("msgnum", "next");
      st.steps = number("end", "last");
      st.commit = commit_subject("REBASE_HEAD");
      if (auto todo = file("git-rebase-todo")) st.pending = to_lines(parse_todo_lines(*todo));
      st.start = file("orig-head");
      break;
    }
    case InProgress::Am: {
      // The patch it stopped on is no commit yet: its step and count alone.
      auto number = [&](std::string_view name) -> uint32_t {
        auto text = read_git_file("rebase-apply/" + std::string(name));
        return text ? read_unsigned<uint32_t>(*text).value_or(0) : 0;
      };
      st.step = number("next");
      st.steps = number("last");
      CV_TRY_ASSIGN(st.nothing_applied, am_applied_nothing(*this));
      break;
    }
    case InProgress::CherryPick:
    case InProgress::Revert: {
      st.commit = commit_subject(*kind == InProgress::CherryPick ? "CHERRY_PICK_HEAD" : "REVERT_HEAD");
      if (st.commit) st.other = st.commit->sha.substr(0, 7);
      if (auto todo = read_git_file("sequencer/todo")) {
        auto lines = to_lines(parse_todo_lines(*todo));
        if (!lines.empty()) lines.erase(lines.begin());
        st.pending = std::move(lines);
      }
      if (auto start = read_git_file("sequencer/head")) st.start = *start;
      break;
    }
  }
  return std::optional(std::move(st));
}

GitResult<bool> Repo::has_staged_changes() const {
  CV_TRY_ASSIGN(Captured c, capture(command(root, {"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"})));
  return !c.success();
}

namespace {

// The options of git am's apply that say where a patch's paths lead (-p,
// --directory, --include, --exclude), from the shell-quoted words git am
// keeps of them.
std::vector<std::string> am_path_options(const Repo& repo) {
  std::vector<std::string> words;
  const auto kept = repo.read_git_file("rebase-apply/apply-opt");
  if (!kept) return words;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const char c = (*kept)[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '\\' && i + 1 < kept->size()) {
      word += (*kept)[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  std::erase_if(words, [](const std::string& w) {
    return !(w.starts_with("-p") || w.starts_with("--directory=") || w.starts_with("--include=") ||
             w.starts_with("--exclude="));
  });
  return words;
}

// The records of git's "-z" output, each as it is (an empty one too).
std::vector<std::string> nul_records(std::string_view out) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\0', at), out.size());
    records.emplace_back(out.substr(at, end - at));
    at = end + 1;
  }
  return records;
}

// "ls-files -z <flags> --" and `paths` as literal pathspecs: ls-files takes
// no pathspec file, and one patch's few paths go as arguments.
Command ls_files_of(const Repo& repo, std::vector<std::string> flags, const std::vector<std::string>& paths) {
  std::vector<std::string> args{"ls-files", "-z"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back("--");
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  return command(repo.root, std::move(args));
}

// The files of the patch git am stopped on that are here to stage: those
// it changes, where git am's own options lead them, both sides of a rename
// (read backwards, the patch names the old side as its new one), each as
// far as it is on disk or in the index.
GitResult<std::vector<std::string>> am_patch_paths(const Repo& repo) {
  CV_TRY_ASSIGN(std::filesystem::path patch, repo.git_path("rebase-apply/patch"));
  const std::vector<std::string> where = am_path_options(repo);
  std::vector<std::string> named;
  for (const bool backwards : {false, true}) {
    std::vector<std::string> args{"apply", "--numstat", "-z"};
    args.insert(args.end(), where.begin(), where.end());
    if (backwards) args.push_back("-R");
    args.push_back(patch.string());
    CV_TRY_ASSIGN(Captured listed, capture(command(repo.root, std::move(args))));
    if (!listed.success()) continue;
    // Records "added\tdeleted\tpath\0", or an empty path followed by
    // "old\0new\0" where git gives a rename both names.
    const std::vector<std::string> fields = nul_records(listed.out);
    for (size_t i = 0; i < fields.size(); ++i) {
      const size_t tab = fields[i].find('\t', fields[i].find('\t') + 1);
      if (tab == std::string::npos) continue;
      std::string path = fields[i].substr(tab + 1);
      if (!path.empty()) {
        named.push_back(std::move(path));
      } else {
        for (size_t k = 1; k <= 2 && i + k < fields.size(); ++k) named.push_back(fields[i + k]);
        i += 2;
      }
    }
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  if (named.empty()) return named;
  CV_TRY_ASSIGN(Captured tracked_run, capture(ls_files_of(repo, {"--cached"}, named)));
  if (!tracked_run.success()) return cv::err(GitError(GitError::Failed{"ls-files", lossy(tracked_run.err), tracked_run.code}));
  const std::vector<std::string> tracked = nul_records(tracked_run.out);
  std::vector<std::string> here;
  for (auto& path : named) {
    std::error_code ec;
    const bool on_disk = std::filesystem::symlink_status(repo.root / path, ec).type() !=
                         std::filesystem::file_type::not_found;
    if (on_disk || std::find(tracked.begin(), tracked.end(), path) != tracked.end()) here.push_back(std::move(path));
  }
  return here;
}

}  // namespace

GitResult<std::string> Repo::continue_op() const {
  CV_TRY_ASSIGN(std::optional<InProgress> kind, in_progress());
  if (!kind) return cv::err(GitError::other(std::string(kNothingInProgress)));
  // What is left of a rebase that went through is its folder: finishing it
  // is removing that.
  if (*kind == InProgress::Rebase) {
    CV_TRY_ASSIGN(auto done, rebase_left_done(*this));
    if (done) {
      CV_TRY_ASSIGN(std::string note, clear_rebase_left_done(*this));
      return fmt::format("the rebase of {} had already gone through ({}); git's rebase folder it left behind is "
                         "cleared{}",
                         done->branch, at_text(*done), note);
    }
  }
  CV_TRY_ASSIGN(std::vector<ConflictFile> files, conflicted_paths());
  if (!pathspec_lines(files).empty()) return cv::err(unresolved_error(files));
  if (!files.empty()) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    CV_TRY(run_args_with_input(root, {"add", "--pathspec-from-file=-", "--pathspec-file-nul"},
                               literal_pathspecs(paths)));
  }
  if (*kind == InProgress::Am) {
    // The patch names its files; other tracked changes in the checkout are
    // the user's own work and stay out of the patch's commit.
    CV_TRY_ASSIGN(std::vector<std::string> patch_paths, am_patch_paths(*this));
    if (!patch_paths.empty()) {
      // A file of a name this checkout ignores may be the user's own (a
      // secret, say) as well as the patch's: it goes in only once the user
      // adds it, and nothing is staged before.
      CV_TRY_ASSIGN(Captured ignored_run,
                    capture(ls_files_of(*this, {"--others", "--ignored", "--exclude-standard"}, patch_paths)));
      std::vector<std::string> ignored;
      if (ignored_run.success())
        for (const auto& path : nul_records(ignored_run.out)) ignored.push_back(lossy(path));
      if (!ignored.empty())
        return cv::err(GitError::other(fmt::format(
            "{} {} ignored in this checkout, so Continue takes nothing in: where it is the patch's, add it with git "
            "add -f and Continue again; where it is yours, move it aside first",
            fmt::join(ignored, ", "), ignored.size() == 1 ? "is" : "are")));
      CV_TRY(run_args_with_input(root, {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                 literal_pathspecs(patch_paths)));
    }
  } else {
    CV_TRY(output(command(root, {"add", "-u"})));
  }
  std::string kind_text(in_progress_command(*kind));
  std::vector<std::string> args = *kind == InProgress::Merge
                                      ? std::vector<std::string>{"commit", "--no-edit"}
                                      : std::vector<std::string>{kind_text, "--continue"};
  const std::chrono::milliseconds quiet = quiet_limit();
  CV_TRY_ASSIGN(Sequenced run, run_to_completion(root, std::move(args), true, quiet));
  if (run.stalled) return cv::err(hook_hung(*this, kind_text + " --continue", quiet));
  if (run.success()) return std::string(trim(run.text));
  CV_TRY_ASSIGN(std::optional<InProgress> now, in_progress());
  CV_TRY_ASSIGN(std::vector<ConflictFile> again, conflicted_paths());
  if (now == kind && *kind != InProgress::Merge) {
    // Stopped at the next step's conflicts: the operation went on.
    if (!again.empty()) return std::string(trim(run.text));
    CV_TRY_ASSIGN(bool staged, has_staged_changes());
    // The resolution left this step with nothing to commit. A patch git am
    // could not apply leaves nothing either, before anything was resolved:
    // going on there is the user's Skip, never a Continue; once its
    // conflicts were resolved to nothing, it is a resolution as elsewhere.
    if (!staged && (*kind != InProgress::Am || !files.empty())) return skip_step();
  }
  return cv::err(GitError(GitError::Failed{kind_text + " --continue", run.text, run.code}));
}

GitResult<std::string> Repo::skip_step() const {
  CV_TRY_ASSIGN(std::optional<OperationState> before, operation_state());
  if (!before) return cv::err(GitError::other(std::string(kNothingInProgress)));
  if (before->kind == InProgress::Merge) {
    return cv::err(GitError::other("a merge has one step; abort it instead"));
  }
  std::string kind_text(in_progress_command(before->kind));
  const std::chrono::milliseconds quiet = quiet_limit();
  CV_TRY_ASSIGN(Sequenced run, run_to_completion(root, {kind_text, "--skip"}, true, quiet));
  if (run.stalled) return cv::err(hook_hung(*this, kind_text + " --skip", quiet));
  if (run.success()) return std::string(trim(run.text));
  // git stops with a failure at the next step's conflicts: the skip went on.
  // Stopped where it was (an index another git holds), it skipped nothing.
  CV_TRY_ASSIGN(std::optional<OperationState> now, operation_state());
  if (now && !same_step(*now, *before)) {
    CV_TRY_ASSIGN(std::vector<ConflictFile> again, conflicted_paths());
    if (!again.empty()) return std::string(trim(run.text));
  }
  return cv::err(GitError(GitError::Failed{kind_text + " --skip", std::string(trim(run.text)), run.code}));
}

GitResult<std::string> Repo::abort_op() const {
  CV_TRY_ASSIGN(std::optional<InProgress> kind, in_progress());
  if (!kind) return cv::err(GitError::other(std::string(kNothingInProgress)));
  if (*kind == InProgress::Rebase) {
    CV_TRY_ASSIGN(auto done, rebase_left_done(*this));
    if (done)
      return cv::err(GitError::other(fmt::format(
          "the rebase of {} already went through ({}); only git's rebase folder was left behind, and Abort would "
          "take {} back to before the rebase, over every commit since: Continue clears the folder",
          done->branch, at_text(*done), done->branch)));
  }
  return run_combined(root, {in_progress_command(*kind), "--abort"});
}

GitResult<std::vector<std::string>> Repo::rebase_conflicts(std::string_view revision) const {
  const std::chrono::milliseconds quiet = quiet_limit();
  CV_TRY_ASSIGN(Sequenced run, run_to_completion(
                                   root, {"rebase", std::string(ops::kRebaseMerge), std::string(kEndOfOptions), std::string(revision)},
                                   false, quiet));
  if (run.success()) return std::vector<std::string>{};
  // git wrote nothing for the quiet limit: a hook of this checkout hung.
  // Where the rebase had gone through, the branch has moved; else it stays
  // as git left it, said in the text.
  if (run.stalled) return cv::err(hook_hung(*this, "rebase", quiet));
  // NUL-separated, so that a non-ASCII path is not quoted.
  auto listing = output(command(root, {"diff", "--name-only", "--no-ext-diff", "--no-textconv", "--diff-filter=U", "-z"}));
  (void)output(command(root, {"rebase", "--abort"}));
  std::vector<std::string> paths = listing ? collect_untracked(*listing) : std::vector<std::string>{};
  if (!paths.empty()) return paths;
  return cv::err(GitError(GitError::Failed{"rebase", run.stderr_text, run.code}));
}

}  // namespace cv::git
