/*
 * Compares snapshots whose submodules may be stored as expanded folders, and restores single paths
 * from them. diff_trees takes git's raw diff, folded_above_changes finds the expanded folders
 * above the changes, and fold_changes swaps the stored entries below them for a gitlink change and
 * for changes between two trees rebuilt per submodule. read_markers supplies the content of one
 * side, both for this and for restore. Rebuilding a tree uses a scratch index that is removed
 * afterwards, and a process-wide counter keeps the names of these indexes apart.
 */
#include "cv/git/overlay_diff.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cv/git/batch_objects.h"
#include "cv/git/parallel.h"
#include "cv/git/piped_runs.h"
#include "cv/git/runner.h"
#include "octal.h"
#include "overlay_modes.h"

namespace cv::git {

namespace fs = std::filesystem;

// The commit a submodule stands at on one side: that of the gitlink, or the one noted in the
// marker of an expanded folder. It is empty when the submodule is absent or the marker gave no
// readable commit.
std::optional<Oid> SubmoduleMarkers::commit() const {
  if (auto* g = std::get_if<Gitlink>(&value)) return g->commit;
  if (auto* e = std::get_if<Expanded>(&value)) return e->base;
  return std::nullopt;
}

namespace overlay {

namespace {

constexpr uint32_t kGitlink = 0160000;

std::atomic<uint64_t> g_next_scratch{0};

GitError io_error(int e) { return GitError::io(e); }

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The mode of the first record of "ls-tree -z <tree> -- <path>", if any.
GitResult<std::optional<std::pair<std::optional<uint32_t>, std::string>>> first_record(
    const Repo& repo, std::string_view tree, std::string_view path) {
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, {"ls-tree", "-z", tree, "--", path})));
  auto records = Repo::collect_untracked(out);
  // The two optionals mean different things: an empty outer one says the tree has no such entry,
  // an empty inner one that the entry's mode could not be read.
  if (records.empty()) return std::optional<std::pair<std::optional<uint32_t>, std::string>>();
  std::string_view r = records.front();
  std::optional<uint32_t> mode = read_octal(r.substr(0, r.find(' ')));
  return std::optional<std::pair<std::optional<uint32_t>, std::string>>(
      std::in_place, mode, std::string(r));
}

// The id field of a "<mode> <type> <id>\t<name>" record.
std::string_view record_id(std::string_view record) {
  // The name is cut off first, as its spaces would look like field separators. The returned view
  // points into the record, which has to outlive it.
  std::string_view meta = record.substr(0, record.find('\t'));
  size_t s1 = meta.find(' ');
  if (s1 == std::string_view::npos) return {};
  size_t s2 = meta.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return {};
  std::string_view id = meta.substr(s2 + 1);
  return id.substr(0, id.find(' '));
}

// Whether every existing folder on the way to `full` stays inside the work
// tree once links are resolved: an agent could have planted a link to
// elsewhere, and restore must not write through it.
GitResult<void> check_inside(const fs::path& root, std::string_view path) {
  // The text of the path is tested before the disk is asked. A ".." is refused wherever it stands,
  // so a/../b is turned down although it would stay inside.
  fs::path rel(path);
  auto refuse = [&] {
    return cv::err(GitError::other(
        fmt::format("cannot restore {}: its folder lies outside the work tree", path)));
  };
  if (rel.is_absolute() || path.empty()) return refuse();
  for (const auto& part : rel)
    if (part == "..") return refuse();
  std::error_code ec;
  // The root is resolved too; otherwise a work tree that is itself reached through a link would
  // never match its resolved subfolders.
  fs::path top = fs::canonical(root, ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  // The folders may not exist yet, so the weak form resolves the part that does and appends the
  // rest. The last component is left out here: write_entry deals with a link at that place.
  fs::path parent = fs::weakly_canonical(root / rel.parent_path(), ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  // The comparison goes by path components. For the root /w/tree, the folder /w/tree-old is
  // refused, while a comparison of plain text would accept it as a prefix.
  auto [t, p] = std::mismatch(top.begin(), top.end(), parent.begin(), parent.end());
  if (t != top.end()) return refuse();
  return cv::Ok{};
}

GitResult<void> write_entry(const Repo& repo, const fs::path& full, const BlobEntry& entry) {
  std::error_code ec;
  fs::create_directories(full.parent_path(), ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  // The blob is read before the existing file is touched, so a failing cat-file leaves the old
  // content in place.
  CV_TRY_ASSIGN(std::string bytes, output(command(repo.root, {"cat-file", "blob", entry.second.str()})));
  struct stat st;
  if (::lstat(full.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || entry.first == kLink)) {
    // Replace a link (or put a link in place of a file) instead of writing
    // through it.
    if (::unlink(full.c_str()) != 0) return cv::err(io_error(errno));
  }
  if (entry.first == kLink) {
    if (::symlink(bytes.c_str(), full.c_str()) != 0) return cv::err(io_error(errno));
    return cv::Ok{};
  }
  // With O_NOFOLLOW the open fails if a link stands at the path again after the unlink above.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return cv::err(io_error(errno));
  bool ok = cv::platform::write_all(fd, bytes);
  // fstat, fchmod and close may overwrite errno, so the value from the write is kept for the error
  // below.
  int write_errno = errno;
  struct stat now;
  if (ok && ::fstat(fd, &now) == 0) {
    // The mode given to open applies to new files only, so the execute bits are adjusted here for
    // existing ones as well. An executable entry turns 0640 into 0750, since 0440 shifted by two
    // is 0110; a regular entry turns 0755 into 0644.
    mode_t perms = now.st_mode & 07777;
    mode_t exec = (perms & 0444) >> 2;  // execute wherever reading is allowed
    mode_t want = entry.first == kExecutable ? (perms | exec) : (perms & ~0111);
    if (want != perms) ::fchmod(fd, want);
  }
  ::close(fd);
  if (!ok) return cv::err(io_error(write_errno));
  return cv::Ok{};
}

}  // namespace

// Collects the folders that hold a marker in either tree by listing both trees completely. The
// suffix includes the slash, so a marker name at the top level of a tree does not count. The same
// tree given twice is listed once.
GitResult<std::set<std::string>> tree_names(const Repo& repo, std::string_view a,
                                            std::string_view b) {
  std::set<std::string> names;
  const std::string suffix = fmt::format("/{}", kMarkerName);
  for (std::string_view t : {a, b}) {
    CV_TRY_ASSIGN(std::string out,
                  output(command(repo.root, {"ls-tree", "-r", "-z", "--name-only", t})));
    for (auto& name : Repo::collect_untracked(out)) {
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.insert(name.substr(0, name.size() - suffix.size()));
    }
    if (a == b) break;
  }
  return names;
}

// Finds the id of a file or folder inside a tree through the "<tree>:<path>" notation; a path the
// tree lacks is an error of rev-parse.
GitResult<Oid> tree_entry_oid(const Repo& repo, std::string_view tree, std::string_view path) {
  CV_TRY_ASSIGN(std::string out, run(repo.root, {"rev-parse", fmt::format("{}:{}", tree, path)}));
  return Oid::parse(out);
}

// Reads how a tree records the submodule at path: absent, a plain gitlink, or an expanded folder.
// An entry that is not a gitlink is taken for an expanded folder, so its marker blob has to exist.
GitResult<SubmoduleMarkers> read_markers(const Repo& repo, std::string_view tree,
                                         std::string_view path) {
  CV_TRY_ASSIGN(auto first, first_record(repo, tree, path));
  if (!first) return SubmoduleMarkers{SubmoduleMarkers::Absent{}};
  if (first->first && *first->first == kGitlink) {
    CV_TRY_ASSIGN(Oid id, Oid::parse(record_id(first->second)));
    return SubmoduleMarkers{SubmoduleMarkers::Gitlink{std::move(id)}};
  }
  CV_TRY_ASSIGN(std::string marker,
                output(command(repo.root, {"cat-file", "blob",
                                           fmt::format("{}:{}/{}", tree, path, kMarkerName)})));
  SubmoduleMarkers::Expanded e;
  for (auto& line : Repo::collect_lines(lossy_trim(marker))) {
    if (starts_with(line, "commit ")) {
      // An id that does not parse leaves the base empty instead of failing the read; commit() then
      // reports none for this side.
      auto id = Oid::parse(trim(std::string_view(line).substr(7)));
      e.base = id ? std::optional<Oid>(std::move(*id)) : std::nullopt;
    } else if (starts_with(line, "deleted ")) {
      e.deleted.insert(line.substr(8));
    }
  }
  // Listing the folder's own tree gives names relative to the submodule, the same form the
  // "deleted" lines use.
  CV_TRY_ASSIGN(Oid folder, tree_entry_oid(repo, tree, path));
  CV_TRY_ASSIGN(std::string listing, output(command(repo.root, {"ls-tree", "-r", "-z", folder.str()})));
  const std::string base_prefix = fmt::format("{}/", kBaseFolder);
  for (const auto& record : Repo::collect_untracked(listing)) {
    size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view r = record;
    uint32_t mode = read_octal(r.substr(0, r.find(' '))).value_or(kRegular);
    CV_TRY_ASSIGN(Oid id, Oid::parse(record_id(r)));
    std::string name = record.substr(tab + 1);
    if (name == kMarkerName) continue;
    // With the base prefix removed, src/x.c has the same key in base_files as in files, which lets
    // write_tree and restore look up both with one name.
    if (starts_with(name, base_prefix)) {
      e.base_files.insert_or_assign(name.substr(base_prefix.size()), BlobEntry{mode, std::move(id)});
    } else {
      e.files.insert_or_assign(std::move(name), BlobEntry{mode, std::move(id)});
    }
  }
  return SubmoduleMarkers{std::move(e)};
}

// Names an index file in the git folder without creating it. The process id separates running
// programs and the counter separates calls within one. The path is absolute so that it does not
// depend on the folder git runs in.
GitResult<fs::path> scratch_index_path(const Repo& repo) {
  uint64_t n = g_next_scratch.fetch_add(1);
  CV_TRY_ASSIGN(std::string dir, run(repo.root, {"rev-parse", "--path-format=absolute", "--git-dir"}));
  return fs::path(std::string(trim(dir))) / fmt::format("corvane-scratch-{}-{}", ::getpid(), n);
}

// Builds a tree with the state of side for the given names. A name takes the side's own file if
// there is one, is left out if the side deleted it, and otherwise falls back to the base version
// of the new side, then of the old side. A file edited on the new side alone thus enters the old
// tree in its base version, and the diff shows exactly that edit. A name found nowhere is left
// out.
GitResult<Oid> write_tree(const Repo& repo, const std::set<std::string>& names,
                          const SubmoduleMarkers::Expanded& side,
                          const SubmoduleMarkers::Expanded& new_side,
                          const SubmoduleMarkers::Expanded& old_side) {
  std::string lines;
  for (const auto& name : names) {
    const BlobEntry* used = nullptr;
    if (auto it = side.files.find(name); it != side.files.end()) {
      used = &it->second;
    } else if (side.deleted.count(name)) {
      // Deletion is tested before the base versions, because a deleted file usually has one and
      // would come back through it.
      continue;
    } else if (auto nb = new_side.base_files.find(name); nb != new_side.base_files.end()) {
      used = &nb->second;
    } else if (auto ob = old_side.base_files.find(name); ob != old_side.base_files.end()) {
      used = &ob->second;
    }
    if (!used) continue;
    fmt::format_to(std::back_inserter(lines), "{:o} {}\t{}", used->first, used->second.str(), name);
    lines += '\0';
  }
  CV_TRY_ASSIGN(fs::path scratch, scratch_index_path(repo));
  // The destructor removes the scratch index on the early error returns below too. If the file was
  // never created, the unlink fails without effect.
  struct Remove {
    fs::path p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{scratch};
  // Without entries no index file is made, and write-tree then reads a missing index as an empty
  // one and yields the empty tree.
  if (!lines.empty())
    CV_TRY(run_with_index_input(repo, {"update-index", "--add", "-z", "--index-info"}, scratch,
                                lines));
  Command wt = command(repo.root, {"write-tree"});
  wt.set_env("GIT_INDEX_FILE", scratch.string());
  CV_TRY_ASSIGN(std::string out, output(wt));
  return Oid::parse(lossy(out));
}

namespace {

// Folders few enough to be named on one "ls-tree" command line each.
constexpr size_t kListedFolders = 512;
constexpr size_t kListedBytes = 65536;

// The folders of `folders` whose marker is a blob in `tree`: one "ls-tree"
// reads every tree on the way once, where a "cat-file" lookup per folder
// walks down from the root again each time.
GitResult<std::set<std::string>> listed_markers(const Repo& repo, std::string_view tree,
                                                const std::set<std::string>& folders) {
  std::vector<std::string> args{"ls-tree", "-z", "--full-tree", std::string(tree), "--"};
  for (const auto& f : folders) args.push_back(fmt::format(":(literal){}/{}", f, kMarkerName));
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, std::move(args))));
  const std::string suffix = fmt::format("/{}", kMarkerName);
  std::set<std::string> found;
  for (const auto& record : Repo::collect_untracked(out)) {
    size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view meta = std::string_view(record).substr(0, tab);
    size_t s1 = meta.find(' ');
    // The space belongs to the comparison, so the type field has to be exactly "blob".
    if (s1 == std::string_view::npos || meta.substr(s1 + 1, 5) != "blob ") continue;
    std::string name = record.substr(tab + 1);
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    name.resize(name.size() - suffix.size());
    if (folders.count(name)) found.insert(std::move(name));
  }
  return found;
}

}  // namespace

// A folder with nothing changed under it diffs to nothing, so the whole
// trees need not be listed: only the few folders above a change are asked
// after, and a diff without changes asks nothing.
GitResult<std::set<std::string>> folded_above_changes(const Repo& repo, std::string_view a,
                                                      std::string_view b,
                                                      const std::vector<RawChange>& raw) {
  std::set<std::string> folders;
  auto add_folders = [&](const std::string& path) {
    // For a/b/c.txt this adds a and a/b, but not the file itself.
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
      folders.insert(path.substr(0, cut));
  };
  for (const auto& c : raw) {
    add_folders(c.path);
    // Both ends of a rename matter: the file may have left one submodule for another.
    if (c.from) add_folders(*c.from);
  }
  std::set<std::string> found;
  if (folders.empty()) return found;
  size_t bytes = 0;
  // Estimates the length of the command line, with a fixed allowance per folder on top of the
  // names.
  for (const auto& f : folders) bytes += f.size() + kMarkerName.size() + 12;
  if (folders.size() <= kListedFolders && bytes <= kListedBytes) {
    // The two sides on two threads at once.
    std::vector<std::string_view> sides{a};
    // Equal sides are asked once.
    if (b != a) sides.push_back(b);
    std::vector<GitResult<std::set<std::string>>> listed;
    // An exception out of the parallel run is turned into an error result, as this function
    // reports failures by value.
    try {
      listed = parallel::map(2, sides, [&](std::string_view t) { return listed_markers(repo, t, folders); });
    } catch (const std::exception& e) {
      return cv::err(GitError::other(e.what()));
    }
    for (auto& side : listed) {
      if (!side) return cv::err(std::move(side).error());
      found.merge(*side);
    }
    return found;
  }
  // A name with a line break cannot stand on a line of the batch input.
  if (std::any_of(folders.begin(), folders.end(),
                  [](const std::string& f) { return f.find('\n') != std::string::npos; }))
    return tree_names(repo, a, b);
  // Too many folders for a command line go through one batch process instead. Each folder has two
  // lines, side a before side b, so folders x and y own the answers 0 and 1, and 2 and 3. The loop
  // below relies on walking the same sorted set in the same order.
  std::string input;
  for (const auto& f : folders)
    for (std::string_view t : {a, b}) fmt::format_to(std::back_inserter(input), "{}:{}/{}\n", t, f, kMarkerName);
  CV_TRY_ASSIGN(std::string out, tree::spawn_batch(repo, "cat-file", "--batch-check=%(objecttype)", input));
  auto lines = Repo::collect_lines(lossy(out));
  size_t i = 0;
  for (const auto& f : folders) {
    // The index moves on for both sides whatever the answer, which keeps folder and answer in
    // step. A marker that is missing on one side gives a line other than "blob".
    for (int side = 0; side < 2; ++side, ++i)
      if (i < lines.size() && lines[i] == "blob") found.insert(f);
  }
  return found;
}

// The raw diff has to come first, since its paths decide which folders are looked up for markers.
GitResult<std::vector<OverlayChange>> diff_trees(const Repo& repo, std::string_view a,
                                                 std::string_view b) {
  CV_TRY_ASSIGN(auto raw, changes::diff_tree_raw(repo, a, b));
  CV_TRY_ASSIGN(auto subs, folded_above_changes(repo, a, b, raw));
  return fold_changes(repo, a, b, std::move(raw), subs);
}

// Rewrites a raw diff so that changes below the folders in subs appear as changes of the
// submodule. Entries elsewhere pass through untouched. With no such folder the input order is kept
// and git is not run.
GitResult<std::vector<OverlayChange>> fold_changes(const Repo& repo, std::string_view a,
                                                   std::string_view b, std::vector<RawChange> raw,
                                                   const std::set<std::string>& subs) {
  std::vector<OverlayChange> result;
  auto inside_sub = [&](const std::string& path) {
    // The test for the slash keeps the folder lib from claiming libs/x.c.
    for (const auto& p : subs)
      if (path == p || (path.size() > p.size() && starts_with(path, p) && path[p.size()] == '/'))
        return true;
    return false;
  };
  for (auto& c : raw)
    if (subs.empty() || !inside_sub(c.path)) result.push_back({std::move(c), std::nullopt});
  if (subs.empty()) return result;
  for (const auto& p : subs) {
    CV_TRY_ASSIGN(SubmoduleMarkers ma, read_markers(repo, a, p));
    CV_TRY_ASSIGN(SubmoduleMarkers mb, read_markers(repo, b, p));
    auto ca = ma.commit(), cb = mb.commit();
    // Two sides with no known commit compare equal and give no gitlink change.
    if (ca != cb) {
      RawChange g;
      g.path = p;
      g.old_oid = ca;
      g.new_oid = cb;
      // A side without a commit keeps its mode unset, in line with its empty id.
      if (ca) g.old_mode = kGitlink;
      if (cb) g.new_mode = kGitlink;
      g.kind = !ca ? ChangeKind::Added : !cb ? ChangeKind::Deleted : ChangeKind::Modified;
      result.push_back({std::move(g), std::nullopt});
    }
    static const SubmoduleMarkers::Expanded kEmpty{};
    const auto* eb = std::get_if<SubmoduleMarkers::Expanded>(&mb.value);
    const auto* ea = std::get_if<SubmoduleMarkers::Expanded>(&ma.value);
    const SubmoduleMarkers::Expanded& new_side = eb ? *eb : kEmpty;
    // The old side's own edits count only while both sides stand at the same commit. After a move
    // to another commit the old side is empty, so the new side's edits are shown against the
    // versions of their new base commit, and the move itself is the gitlink change above.
    const SubmoduleMarkers::Expanded& old_side = (ea && ca == cb) ? *ea : kEmpty;
    // A path takes part if either side changed or deleted it. Base versions add no names; they
    // serve as the fallback in write_tree.
    std::set<std::string> names(new_side.deleted.begin(), new_side.deleted.end());
    for (const auto& [n, e] : new_side.files) names.insert(n);
    for (const auto& [n, e] : old_side.files) names.insert(n);
    names.insert(old_side.deleted.begin(), old_side.deleted.end());
    // Both calls get both sides for the fallback. If a file was edited on the old side and is back
    // at its base on the new one, the new tree finds it in the old side's base files, and the diff
    // shows the edit being undone.
    CV_TRY_ASSIGN(Oid old_tree, write_tree(repo, names, old_side, new_side, old_side));
    CV_TRY_ASSIGN(Oid new_tree, write_tree(repo, names, new_side, new_side, old_side));
    CV_TRY_ASSIGN(auto inner, changes::diff_tree_raw(repo, old_tree.str(), new_tree.str()));
    const std::string prefix = p + "/";
    for (auto& c : inner) {
      // The inner diff names paths relative to the submodule, so the folder goes in front again,
      // for the source of a rename too.
      c.path = prefix + c.path;
      if (c.from) c.from = prefix + *c.from;
      // The change travels with the two rebuilt trees and the prefix, because inside those trees
      // its path has no prefix.
      result.push_back({std::move(c), SubmoduleContext{old_tree.str(), new_tree.str(), prefix}});
    }
  }
  // Submodule changes were appended behind the others, so the list is sorted by path; entries with
  // equal paths keep their order.
  if (result.size() >= 2)
    std::stable_sort(result.begin(), result.end(), [](const OverlayChange& x, const OverlayChange& y) {
      return x.change.path < y.change.path;
    });
  return result;
}

// The same comparison for callers that need no submodule context; the paths still carry the
// submodule's folder.
GitResult<std::vector<RawChange>> changes_between(const Repo& repo, std::string_view a,
                                                  std::string_view b) {
  CV_TRY_ASSIGN(auto list, diff_trees(repo, a, b));
  std::vector<RawChange> out;
  out.reserve(list.size());
  for (auto& c : list) out.push_back(std::move(c.change));
  return out;
}

// Looks up one path in a commit of the submodule and copies its blob into the outer repository,
// where write_entry reads it. The answer is empty when the commit has no blob at that path.
GitResult<std::optional<BlobEntry>> submodule_entry(const Repo& repo, const Repo& sub,
                                                    std::string_view commit,
                                                    std::string_view path) {
  CV_TRY_ASSIGN(auto map, tree_blobs(sub, commit, {std::string(path)}));
  auto it = map.find(std::string(path));
  if (it == map.end()) return std::optional<BlobEntry>();
  CV_TRY(copy_objects(repo, sub, {it->second.second}));
  return std::optional<BlobEntry>(it->second);
}

// Puts one path of the work tree back to its state in rev. It first looks for the submodule the
// path lies in, expanded or plain, and leaves the work to restore_from_tree if there is none.
// Inside a submodule the expanded content is asked first and the recorded commit second.
GitResult<void> restore(const Repo& repo, std::string_view rev, std::string_view path) {
  CV_TRY(check_inside(repo.root, path));
  CV_TRY_ASSIGN(Oid tree, repo.tree_of(rev));
  CV_TRY_ASSIGN(auto subs, tree_names(repo, tree.str(), tree.str()));
  std::optional<std::string> folder;
  for (const auto& p : subs) {
    // A character must follow the slash, so the submodule folder itself is not treated as a path
    // inside it.
    if (path.size() > p.size() + 1 && starts_with(path, p) && path[p.size()] == '/') {
      folder = p;
      break;
    }
  }
  if (!folder) {
    // Walks up from the nearest folder: for a/b/c it asks for a/b and then a, and stops at the
    // first gitlink.
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      std::string_view dir = path.substr(0, slash);
      CV_TRY_ASSIGN(auto first, first_record(repo, tree.str(), dir));
      if (first && first->first && *first->first == kGitlink) {
        folder = std::string(dir);
        break;
      }
    }
  }
  if (!folder) return restore_from_tree(repo, rev, {std::string(path)});
  std::string rel(path.substr(folder->size() + 1));
  CV_TRY_ASSIGN(SubmoduleMarkers m, read_markers(repo, tree.str(), *folder));
  std::optional<BlobEntry> version;
  // Tells two empty versions apart: decided with no version means the file was deleted in that
  // snapshot, undecided means the expansion does not mention it.
  bool decided = false;
  if (auto* e = std::get_if<SubmoduleMarkers::Expanded>(&m.value)) {
    if (auto it = e->files.find(rel); it != e->files.end()) {
      version = it->second;
      decided = true;
    } else if (e->deleted.count(rel)) {
      decided = true;
    } else if (auto b = e->base_files.find(rel); b != e->base_files.end()) {
      version = b->second;
      decided = true;
    }
  }
  // A path the expansion does not mention was not recorded as changed, so its version comes from
  // the submodule's commit. If no commit is known either, the work tree is left as it is.
  if (!decided) {
    auto commit = m.commit();
    if (!commit) return cv::Ok{};
    CV_TRY_ASSIGN(Repo sub, Repo::open(repo.root / *folder));
    CV_TRY_ASSIGN(version, submodule_entry(repo, sub, commit->str(), rel));
  }
  fs::path full = repo.root / fs::path(path);
  // The path did not exist in that state, so restoring it means removing it. A link is removed
  // itself, not its target.
  if (!version) {
    std::error_code ec;
    fs::remove(full, ec);
    return cv::Ok{};
  }
  return write_entry(repo, full, *version);
}

}  // namespace overlay
}  // namespace cv::git
