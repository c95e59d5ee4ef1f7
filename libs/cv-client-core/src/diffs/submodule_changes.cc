/*
 * Builds the part of a diff that lies inside submodules, either between two given commits
 * (tree_changes) or from the recorded commit to the files now on disk (worktree_changes). Both
 * open the submodule's own checkout, add a record for it to the target, turn its patches into
 * entries under the submodule's path, and recurse into nested submodules up to a depth limit.
 * Neither returns an error: what cannot be read becomes a note or is left out. The two _all
 * functions give each item a Diff of its own, and merge_parts joins such parts.
 */
#include <filesystem>

#include "cv/core/diffs/diff.h"
#include "cv/git/changes.h"
#include "cv/git/parallel.h"
#include "cv/git/snapshot.h"

namespace cv::core::diff {
namespace {

namespace fs = std::filesystem;
using cv::git::Oid;
using cv::git::Repo;

// One side is enough, as a submodule that was added or removed has the gitlink mode on the other
// side missing.
bool is_gitlink(const cv::git::FilePatch& p) {
  return p.change.old_mode == cv::git::kGitlinkMode || p.change.new_mode == cv::git::kGitlinkMode;
}

std::optional<std::string> branch_of(const Repo& repo) {
  auto b = repo.current_branch();
  return b ? *b : std::nullopt;
}

// No commit stands for the empty tree, so a newly added submodule shows its files as added and a
// removed one shows them as deleted. A failed lookup gives nothing instead, and patches_between
// then returns no patches.
std::optional<Oid> tree_or_empty(const Repo& repo, const std::optional<Oid>& commit) {
  auto tree = commit ? repo.tree_of(commit->str()) : repo.empty_tree();
  if (!tree) return std::nullopt;
  return *tree;
}

std::vector<cv::git::FilePatch> patches_between(const Repo& repo, const std::optional<Oid>& a,
                                                const std::optional<Oid>& b) {
  if (!a || !b) return {};
  auto patches = cv::git::patch::review_patches(repo, a->str(), b->str(), cv::git::kReviewPatchLimit);
  return patches ? std::move(*patches) : std::vector<cv::git::FilePatch>{};
}

std::optional<Oid> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = Oid::parse(*text);
  return id ? std::optional<Oid>(*id) : std::nullopt;
}

// Whether the submodule's status lists the patch's path.
bool listed(const git::FileEntry& entry, const std::string& path) {
  for (const auto& child : entry.children) {
    // Checked before submodule children are passed over, so the old path of a rename matches for
    // any child.
    if (child.orig_path && *child.orig_path == path) return true;
    if (child.submodule) continue;
    if (child.path == path) return true;
    // An entry ending in a slash stands for a whole folder: "new/" lists "new/a.txt".
    if (!child.path.empty() && child.path.back() == '/' && path.starts_with(child.path)) return true;
  }
  return false;
}

}  // namespace

// Git searches upwards for a repository, so opening a submodule folder that is not checked out can
// find the enclosing one. Comparing the canonical root with the folder rules that out, and also
// copes with symbolic links.
std::optional<Repo> open_own_checkout(const fs::path& folder) {
  auto repo = Repo::open(folder);
  if (!repo) return std::nullopt;
  std::error_code a, b;
  auto want = fs::canonical(folder, a);
  auto top = fs::canonical(repo->root, b);
  if (a || b || want != top) return std::nullopt;
  return std::move(*repo);
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 10)); }
std::string short_id(const Oid& id) { return short_id(id.str()); }

// The prefix must end in a slash or be empty: "lib/" and "a.c" give "lib/a.c", with "lib" as the
// submodule.
FileDiff change_entry(const std::string& prefix, cv::git::FilePatch patch, std::optional<std::string> source,
                      bool uncommitted) {
  const auto& c = patch.change;
  FileDiff f;
  f.path = prefix + c.path;
  if (c.from) f.old_path = prefix + *c.from;
  f.op = std::string(1, cv::git::change_letter(c.kind));
  // A blob id is kept only for a side that has a file: a deletion has no new one, an addition no
  // old one, and a gitlink's id names a commit.
  if (c.new_oid && c.kind != cv::git::ChangeKind::Deleted && c.new_mode != cv::git::kGitlinkMode)
    f.new_blob = c.new_oid->str();
  if (c.old_oid && c.kind != cv::git::ChangeKind::Added && c.old_mode != cv::git::kGitlinkMode)
    f.old_blob = c.old_oid->str();
  if (!prefix.empty()) {
    std::string s = prefix;
    while (!s.empty() && s.back() == '/') s.pop_back();
    f.submodule = std::move(s);
  }
  f.patch = std::move(patch.text);
  f.additions = patch.additions;
  f.deletions = patch.deletions;
  f.patch_lines = patch.lines;
  f.binary = patch.binary;
  f.truncated = patch.truncated;
  f.source = std::move(source);
  f.uncommitted = uncommitted;
  return f;
}

// An empty from means the submodule was added, an empty to that it was removed. The prefix is the
// full path from the outermost repository, without a trailing slash.
void tree_changes(const Repo& repo, const std::string& prefix, const std::optional<Oid>& from,
                  const std::optional<Oid>& to, unsigned depth, Diff& target) {
  SubmoduleDiff record;
  record.path = prefix;
  if (from) record.from = from->str();
  if (to) record.to = to->str();
  const std::string files = prefix + "/";
  auto sub = open_own_checkout(repo.root / prefix);
  if (!sub) {
    record.note = "not checked out here, so its files cannot be shown";
    target.submodules.push_back(std::move(record));
    return;
  }
  record.branch = branch_of(*sub);
  std::vector<std::string> missing;
  // The log and the patches need both commits, so one absent from this checkout ends the work here
  // with a note. At most two can be missing, which is why the text joins only two.
  for (const auto* id : {&from, &to}) {
    if (*id && !sub->commit_exists((*id)->str())) missing.push_back(short_id(**id));
  }
  if (!missing.empty()) {
    std::string joined = missing[0];
    if (missing.size() > 1) joined += " and " + missing[1];
    record.note = joined + " not in this checkout; fetch the submodule to see its files";
    target.submodules.push_back(std::move(record));
    return;
  }
  if (to) {
    std::optional<std::string_view> base;
    if (from) base = from->str();
    auto log = sub->short_log(base, to->str(), kSubmoduleCommits);
    if (log) record.commits = std::move(*log);
  }
  std::vector<SubmoduleDescent> nested;
  for (auto& p : patches_between(*sub, tree_or_empty(*sub, from), tree_or_empty(*sub, to))) {
    if (is_gitlink(p)) {
      SubmoduleDescent d{p.change.path, {}, {}};
      if (p.change.old_oid) d.from = p.change.old_oid->str();
      if (p.change.new_oid) d.to = p.change.new_oid->str();
      nested.push_back(std::move(d));
      continue;
    }
    target.files.push_back(change_entry(files, std::move(p), std::nullopt, false));
  }
  // Added before the recursion, so a submodule's record comes ahead of those nested in it.
  target.submodules.push_back(std::move(record));
  // Depth starts at 0, so with a limit of 2 the levels 0, 1 and 2 are shown and nothing below
  // them.
  if (depth + 1 > kSubmoduleDepth) return;
  for (const auto& n : nested) {
    tree_changes(repo, files + n.path, parsed(n.from), parsed(n.to), depth + 1, target);
  }
}

// Collects two layers: commits between the one the parent records and the submodule's head, then
// files not yet committed on top of that head. A file changed in both appears twice, the second
// time marked uncommitted.
void worktree_changes(const Repo& parent, const std::string& prefix, const git::FileEntry& entry, unsigned depth,
                      Diff& target) {
  const std::string full = prefix + entry.path;
  const std::string files = full + "/";
  SubmoduleDiff record;
  record.path = full;
  auto sub = open_own_checkout(parent.root / entry.path);
  if (!sub) {
    record.note = std::string(kNotCheckedOut);
    target.submodules.push_back(std::move(record));
    return;
  }
  record.branch = branch_of(*sub);
  std::optional<Oid> recorded, head;
  // The parent's HEAD holds the submodule as a commit id. A submodule not yet committed there has
  // none, and the first layer is then skipped.
  if (auto r = parent.rev_parse_verify("HEAD:" + entry.path); r && *r) recorded = **r;
  if (auto h = sub->head_oid(); h && *h) head = **h;
  if (recorded) record.from = recorded->str();
  if (head) record.to = head->str();
  if (recorded && head && *recorded != *head) {
    record.unrecorded = true;
    if (sub->commit_exists(recorded->str())) {
      auto log = sub->short_log(recorded->str(), head->str(), kSubmoduleCommits);
      if (log) record.commits = std::move(*log);
      for (auto& p : patches_between(*sub, tree_or_empty(*sub, recorded), tree_or_empty(*sub, head))) {
        if (!is_gitlink(p)) target.files.push_back(change_entry(files, std::move(p), std::nullopt, false));
      }
    } else {
      record.note = "the recorded commit " + short_id(*recorded) + " is not in this checkout";
    }
  }
  if (head) {
    // The working files are captured as a tree so they can be compared with the head like any
    // other tree; without a head commit there is nothing to compare.
    auto snap = cv::git::snapshot::take(*sub, cv::git::SnapshotOptions::defaults(), std::nullopt, "worktree");
    if (snap) {
      auto patches = cv::git::patch::review_patches(*sub, head->str(), snap->tree.str(), cv::git::kReviewPatchLimit);
      if (patches) {
        for (auto& p : *patches) {
          // The snapshot may differ from the head in more than the status reported, so only paths
          // listed in the entry are shown and counted.
          if (is_gitlink(p) || !listed(entry, p.change.path)) continue;
          ++record.uncommitted;
          target.files.push_back(change_entry(files, std::move(p), std::nullopt, true));
        }
      }
    }
  }
  target.submodules.push_back(std::move(record));
  if (depth + 1 >= kSubmoduleDepth + 1) return;
  for (const auto& child : entry.children) {
    // A child's path is relative to this submodule, so the submodule becomes the parent and its
    // own path the prefix.
    if (child.submodule) worktree_changes(*sub, files, child, depth + 1, target);
  }
}

// Each item writes to a fresh Diff, so the parallel calls share no target.
std::vector<Diff> tree_changes_all(const Repo& repo, const std::vector<SubmoduleDescent>& items) {
  return cv::git::parallel::map(kSubmoduleThreads, items, [&](const SubmoduleDescent& item) {
    Diff d;
    tree_changes(repo, item.path, parsed(item.from), parsed(item.to), 0, d);
    return d;
  });
}

std::vector<Diff> worktree_changes_all(const Repo& repo, const std::vector<git::FileEntry>& entries) {
  return cv::git::parallel::map(kSubmoduleThreads, entries, [&](const git::FileEntry& entry) {
    Diff d;
    worktree_changes(repo, "", entry, 0, d);
    return d;
  });
}

// Appends in the order of the parts and moves only files and submodules; other fields of a part
// are not carried over.
void merge_parts(Diff& into, std::vector<Diff> parts) {
  for (auto& p : parts) {
    for (auto& f : p.files) into.files.push_back(std::move(f));
    for (auto& s : p.submodules) into.submodules.push_back(std::move(s));
  }
}

}  // namespace cv::core::diff
