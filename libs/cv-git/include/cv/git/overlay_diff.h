// Reading overlay trees back: the changes between two snapshots with the
// work of folded-in submodules compared as if it were the repository's own,
// and putting one path of a snapshot back into the work tree (inside a
// submodule too). The agent engine records a turn's file changes with
// changes_between and undoes a turn with restore. No state but a scratch
// index counter; diff_trees may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/git/changes.h"
#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/overlay.h"
#include "cv/git/repo.h"

namespace cv::git {

// What a snapshot holds at a submodule path.
struct SubmoduleMarkers {
  struct Absent {};
  struct Gitlink {
    Oid commit;
  };
  struct Expanded {
    std::optional<Oid> base;                        // the marker's "commit" line
    std::map<std::string, overlay::BlobEntry> files;       // current versions
    std::set<std::string> deleted;                         // the marker's "deleted" lines
    std::map<std::string, overlay::BlobEntry> base_files;  // under ".corvane-base/"
  };
  std::variant<Absent, Gitlink, Expanded> value;
  std::optional<Oid> commit() const;
};

struct SubmoduleContext {
  std::string old_tree;  // synthetic trees of the folder on each side
  std::string new_tree;
  std::string prefix;  // the submodule path and "/"
};

struct OverlayChange {
  RawChange change;  // full paths from the repository root
  std::optional<SubmoduleContext> context;
};

namespace overlay {

// Submodule folders (paths holding a marker) of either tree.
GitResult<std::set<std::string>> tree_names(const Repo& repo, std::string_view a,
                                            std::string_view b);
GitResult<SubmoduleMarkers> read_markers(const Repo& repo, std::string_view tree,
                                         std::string_view path);
// "rev-parse <tree>:<path>".
GitResult<Oid> tree_entry_oid(const Repo& repo, std::string_view tree, std::string_view path);
// A fresh "corvane-scratch-<pid>-<n>" path in the git folder.
GitResult<std::filesystem::path> scratch_index_path(const Repo& repo);
// A tree of one chosen entry per name from `side`, else the bases.
GitResult<Oid> write_tree(const Repo& repo, const std::set<std::string>& names,
                          const SubmoduleMarkers::Expanded& side,
                          const SubmoduleMarkers::Expanded& new_side,
                          const SubmoduleMarkers::Expanded& old_side);
// The changes from snapshot a to b, submodule work included, sorted by path:
// fold_changes of the raw changes and the folded folders above them.
GitResult<std::vector<OverlayChange>> diff_trees(const Repo& repo, std::string_view a,
                                                 std::string_view b);
// The folders above the raw changes of a to b that hold a submodule marker
// in either tree.
GitResult<std::set<std::string>> folded_above_changes(const Repo& repo, std::string_view a,
                                                      std::string_view b,
                                                      const std::vector<RawChange>& raw);
// The raw changes of a to b with the work of the folded folders `subs`
// compared as the submodules' own.
GitResult<std::vector<OverlayChange>> fold_changes(const Repo& repo, std::string_view a,
                                                   std::string_view b, std::vector<RawChange> raw,
                                                   const std::set<std::string>& subs);
GitResult<std::vector<RawChange>> changes_between(const Repo& repo, std::string_view a,
                                                  std::string_view b);
// Puts `path` (from the root, "/"-separated) back as snapshot `rev` holds it:
// written, or removed when the snapshot has no file there. Refused when a
// folder on the way resolves outside the work tree.
GitResult<void> restore(const Repo& repo, std::string_view rev, std::string_view path);
// The blob at `path` in the submodule's commit, copied into `repo`.
GitResult<std::optional<BlobEntry>> submodule_entry(const Repo& repo, const Repo& sub,
                                                    std::string_view commit,
                                                    std::string_view path);

}  // namespace overlay
}  // namespace cv::git
