/*
 * Makes uncommitted work inside submodules part of a snapshot by replacing their gitlinks in a
 * private index with ordinary entries. For a dirty submodule, expand gathers the changed paths,
 * puts the needed blobs into the outer repository and returns index lines for a marker, the
 * current files and links, and the versions at the submodule's HEAD. build joins the lines of the
 * submodules and then edits the private index in two steps, removal before addition. A submodule
 * whose expansion fails is reported as skipped and keeps its gitlink.
 */
#include "cv/git/overlay.h"

#include <set>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "cv/git/piped_runs.h"
#include "cv/git/runner.h"
#include "octal.h"
#include "overlay_modes.h"

namespace cv::git::overlay {

namespace fs = std::filesystem;

namespace {

// Bounds the command line of one "ls-tree": 1200 paths are read in three runs of 500, 500 and 200.
constexpr size_t kPathsPerListing = 500;

// The submodule's lines for the index, or nothing when it is left alone.
GitResult<std::optional<std::string>> expand(const Repo& repo, const std::string& dir,
                                             const SnapshotOptions& options) {
  // A submodule that cannot be opened, or that has no commit yet, is no error: the empty answer
  // makes build keep its gitlink.
  auto opened = Repo::open(repo.root / dir);
  if (!opened) return std::optional<std::string>();
  const Repo& sub = *opened;
  CV_TRY_ASSIGN(std::optional<Oid> head, sub.rev_parse_verify("HEAD"));
  if (!head) return std::optional<std::string>();
  CV_TRY_ASSIGN(UntrackedScan scan, snapshot::untracked_and_ignore_files(sub, options));
  std::unordered_set<std::string> excluded;
  for (auto& s : scan.skipped) excluded.insert(std::move(s.path));
  CV_TRY_ASSIGN(GitStatus status, sub.status());
  std::set<std::string> changed;
  for (const auto& e : status.entries) {
    if (e.submodule) continue;  // nested submodules stay out of the overlay
    // A rename touches two paths. The old one, if gone from disk, is later classified as missing
    // and noted as deleted in the marker.
    if (e.orig_path) changed.insert(*e.orig_path);
    // An untracked entry can stand for a whole folder, so ls-files names the files below it, and
    // those the scan skipped are left out here.
    if (e.y == '?') {
      CV_TRY_ASSIGN(std::string out,
                    output(command(sub.root, {"ls-files", "--others", "--exclude-standard", "-z",
                                              "--", e.path})));
      for (auto& p : Repo::collect_untracked(out))
        if (!excluded.count(p)) changed.insert(std::move(p));
    } else {
      changed.insert(e.path);
    }
  }
  {
    // The outer repository's ignore rules count as well, so the paths are asked with the
    // submodule's folder in front: src/x.c in libs/a becomes libs/a/src/x.c.
    std::vector<std::string> full;
    full.reserve(changed.size());
    for (const auto& p : changed) full.push_back(dir + "/" + p);
    CV_TRY_ASSIGN(auto ignored, repo.check_ignore(full));
    for (auto it = changed.begin(); it != changed.end();) {
      if (ignored.count(dir + "/" + *it)) {
        it = changed.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (changed.empty()) return std::optional<std::string>();
  std::vector<std::string> paths(changed.begin(), changed.end());
  // Paths that HEAD does not have, such as new files, are simply absent from base.
  CV_TRY_ASSIGN(auto base, tree_blobs(sub, head->str(), paths));
  {
    // The base blobs live in the submodule's object store. They are copied because the index lines
    // below make the outer repository refer to them.
    std::vector<Oid> ids;
    ids.reserve(base.size());
    for (const auto& [p, entry] : base) ids.push_back(entry.second);
    CV_TRY(copy_objects(repo, sub, ids));
  }
  // The state on disk decides from here on, not the status entry: a path that is gone becomes a
  // "deleted" line, whatever kind of change was reported.
  ClassifiedPaths kinds = classify_paths(sub.root, paths);
  std::string stdin_paths;
  for (const auto& f : kinds.files) stdin_paths += dir + "/" + f + "\n";
  CV_TRY_ASSIGN(std::string hashed, run_with_index_input(
                                        repo, {"hash-object", "-w", "--stdin-paths"},
                                        std::nullopt, stdin_paths));
  auto lines = Repo::collect_lines(lossy(hashed));
  std::vector<Oid> file_ids;
  for (const auto& l : lines) {
    CV_TRY_ASSIGN(Oid id, Oid::parse(l));
    file_ids.push_back(std::move(id));
  }
  // Ids and files are paired by position, so with a differing count a file could be stored under
  // another file's content.
  if (file_ids.size() != kinds.files.size())
    return cv::err(GitError(GitError::Unexpected{"hash-object"}));
  // The marker is plain text, one "commit <id>" line followed by one "deleted <path>" line per
  // missing path. read_markers parses this form, so the two must change together.
  std::string marker = fmt::format("commit {}\n", head->str());
  for (const auto& m : kinds.missing) marker += fmt::format("deleted {}\n", m);
  CV_TRY_ASSIGN(Oid marker_id, store_blob(repo, marker));
  std::string buffer;
  // For the submodule libs/a, the file src/x.c goes to libs/a/src/x.c and its version at HEAD to
  // the same relative path below the base folder. The marker lies directly in libs/a.
  push_index_line(buffer, dir, kRegular, marker_id, kMarkerName);
  for (size_t i = 0; i < kinds.files.size(); ++i)
    push_index_line(buffer, dir, kinds.executable[i] ? kExecutable : kRegular, file_ids[i],
                    kinds.files[i]);
  // git stores a link as a blob holding its target text. The target is read and stored as such,
  // since hashing by path would follow the link.
  for (const auto& link : kinds.links) {
    std::error_code ec;
    fs::path target = fs::read_symlink(sub.root / link, ec);
    if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
    CV_TRY_ASSIGN(Oid id, store_blob(repo, lossy(target.native())));
    push_index_line(buffer, dir, kLink, id, link);
  }
  for (const auto& [p, entry] : base)
    push_index_line(buffer, dir, entry.first, entry.second, fmt::format("{}/{}", kBaseFolder, p));
  return std::optional<std::string>(std::move(buffer));
}

}  // namespace

// Maps those of the given paths that are blobs in the tree to their mode and id. Folders, gitlinks
// and paths the tree lacks do not appear. An empty list starts no git at all, which matters
// because "ls-tree" without paths would list the whole top level.
GitResult<std::map<std::string, BlobEntry>> tree_blobs(const Repo& repo, std::string_view tree,
                                                       const std::vector<std::string>& paths) {
  std::map<std::string, BlobEntry> map;
  for (size_t start = 0; start < paths.size(); start += kPathsPerListing) {
    std::vector<std::string> args{"ls-tree", "-z", std::string(tree), "--"};
    size_t end = std::min(paths.size(), start + kPathsPerListing);
    args.insert(args.end(), paths.begin() + static_cast<ptrdiff_t>(start),
                paths.begin() + static_cast<ptrdiff_t>(end));
    CV_TRY_ASSIGN(std::string out, output(command(repo.root, std::move(args))));
    for (const auto& piece : Repo::collect_untracked(out)) {
      size_t tab = piece.find('\t');
      if (tab == std::string::npos) continue;
      // In "100644 blob <id>", s1 is 6 and s2 is 11, so the type is the four characters from 7 and
      // the id starts at 12. Cutting at the tab first keeps spaces in the file name out of this
      // search.
      std::string_view meta = std::string_view(piece).substr(0, tab);
      size_t s1 = meta.find(' ');
      if (s1 == std::string_view::npos) continue;
      size_t s2 = meta.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) continue;
      std::string_view type = meta.substr(s1 + 1, s2 - s1 - 1);
      std::string_view id_text = meta.substr(s2 + 1);
      id_text = id_text.substr(0, id_text.find(' '));
      if (type != "blob") continue;
      uint32_t mode = read_octal(meta.substr(0, s1)).value_or(kRegular);
      CV_TRY_ASSIGN(Oid id, Oid::parse(id_text));
      map.insert_or_assign(piece.substr(tab + 1), BlobEntry{mode, std::move(id)});
    }
  }
  return map;
}

// Appends one record for "update-index -z --index-info". The mode is printed in octal without a
// leading zero, and the closing NUL lets a name hold a line break.
void push_index_line(std::string& buffer, std::string_view dir, uint32_t mode, const Oid& id,
                     std::string_view name) {
  fmt::format_to(std::back_inserter(buffer), "{:o} {}\t{}/{}", mode, id.str(), dir, name);
  buffer += '\0';
}

GitResult<Oid> store_blob(const Repo& repo, std::string_view bytes) {
  CV_TRY_ASSIGN(std::string out, run_with_index_input(repo, {"hash-object", "-w", "--stdin"},
                                                           std::nullopt, bytes));
  return Oid::parse(lossy(out));
}

// Sorts the paths by what is on disk now. A path that lstat cannot read counts as missing, and a
// folder goes into none of the lists.
ClassifiedPaths classify_paths(const fs::path& root, const std::vector<std::string>& paths) {
  ClassifiedPaths out;
  for (const auto& p : paths) {
    // lstat describes a link itself; stat would report its target, and the link would be taken for
    // a file.
    struct stat st;
    if (::lstat((root / p).c_str(), &st) != 0) {
      out.missing.push_back(p);
    } else if (S_ISLNK(st.st_mode)) {
      out.links.push_back(p);
    } else if (!S_ISDIR(st.st_mode)) {
      out.files.push_back(p);
      // The owner's execute bit decides. This list grows together with files, so the same index
      // means the same path in both.
      out.executable.push_back((st.st_mode & 0100) != 0);
    }
  }
  return out;
}

// Tells whether the index holds a submodule entry; 160000 is the mode git gives a gitlink.
GitResult<bool> has_gitlinks(const Repo& repo) {
  CV_TRY_ASSIGN(std::string modes,
                output(command(repo.root, {"ls-files", "-z", "--format=%(objectmode)"})));
  for (const auto& m : Repo::collect_untracked(modes))
    if (m == "160000") return true;
  return false;
}

GitResult<bool> has_gitlinks(const Repo& repo, const Oid& base) {
  CV_TRY_ASSIGN(bool in_index, has_gitlinks(repo));
  if (in_index) return true;
  // A gitlink of the tree that the index lacks is one of its differences.
  CV_TRY_ASSIGN(std::string raw,
                output(command(repo.root, {"diff-index", "--cached", "-z", "--raw", "--no-renames", base.str(), "--"})));
  // Records of a header (":<old mode> <new mode> ...") and one path.
  auto fields = Repo::collect_untracked(raw);
  // --no-renames keeps one path per record, so headers stand at the even positions.
  for (size_t i = 0; i < fields.size(); i += 2) {
    std::string_view header = fields[i];
    if (header.starts_with(':')) header.remove_prefix(1);
    size_t space = header.find(' ');
    if (header.substr(0, space) == "160000") return true;
    // In "100644 160000 ..." the first space is at 6, and the seven characters from 7 are the new
    // mode with its space. The old mode was tested just above.
    if (space != std::string_view::npos && header.substr(space + 1, 7) == "160000 ") return true;
  }
  return false;
}

GitResult<std::vector<SkippedPath>> build(const Repo& repo, const fs::path& private_index,
                                          const SnapshotOptions& options) {
  CV_TRY_ASSIGN(bool gitlinks, has_gitlinks(repo));
  if (!gitlinks) return std::vector<SkippedPath>{};
  CV_TRY_ASSIGN(GitStatus status, repo.status());
  std::vector<std::string> taken;
  // A submodule that merely stands at another commit is not taken, because a gitlink can record
  // that by itself.
  for (const auto& e : status.entries)
    if (e.submodule && (e.submodule->modified || e.submodule->untracked)) taken.push_back(e.path);
  std::string buffer;
  std::vector<std::string> expanded;
  std::vector<SkippedPath> skipped;
  for (const auto& dir : taken) {
    auto lines = expand(repo, dir, options);
    // One submodule that fails does not stop the rest; its folder is reported with the error text.
    if (!lines) {
      skipped.push_back({dir, {SkipReason::Error{lines.error().message()}}});
      continue;
    }
    if (!*lines) continue;
    buffer += **lines;
    expanded.push_back(dir);
  }
  if (expanded.empty()) return skipped;
  // The gitlinks go first: an index cannot hold P and entries below P/.
  std::vector<std::string> args{"update-index", "--force-remove", "--"};
  args.insert(args.end(), expanded.begin(), expanded.end());
  Command rm = command(repo.root, std::move(args));
  // Without this variable the removal would hit the repository's own index.
  rm.set_env("GIT_INDEX_FILE", private_index.string());
  CV_TRY(output(rm));
  CV_TRY(run_with_index_input(repo, {"update-index", "--add", "-z", "--index-info"},
                                   private_index, buffer));
  return skipped;
}

}  // namespace cv::git::overlay
