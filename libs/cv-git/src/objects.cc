/*
 * Asks git for object ids of working files, for blob contents and for word counts. Where absence
 * is an ordinary answer, an existence test runs first, and its failure becomes an empty optional
 * or Missing instead of an error. Bulk hashing sends the paths through standard input and matches
 * the answers to the paths by position.
 */
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "decimal.h"
#include "ops_support.h"

namespace cv::git {

namespace {

// A symbolic link counts as existing, whatever it points at.
bool exists_here(const std::filesystem::path& p) {
  std::error_code ec;
  // An error other than absence, such as a parent folder that may not be searched, also gives
  // false.
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

// One line of "hash-object --stdin-paths". git reads a line that begins with
// a double quote as a C-quoted path and drops a carriage return before the
// line feed, so such paths, and those holding a line feed, go in quoted.
void append_stdin_path(std::string& input, const std::string& path) {
  // A quote further in needs no quoting: a"b goes as it is, while "a is sent as "\"a".
  bool plain = path.find_first_of("\n\r") == std::string::npos && (path.empty() || path[0] != '"');
  if (plain) {
    input += path;
  } else {
    input += '"';
    for (char c : path) {
      switch (c) {
        case '\n': input += "\\n"; break;
        case '\r': input += "\\r"; break;
        case '"': input += "\\\""; break;
        case '\\': input += "\\\\"; break;
        default: input += c;
      }
    }
    input += '"';
  }
  input += '\n';
}

}  // namespace

GitResult<std::optional<Oid>> Repo::hash_file(std::string_view path) const {
  const std::filesystem::path full = root / std::filesystem::path(std::string(path));
  if (!exists_here(full)) return std::optional<Oid>{};
  // --path names the file as the repository knows it, so the attributes and filters of that path
  // apply, while the content comes from the full path.
  CV_TRY_ASSIGN(auto out, run(root, {"hash-object", fmt::format("--path={}", path), "--",
                                     full.native()}));
  CV_TRY_ASSIGN(auto oid, Oid::parse(out));
  return std::optional<Oid>{std::move(oid)};
}

GitResult<std::vector<std::optional<Oid>>> Repo::hash_files(
    const std::vector<std::string>& paths) const {
  // result[i] answers paths[i], and kept holds the positions that were sent to git. With three
  // paths of which the second is missing, kept is {0, 2}, so the second output line lands in
  // result[2] and result[1] stays empty.
  std::vector<std::optional<Oid>> result(paths.size());
  std::vector<size_t> kept;
  std::string input;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!exists_here(root / std::filesystem::path(paths[i]))) continue;
    kept.push_back(i);
    append_stdin_path(input, paths[i]);
  }
  if (kept.empty()) return result;
  // The runner writes the paths from its own thread while this one reads.
  CV_TRY_ASSIGN(auto r, capture_input(command(root, {"hash-object", "--stdin-paths"}), input));
  if (!r.success()) return cv::err(ops::failed_as("hash-object --stdin-paths", r));
  auto lines = collect_lines(lossy(r.out));
  for (size_t k = 0; k < kept.size() && k < lines.size(); ++k) {
    CV_TRY_ASSIGN(auto oid, Oid::parse(lines[k]));
    result[kept[k]] = std::move(oid);
  }
  return result;
}

GitResult<Oid> Repo::empty_tree() const {
  // Given no entries, mktree stores the empty tree and prints its id, so the id suits the
  // repository's own hash format.
  CV_TRY_ASSIGN(auto r, capture(command(root, {"mktree"})));
  if (!r.success()) return cv::err(ops::failed_as("mktree", r));
  return Oid::parse(lossy(r.out));
}

GitResult<BlobRead> Repo::read_blob_capped(const Oid& id, uint64_t cap) const {
  // The ^{blob} suffix makes the test fail for an id that exists but names a tree or a commit,
  // which is then reported as Missing.
  CV_TRY_ASSIGN(auto exists, capture(command(root, {"cat-file", "-e", id.str() + "^{blob}"})));
  if (!exists.success()) return BlobRead{BlobRead::Missing{}};
  CV_TRY_ASSIGN(auto size_text, run(root, {"cat-file", "-s", id.str()}));
  // A size that cannot be read counts as the largest possible one, so the content is not loaded
  // under a smaller cap. A size equal to the cap is still read.
  uint64_t size = read_unsigned<uint64_t>(trim(size_text)).value_or(std::numeric_limits<uint64_t>::max());
  if (size > cap) return BlobRead{BlobRead::TooLarge{size}};
  CV_TRY_ASSIGN(auto bytes, output(command(root, {"cat-file", "blob", id.str()})));
  return BlobRead{BlobRead::Bytes{std::move(bytes), size}};
}

GitResult<std::optional<std::string>> Repo::read_file_at(std::string_view revision,
                                                         std::string_view path) const {
  CV_TRY(refuse_option_like("a revision", revision));
  const std::string object = fmt::format("{}:{}", revision, path);
  CV_TRY_ASSIGN(auto exists, capture(command(root, {"cat-file", "-e", object})));
  // An unknown revision ends here as well as a path the revision lacks.
  if (!exists.success()) return std::optional<std::string>{};
  CV_TRY_ASSIGN(auto bytes, output(command(root, {"cat-file", "blob", object})));
  return std::optional<std::string>{lossy(bytes)};
}

GitResult<std::vector<std::pair<std::string, uint64_t>>> Repo::grep_count(
    std::string_view word) const {
  CV_TRY_ASSIGN(auto r, capture(command(root, {"grep", "--recurse-submodules", "-I", "-c", "-w",
                                               "-F", "-z", "-e", word})));
  // git grep exits with 1 when nothing matches, so that status with an empty error stream is a
  // result without counts, not a failure.
  bool nothing_found = r.code && *r.code == 1 && lossy_trim(r.err).empty();
  if (!r.success() && !nothing_found)
    return cv::err(ops::failed_as(fmt::format("grep -w {}", word), r));
  return parse_grep_counts(lossy(r.out));
}

}  // namespace cv::git
