/*
 * Runs git's tree and index comparisons and turns their NUL-separated output into records and
 * paths. diff_tree_raw() passes git's output to parse_raw(), which reads a header and then its
 * paths, record by record. The first record it cannot read fails the whole parse, so a caller
 * never gets part of a list.
 */
#include "cv/git/changes.h"

#include <algorithm>

#include "cv/git/runner.h"
#include "octal.h"

namespace cv::git {

char change_letter(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added: return 'A';
    case ChangeKind::Deleted: return 'D';
    case ChangeKind::Modified: return 'M';
    case ChangeKind::Renamed: return 'R';
    case ChangeKind::TypeChanged: return 'T';
  }
  // Reached only by a value outside the enum, as the switch has a case for each kind.
  return 'M';
}

namespace changes {

namespace {

std::optional<uint32_t> mode_of(std::string_view s) {
  auto m = read_octal(s);
  // git writes 000000 for the side where an added or deleted file does not exist, so zero becomes
  // none.
  if (!m || *m == 0) return std::nullopt;
  return m;
}

std::optional<Oid> oid_of(std::string_view s) {
  auto id = Oid::parse(s);
  if (!id) return std::nullopt;
  if (id->str().find_first_not_of('0') == std::string::npos) return std::nullopt;
  return std::move(*id);
}

}  // namespace

GitResult<std::vector<RawChange>> diff_tree_raw(const Repo& repo, std::string_view a,
                                                std::string_view b) {
  // Rename detection is set on the command line so that the user's git configuration does not
  // decide it. -M50% pairs files at least half alike, and --no-abbrev gives the full ids the
  // records keep.
  CV_TRY_ASSIGN(std::string out,
                output(command(repo.root, {"-c", "diff.renameLimit=2000", "diff-tree", "-r", "-z",
                                           "--raw", "--no-abbrev", "--no-ext-diff",
                                           "--no-textconv", "-M50%", a, b})));
  return parse_raw(out);
}

GitResult<std::vector<std::string>> index_apart_from(const Repo& repo, std::string_view commit) {
  CV_TRY(refuse_option_like("a commit", commit));
  // --no-renames makes a moved file appear as two paths, the old and the new.
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, {"diff-index", "--cached", "-z", "--name-only",
                                                            "--no-renames", commit, "--"})));
  std::vector<std::string> paths;
  for (size_t pos = 0; pos < out.size();) {
    // Without a closing NUL the last path runs to the end; pos then passes the size and ends the
    // loop.
    const size_t nul = std::min(out.find('\0', pos), out.size());
    if (nul > pos) paths.push_back(lossy(std::string_view(out).substr(pos, nul - pos)));
    pos = nul + 1;
  }
  return paths;
}

GitResult<std::vector<RawChange>> parse_raw(std::string_view output) {
  std::vector<RawChange> list;
  size_t pos = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    while (pos < output.size()) {
      size_t nul = output.find('\0', pos);
      if (nul == std::string_view::npos) nul = output.size();
      std::string_view field = output.substr(pos, nul - pos);
      pos = nul + 1;
      if (!field.empty()) return field;
    }
    return std::nullopt;
  };
  const GitError bad = GitError::Unexpected{"diff-tree"};
  // A header reads ":100644 100644 <old id> <new id> R087". The colon is dropped and five pieces
  // must remain; of the last only the letter counts, not the similarity score.
  while (auto header = next()) {
    std::string_view h = *header;
    if (lossy(h) != h) return cv::err(bad);
    while (!h.empty() && h.front() == ':') h.remove_prefix(1);
    std::string_view piece[5];
    size_t count = 0;
    while (count < 5) {
      size_t sp = h.find(' ');
      piece[count++] = h.substr(0, sp);
      if (sp == std::string_view::npos) break;
      h.remove_prefix(sp + 1);
    }
    if (count < 5) return cv::err(bad);
    std::string_view status = piece[4];
    if (status.empty() || std::string_view("ADMRT").find(status.front()) == std::string_view::npos)
      return cv::err(GitError(GitError::Unexpected{"diff-tree status"}));
    RawChange c;
    switch (status.front()) {
      case 'A': c.kind = ChangeKind::Added; break;
      case 'D': c.kind = ChangeKind::Deleted; break;
      case 'M': c.kind = ChangeKind::Modified; break;
      case 'R': c.kind = ChangeKind::Renamed; break;
      default: c.kind = ChangeKind::TypeChanged; break;
    }
    // A rename is followed by two paths, the old one first, and the other kinds by one. Reading
    // the wrong number would take the next path for a header.
    if (c.kind == ChangeKind::Renamed) {
      auto from = next();
      if (!from) return cv::err(bad);
      c.from = lossy(*from);
    }
    auto path = next();
    if (!path) return cv::err(bad);
    c.path = lossy(*path);
    c.old_mode = mode_of(piece[0]);
    c.new_mode = mode_of(piece[1]);
    c.old_oid = oid_of(piece[2]);
    c.new_oid = oid_of(piece[3]);
    list.push_back(std::move(c));
  }
  return list;
}

}  // namespace changes
}  // namespace cv::git
