#include "cv/core/tracking/workspace_status.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/submodule_drift.h"
#include "cv/git/parallel.h"
#include "cv/git/runner.h"

namespace cv::core::git {

namespace {

namespace cg = cv::git;
namespace fs = std::filesystem;

// Submodules of one listing are examined on at most this many threads.
constexpr size_t kSubmoduleWorkers = 8;
// Files are listed inside submodules nested up to this many levels.
constexpr size_t kListedDepth = 4;
// new_files answers at most this many files.
constexpr size_t kUntrackedLimit = 2000;
// A listing reads at most this much, and this many, of the files git does
// not track yet to count their lines; the rest stay uncounted.
constexpr uint64_t kNewLinesBudgetBytes = 16 * 1024 * 1024;
constexpr uint32_t kNewLinesBudgetFiles = 5000;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_untracked(const cg::StatusEntry& e) { return e.y == '?'; }

// What a listing may still read to count the lines of new files.
struct NewLinesBudget {
  uint64_t bytes = kNewLinesBudgetBytes;
  uint32_t files = kNewLinesBudgetFiles;
};

// The size of a new file a read may count: a regular file, not a link
// (whose target may be anything, anywhere).
std::optional<uint64_t> countable_size(const cg::Repo& repo, const std::string& path) {
  std::error_code ec;
  fs::path file = repo.root / fs::path(path);
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

void count_new_file(const cg::Repo& repo, const std::string& path, NewLinesBudget& budget, FileEntry& f) {
  auto size = countable_size(repo, path);
  if (!size || *size > budget.bytes || budget.files == 0) return;
  budget.bytes -= *size;
  --budget.files;
  auto counted = repo.new_file_lines(path);
  if (!counted) return;
  f.binary = counted->binary;
  if (counted->binary) return;
  f.additions = counted->lines;
  f.deletions = 0;
}

// A new folder's lines are the sum of its files' (a binary one adds none,
// as git counts it); uncounted when any file of it cannot be read, or when
// it holds a repository of its own, which a commit adds as a link to its
// commit. A folder the budget cannot take whole is not read at all: part of
// it would be read only to be dropped, and leave nothing for the rest.
void count_new_folder(const cg::Repo& repo, const std::vector<std::string>& files, NewLinesBudget& budget,
                      FileEntry& f) {
  if (files.size() > budget.files) return;
  uint64_t bytes = 0;
  for (const auto& path : files) {
    if (path.ends_with('/')) return;
    auto size = countable_size(repo, path);
    if (!size) return;
    bytes += *size;
    if (bytes > budget.bytes) return;
  }
  budget.bytes -= bytes;
  budget.files -= static_cast<uint32_t>(files.size());
  uint64_t lines = 0;
  for (const auto& path : files) {
    auto counted = repo.new_file_lines(path);
    if (!counted) return;
    if (!counted->binary) lines += counted->lines;
  }
  if (lines > std::numeric_limits<uint32_t>::max()) return;
  f.additions = static_cast<uint32_t>(lines);
  f.deletions = 0;
}

// The made paths under `prefix`, with the prefix removed.
made::PathSet made_inside(const made::PathSet& made, std::string_view prefix) {
  made::PathSet inside;
  for (auto it = made.lower_bound(std::string(prefix)); it != made.end() && starts_with(*it, prefix); ++it)
    inside.insert(it->substr(prefix.size()));
  return inside;
}

// Whether a made path lies under `folder` (which ends with "/").
bool made_under(const made::PathSet& inside, std::string_view folder) {
  auto first = inside.lower_bound(std::string(folder));
  return first != inside.end() && starts_with(*first, folder);
}

// Keeps only what the user's streams made, inside a submodule.
std::vector<cg::StatusEntry> only_made(const cg::Repo& repo, std::vector<cg::StatusEntry> entries,
                                       const made::PathSet& inside) {
  std::vector<cg::StatusEntry> kept;
  for (auto& e : entries) {
    if (!e.path.ends_with('/')) {
      // A nested submodule stays while a made file lies inside it; its own
      // listing keeps only those files.
      if (inside.contains(e.path) || (e.submodule && made_under(inside, e.path + "/"))) kept.push_back(std::move(e));
      continue;
    }
    if (!made_under(inside, e.path)) continue;
    auto listed = repo.untracked_files(e.path, cg::parallel::kNoLimit);
    std::vector<std::string> files = listed ? std::move(listed).value() : std::vector<std::string>{};
    std::vector<std::string> chosen;
    for (auto& f : files)
      if (inside.contains(f)) chosen.push_back(std::move(f));
    if (chosen.size() == files.size()) {
      kept.push_back(std::move(e));
      continue;
    }
    for (auto& f : chosen) {
      cg::StatusEntry copy = e;
      copy.path = std::move(f);
      kept.push_back(std::move(copy));
    }
  }
  return kept;
}

bool has_untracked_inside(const std::vector<FileEntry>& children) {
  for (const auto& c : children) {
    if (c.unstaged == '?') return true;
    if (c.submodule && std::find(c.submodule->begin(), c.submodule->end(), "untracked") != c.submodule->end())
      return true;
  }
  return false;
}

}  // namespace

OperationInfo operation_info(const cg::OperationState& state) {
  return OperationInfo{std::string(cg::in_progress_text(state.kind)),
                       state.branch,
                       state.other,
                       state.commit,
                       state.step,
                       state.steps,
                       state.pending,
                       state.start,
                       state.nothing_applied};
}

bool deleted_but_present(const cg::Repo& repo, const cg::StatusEntry& entry) {
  if (entry.x != 'D' || entry.y != '.') return false;
  std::error_code ec;
  (void)fs::status(repo.root / fs::path(entry.path), ec);
  return !ec;
}

WorktreeState worktree_state(const cg::Repo& parent, const cg::StatusEntry& entry, const ParentChain& chain,
                             const made::PathSet* made, Listing listing) {
  WorktreeState state;
  if (!entry.submodule) return state;
  std::vector<std::string> words = entry.submodule->words();
  // An uninitialised submodule folder would open as the parent itself.
  std::optional<cg::Repo> sub = submodules::open_own(parent, entry.path);
  bool only_commit = std::all_of(words.begin(), words.end(), [](const auto& w) { return w == "commit"; });
  if (chain.size() < kListedDepth && !only_commit) {
    ParentChain child_chain;
    child_chain.reserve(chain.size() + 1);
    for (const auto& link : chain) child_chain.push_back({link.prefix + entry.path + "/", link.repo});
    child_chain.push_back({entry.path + "/", &parent});
    if (sub) {
      if (auto st = sub->status()) state.children = file_entries(*sub, *st, child_chain, made, listing);
    }
    bool only_untracked = std::all_of(words.begin(), words.end(), [](const auto& w) { return w == "untracked"; });
    if (state.children.empty() && only_untracked) {
      state.skip = true;
      return state;
    }
  }
  if (listing == Listing::PathsOnly) return state;
  if (sub) {
    if (auto b = sub->current_branch()) state.branch = std::move(b).value();
  }
  if (chain.empty() && entry.submodule->commit) {
    if (auto drift = submodules::state_name(parent, entry.path))
      state.sync = StatusItem{std::move(drift->state), std::move(drift->recorded), std::move(drift->head)};
  }
  return state;
}

std::vector<FileEntry> file_entries(const cg::Repo& repo, const cg::GitStatus& status, const ParentChain& chain,
                                    const made::PathSet* made, Listing listing) {
  // Deleted from the index but kept on disk: those git ignores are being
  // untracked.
  std::vector<std::string> kept_on_disk;
  for (const auto& e : status.entries)
    if (deleted_but_present(repo, e)) kept_on_disk.push_back(e.path);
  std::unordered_set<std::string> untracking;
  if (!kept_on_disk.empty()) {
    if (auto ignored = repo.check_ignore(kept_on_disk)) untracking = std::move(ignored).value();
  }

  // Untracked files that an enclosing repository ignores are not shown.
  std::unordered_set<std::string> ignored_outside;
  for (const auto& link : chain) {
    std::vector<std::string> asked;
    for (const auto& e : status.entries)
      if (is_untracked(e)) asked.push_back(link.prefix + e.path);
    if (asked.empty()) break;
    auto answer = link.repo->check_ignore(asked);
    if (!answer) continue;
    for (const auto& p : *answer)
      if (starts_with(p, link.prefix)) ignored_outside.insert(p.substr(link.prefix.size()));
  }

  std::vector<cg::StatusEntry> entries;
  entries.reserve(status.entries.size());
  for (const auto& e : status.entries)
    if (!ignored_outside.contains(e.path)) entries.push_back(e);

  // A deletion whose file is back as untracked is one entry.
  std::unordered_set<std::string> untracked_paths;
  for (const auto& e : entries)
    if (is_untracked(e)) untracked_paths.insert(e.path);
  std::unordered_set<std::string> twins;
  for (const auto& e : entries)
    if (e.x == 'D' && e.y == '.' && untracked_paths.contains(e.path)) twins.insert(e.path);
  if (!twins.empty()) {
    std::erase_if(entries, [&](const auto& e) { return is_untracked(e) && twins.contains(e.path); });
    for (auto& e : entries)
      if (twins.contains(e.path)) e.y = '?';
  }

  if (!chain.empty() && made) entries = only_made(repo, std::move(entries), made_inside(*made, chain.front().prefix));

  if (entries.empty()) return {};
  std::optional<cg::GitResult<std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>>> counts;
  std::unordered_set<std::string> binary;
  if (listing == Listing::Full) counts.emplace(repo.numstat_vs_head(&binary));
  NewLinesBudget new_lines_budget;
  // A commit of an untracked folder adds every file in it: count them, in
  // one listing for all the folders.
  std::unordered_map<std::string, std::vector<std::string>> folder_files;
  if (listing == Listing::Full) {
    std::vector<std::string> folders;
    for (const auto& e : entries)
      if (is_untracked(e) && e.path.ends_with('/')) folders.push_back(e.path);
    if (auto listed = cg::untracked_in(repo, folders)) folder_files = std::move(listed).value();
  }
  // Only submodule entries have anything to look at: no thread starts for a
  // listing of plain files.
  std::vector<size_t> submodule_at;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].submodule) submodule_at.push_back(i);
  auto found = cg::parallel::map(kSubmoduleWorkers, submodule_at, [&](size_t i) {
    return worktree_state(repo, entries[i], chain, made, listing);
  });
  std::vector<WorktreeState> states(entries.size());
  for (size_t k = 0; k < submodule_at.size(); ++k) states[submodule_at[k]] = std::move(found[k]);

  std::vector<FileEntry> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    auto& s = states[i];
    if (s.skip) continue;
    FileEntry f;
    f.staged = e.x;
    f.unstaged = e.y;
    f.orig_path = std::move(e.orig_path);
    f.untracking = untracking.contains(e.path);
    auto in_folder = folder_files.find(e.path);
    if (in_folder != folder_files.end()) {
      f.new_files = static_cast<uint32_t>(in_folder->second.size());
      // git lists a repository of its own as the folder itself.
      f.own_repository = in_folder->second.size() == 1 && in_folder->second.front() == e.path;
      f.own_repository_no_commit = f.own_repository && !cg::has_a_commit(repo.root / e.path);
    }
    if (counts && *counts) {
      if (auto it = (*counts)->find(e.path); it != (*counts)->end()) {
        f.additions = it->second.first;
        f.deletions = it->second.second;
      } else if (binary.contains(e.path)) {
        f.binary = true;
      } else if (in_folder != folder_files.end()) {
        count_new_folder(repo, in_folder->second, new_lines_budget, f);
      } else if (is_untracked(e) && !e.path.ends_with('/')) {
        count_new_file(repo, e.path, new_lines_budget, f);
      }
    }
    if (e.submodule) {
      std::vector<std::string> words;
      if (e.submodule->commit) words.emplace_back("commit");
      if (e.submodule->modified) words.emplace_back("modified");
      if (e.submodule->untracked && (chain.size() >= kListedDepth || has_untracked_inside(s.children)))
        words.emplace_back("untracked");
      f.submodule = std::move(words);
    }
    f.path = std::move(e.path);
    f.children = std::move(s.children);
    f.branch = std::move(s.branch);
    f.sync = std::move(s.sync);
    out.push_back(std::move(f));
  }
  return out;
}

cg::GitResult<WorkspaceStatus> status_view(std::string_view folder, const made::PathSet* made) {
  CV_TRY_ASSIGN(cg::Repo repo, cg::Repo::open(fs::path(std::string(folder))));
  CV_TRY_ASSIGN(cg::GitStatus st, repo.status());
  // Pushed to its own name: the counts read against that.
  const std::optional<std::string> followed = st.upstream;
  CV_TRY(repo.own_upstream(st));
  WorkspaceStatus out;
  if (followed && st.upstream != followed && st.oid) {
    out.pulls_from = followed;
    if (auto ab = repo.ahead_behind("HEAD", *followed)) out.pull_behind = ab->behind;
  }
  // Only a remote's branch is where work lands, as the watch pass says.
  CV_TRY_ASSIGN(out.target, track::target_of(repo));
  if (out.target && st.oid) {
    if (auto ab = repo.ahead_behind("HEAD", *out.target)) {
      out.target_ahead = ab->ahead;
      out.target_behind = ab->behind;
    }
  }
  CV_TRY_ASSIGN(out.remote, repo.preferred_remote());
  CV_TRY_ASSIGN(std::optional<cg::OperationState> op, repo.operation_state());
  if (op) out.operation_info = operation_info(*op);
  if (auto bisect = repo.bisecting()) out.bisecting = *bisect;
  if (out.bisecting) {
    if (auto testing = repo.bisect_testing()) out.bisect_testing = *testing;
    if (auto no_checkout = repo.bisect_no_checkout()) out.bisect_no_checkout = *no_checkout;
    if (auto found = repo.bisect_found()) out.bisect_found = *found;
    if (auto marks = cg::bisect_marks(repo)) out.bisect_marks = *marks;
    if (out.bisect_testing) out.bisect_commit = repo.commit_subject("HEAD");
  }
  // The status in hand already names the unmerged files.
  if (std::any_of(st.entries.begin(), st.entries.end(), [](const auto& e) { return e.unmerged; })) {
    CV_TRY_ASSIGN(out.conflicts, repo.conflicted_paths());
  }
  // Behind by commits made or pushed here, as after dropping a pushed commit,
  // is rewritten too: a pull would bring them back. Commits this checkout only
  // received, as after undoing a pull, are a teammate's to pull.
  if (st.head && st.upstream && st.behind > 0) out.rewritten_here = repo.made_here(*st.head, *st.upstream);
  if (auto stashes = repo.stash_list()) out.stashes = std::move(stashes).value();
  CV_TRY_ASSIGN(out.fetched_ms, repo.remote_read_ms());
  out.workspace = cg::lossy(repo.root.native());
  out.files = file_entries(repo, st, {}, made);
  CV_TRY_ASSIGN(out.branches, repo.branches());
  out.branch = std::move(st.head);
  out.head = std::move(st.oid);
  out.upstream = std::move(st.upstream);
  out.ahead = st.ahead;
  out.behind = st.behind;
  return out;
}

cg::GitResult<std::vector<FileEntry>> status_files(std::string_view folder) {
  CV_TRY_ASSIGN(cg::Repo repo, cg::Repo::open(fs::path(std::string(folder))));
  CV_TRY_ASSIGN(cg::GitStatus st, repo.status());
  return file_entries(repo, st, {}, nullptr, Listing::PathsOnly);
}

cg::GitResult<std::vector<std::string>> untracked(std::string_view root, std::string_view folder) {
  CV_TRY_ASSIGN(cg::Repo repo, cg::Repo::open(fs::path(std::string(root))));
  return repo.untracked_files(folder, kUntrackedLimit);
}

cg::GitResult<WorkspaceStatus> workspace_status(const Engine& engine, platform::NamedMutex& engine_lock,
                                                std::string_view folder) {
  CV_TRY_ASSIGN(cg::Repo repo, cg::Repo::open(fs::path(std::string(folder))));
  std::string top = cg::lossy(repo.root.native());
  made::PathSet made_here;
  {
    auto held = platform::lock_named(engine_lock);
    made_here = made::stream_made(engine, top);
  }
  CV_TRY_ASSIGN(WorkspaceStatus out, status_view(top, &made_here));
  // Taken once every part the page shows was read.
  if (auto digest = track::checkout_digest(repo, out.target)) out.digest = std::move(digest).value();
  return out;
}

}  // namespace cv::core::git
