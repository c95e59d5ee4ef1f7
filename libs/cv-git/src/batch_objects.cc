/*
 * Turns git's plumbing output into values: ls-tree records become file and gitlink entries, and
 * cat-file answers become sizes or texts keyed by object id. The tree listings pass their records
 * through parse_entry, while batch_check writes its ids with lines_input, runs git through
 * spawn_batch and reads the answer line by line. read_blobs goes through a BlobStream instead, and
 * batch_reader parses a batch answer already held in memory. No state is kept between calls.
 */
#include "cv/git/batch_objects.h"

#include "cv/git/blob_stream.h"
#include "cv/git/runner.h"
#include "decimal.h"

namespace cv::git {

// Appends to the buffer without clearing it. The 41 is 40 hex digits and a newline, so 3 ids
// reserve 123 more bytes; it is only a size hint.
void lines_input(const std::vector<Oid>& items, std::string& buffer) {
  buffer.reserve(buffer.size() + items.size() * 41);
  for (const auto& id : items) {
    buffer += id.str();
    buffer += '\n';
  }
}
void lines_input(const std::vector<std::string>& items, std::string& buffer) {
  for (const auto& s : items) {
    buffer += s;
    buffer += '\n';
  }
}

namespace tree {

namespace {
// Splits at single blanks; at most `max` pieces are kept.
std::vector<std::string_view> blank_pieces(std::string_view s, size_t max) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // With max 3, "a b c d" gives "a", "b" and "c" and drops the rest, so callers need only test for
  // too few pieces. Two blanks in a row give an empty piece.
  while (out.size() < max) {
    size_t sp = s.find(' ', i);
    if (sp == std::string_view::npos) {
      out.push_back(s.substr(i));
      break;
    }
    out.push_back(s.substr(i, sp - i));
    i = sp + 1;
  }
  return out;
}
}  // namespace

GitResult<ParsedEntry> parse_entry(std::string_view record) {
  std::string text = lossy(record);
  // The first tab ends the metadata; the path after it may hold tabs of its own, which -z leaves
  // unquoted.
  size_t tab = text.find('\t');
  if (tab == std::string::npos) return cv::err(GitError(GitError::Unexpected{"ls-tree"}));
  auto meta = blank_pieces(std::string_view(text).substr(0, tab), 3);
  if (meta.size() < 3) return cv::err(GitError(GitError::Unexpected{"ls-tree"}));
  bool file = meta[1] == "blob" && meta[0] != "120000";
  bool link = meta[1] == "commit";
  // Symbolic links (mode 120000) and subtrees are no error: the result then holds neither a file
  // nor a gitlink, and callers pass over it.
  if (!file && !link) return ParsedEntry{};
  CV_TRY_ASSIGN(Oid id, Oid::parse(meta[2]));
  TreeEntry e{text.substr(tab + 1), std::move(id)};
  if (file) return ParsedEntry{FileEntry{std::move(e)}};
  return ParsedEntry{GitlinkEntry{std::move(e)}};
}

GitResult<TreeEntries> list_full(const Repo& repo, std::string_view tree) {
  CV_TRY_ASSIGN(std::string out,
                output(command(repo.root, {"ls-tree", "-r", "-z", "--full-tree", tree})));
  TreeEntries entries;
  for (const auto& piece : Repo::collect_untracked(out)) {
    CV_TRY_ASSIGN(ParsedEntry parsed, parse_entry(piece));
    if (auto* f = std::get_if<FileEntry>(&parsed)) entries.files.push_back(std::move(f->entry));
    if (auto* g = std::get_if<GitlinkEntry>(&parsed))
      entries.gitlinks.push_back(std::move(g->entry));
  }
  return entries;
}

// A missing path, and a file or folder at that path, both give an empty optional; only a failed
// git run or a malformed record is an error.
GitResult<std::optional<Oid>> gitlink_at(const Repo& repo, std::string_view tree,
                                         std::string_view path) {
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, {"ls-tree", "-z", tree, "--", path})));
  for (const auto& piece : Repo::collect_untracked(out)) {
    CV_TRY_ASSIGN(ParsedEntry parsed, parse_entry(piece));
    if (auto* g = std::get_if<GitlinkEntry>(&parsed)) {
      if (g->entry.path == path) return std::optional<Oid>(std::move(g->entry.oid));
      return std::optional<Oid>();
    }
  }
  return std::optional<Oid>();
}

GitResult<std::string> spawn_batch(const Repo& repo, std::string_view mode1,
                                   std::string_view mode2, std::string_view input) {
  Command cmd = command(repo.root, {mode1, mode2});
  // The platform runner feeds stdin from a writer thread while draining
  // both outputs, so neither side can stall on a full pipe.
  CV_TRY_ASSIGN(Captured c, capture_input(cmd, input));
  if (!c.success()) return cv::err(failed(cmd, c));
  return std::move(c.out);
}

GitResult<BlobSizes> batch_check(const Repo& repo, const std::vector<Oid>& ids) {
  BlobSizes sizes;
  if (ids.empty()) return sizes;
  std::string input;
  lines_input(ids, input);
  CV_TRY_ASSIGN(std::string out, spawn_batch(repo, "cat-file", "--batch-check", input));
  std::string text = lossy(out);
  for (const auto& line : Repo::collect_lines(text)) {
    auto p = blank_pieces(line, 3);
    // An unknown id is answered with "<id> missing", which is two pieces, so it stays out of the
    // map, as trees and commits do. Callers find such ids by their absence.
    if (p.size() < 3 || p[1] != "blob") continue;
    auto size = read_unsigned<uint64_t>(p[2]);
    if (!size) continue;
    auto id = Oid::parse(p[0]);
    if (!id) continue;
    sizes[std::move(*id)] = *size;
  }
  return sizes;
}

GitResult<BlobTexts> read_blobs(const Repo& repo, const std::vector<Oid>& ids, uint64_t limit) {
  // One git run: each answer's header gives its size, so no "--batch-check"
  // run need come first.
  CV_TRY_ASSIGN(BlobStream stream, BlobStream::start_unsized(repo, ids, limit));
  BlobTexts texts;
  CV_TRY(stream.take_rest(texts));
  CV_TRY(stream.finish());
  return texts;
}

// Each answer is a header line, the content and one newline. For "<40 digits> blob 5", the newline
// is at 47, the content starts at 48 and the next header at 48 + 5 + 1 = 54. Unlike batch_check, a
// "missing" answer fails the whole parse.
GitResult<BlobTexts> batch_reader(std::string_view out) {
  BlobTexts texts;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos)
      return cv::err(GitError(GitError::Unexpected{"cat-file --batch"}));
    std::string header = lossy(out.substr(pos, nl - pos));
    auto p = blank_pieces(header, 3);
    if (p.size() < 3) return cv::err(GitError(GitError::Unexpected{"cat-file --batch"}));
    auto size = read_unsigned<uint64_t>(p[2]);
    if (!size) return cv::err(GitError(GitError::Unexpected{"cat-file"}));
    size_t start = nl + 1;
    // Compared with the bytes left rather than by adding to start, so a huge size cannot overflow
    // the sum.
    if (*size > out.size() - start)
      return cv::err(GitError(GitError::Unexpected{"cat-file --batch"}));
    CV_TRY_ASSIGN(Oid id, Oid::parse(p[0]));
    texts[std::move(id)] = lossy(out.substr(start, *size));
    pos = start + *size + 1;
  }
  return texts;
}

}  // namespace tree
}  // namespace cv::git
