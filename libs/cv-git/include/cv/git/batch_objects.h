// Tree listings and batch object reads: one "ls-tree" run per tree, and
// "cat-file --batch-check" and "cat-file --batch" runs for any number of
// blobs, fed their ids on standard input. Used by the
// readers of many file texts (architecture readings) and by the overlay code.
// No state; safe from any thread (each call has its own git processes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cv/git/git_error.h"
#include "cv/git/oid.h"
#include "cv/git/repo.h"

namespace cv::git {

struct OidHash {
  size_t operator()(const Oid& id) const { return std::hash<std::string>{}(id.str()); }
};

// One kept record of a listing: the path (unquoted, from the tree's root)
// and the object id.
struct TreeEntry {
  std::string path;
  Oid oid;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// Regular and executable files (links left out), and submodule commits, in
// git's listing order.
struct TreeEntries {
  std::vector<TreeEntry> files;
  std::vector<TreeEntry> gitlinks;
};

using BlobSizes = std::unordered_map<Oid, uint64_t, OidHash>;
using BlobTexts = std::unordered_map<Oid, std::string, OidHash>;

// The readers of blob texts ask with this limit.
inline constexpr uint64_t kBlobTextLimit = 16777216;

// Appends each item's text and "\n" (the stdin of batch runs).
void lines_input(const std::vector<Oid>& items, std::string& buffer);
void lines_input(const std::vector<std::string>& items, std::string& buffer);

namespace tree {

struct FileEntry {
  TreeEntry entry;
};
struct GitlinkEntry {
  TreeEntry entry;
};
// A file, a gitlink, or nothing (a tree or a symbolic link).
using ParsedEntry = std::variant<std::monostate, FileEntry, GitlinkEntry>;

// One NUL-separated record of "ls-tree -z".
GitResult<ParsedEntry> parse_entry(std::string_view record);
// "ls-tree -r -z --full-tree <tree>".
GitResult<TreeEntries> list_full(const Repo& repo, std::string_view tree);
// The submodule commit recorded at exactly `path`.
GitResult<std::optional<Oid>> gitlink_at(const Repo& repo, std::string_view tree,
                                         std::string_view path);
// Sizes of the ids that are blobs; no git for an empty list.
GitResult<BlobSizes> batch_check(const Repo& repo, const std::vector<Oid>& ids);
// Texts of the blobs of at most `limit` bytes (lossy UTF-8), in one
// "cat-file --batch" run that passes over the rest.
GitResult<BlobTexts> read_blobs(const Repo& repo, const std::vector<Oid>& ids, uint64_t limit);
// The text (lossy UTF-8) of blob `id` from the work-tree file `file`, when
// that is a regular file of at most `limit` bytes holding exactly the blob's
// bytes (they hash to the id, in the id's own hash): then no git need run.
// A changed, missing or unreadable file, or one that git's filters change on
// checkout, gives nothing, and git is asked.
std::optional<std::string> work_tree_text(const std::filesystem::path& file, const Oid& id, uint64_t limit);
// The size of the work-tree file `file` when it is a regular file of at most
// `limit` bytes, the only kind work_tree_text takes: a first look that reads
// none of its bytes.
std::optional<uint64_t> work_tree_size(const std::filesystem::path& file, uint64_t limit);
// "git cat-file <mode>" with `input` on standard input; its standard output.
GitResult<std::string> spawn_batch(const Repo& repo, std::string_view mode1,
                                   std::string_view mode2, std::string_view input);
// The answers of "cat-file --batch".
GitResult<BlobTexts> batch_reader(std::string_view output);

}  // namespace tree
}  // namespace cv::git
