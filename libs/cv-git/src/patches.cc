/*
 * Turns the changes between two git trees into per-file patches by running git diff and splitting
 * and counting its text. Plain changes are grouped so that one run serves several files, while
 * renames and names git would quote get a run each; batches run in parallel and the joined result
 * is sorted by path. Every text from a git run that becomes a patch passes through finish_patch,
 * which counts first and shortens afterwards. The overlay part at the end also handles folded-in
 * submodules, whose files are diffed between the submodule's own trees and then reported under
 * their outer paths.
 */
#include "cv/git/patches.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "cv/git/overlay_diff.h"
#include "cv/git/parallel.h"
#include "cv/git/runner.h"

namespace cv::git::patch {

namespace {

constexpr size_t kWorkers = 8;
constexpr size_t kMaxBatch = 64;
constexpr size_t kBatchBytes = 16384;
// The mode git gives a tree entry that names a submodule's commit instead of a blob.
constexpr uint32_t kGitlink = 0160000;

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

// Moves back from `cut` out of a multi-byte character.
size_t char_boundary(std::string_view text, size_t cut) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character. For "aé" (61 C3 A9) a cut of 2 lands on
  // A9 and moves back to 1, which drops the whole é.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

bool by_path(const FilePatch& a, const FilePatch& b) { return a.change.path < b.change.path; }

// git would quote such a path in the header, so a combined run's sections
// could not be found by name.
bool needs_own_run(const RawChange& c) {
  // A combined run has rename detection off and accepts a header only when both names are equal,
  // so a rename would find no section there.
  if (c.from) return true;
  for (unsigned char ch : c.path)
    if (ch < 0x20 || ch == '"' || ch == '\\' || ch == 0x7F) return true;
  return false;
}

// The text goes through lossy before anyone measures it, so limits and offsets count bytes of the
// converted text, not of git's raw output.
GitResult<std::string> diff_text(const Repo& repo, std::vector<std::string> args) {
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, std::move(args))));
  return lossy(out);
}

// Result lists of the pool's tasks, joined; the first error in task order.
GitResult<std::vector<FilePatch>> join_results(std::vector<GitResult<std::vector<FilePatch>>> parts) {
  std::vector<FilePatch> all;
  for (auto& part : parts) {
    // One failed part discards the patches of all the others; callers get the full list or an
    // error.
    if (!part) return cv::err(std::move(part).error());
    for (auto& p : *part) all.push_back(std::move(p));
  }
  return all;
}

}  // namespace

// The -c settings and flags override the user's git configuration, so the headers keep the a/ and
// b/ prefixes that file_patches looks for. Positions matter to callers: file_patches inserts an
// option at index 13, where `from` stands, blob_hunks removes the final "--", and paths are
// appended after it.
std::vector<std::string> diff_args(std::string_view from, std::string_view to) {
  return {"-c",        "diff.noprefix=false", "-c",          "diff.mnemonicPrefix=false",
          "-c",        "core.quotePath=false", "diff",       "--no-color",
          "--no-ext-diff", "--no-textconv",   "-M50%",       "--src-prefix=a/",
          "--dst-prefix=b/", std::string(from), std::string(to), "--"};
}

// Counts lines, additions and deletions over the whole text, then shortens it to at most `limit`
// bytes. The counts therefore describe the full patch even when `truncated` is set.
FilePatch finish_patch(const RawChange& change, std::string text, uint64_t limit) {
  FilePatch p;
  p.change = change;
  bool in_hunk = false;
  std::string_view t = text;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    std::string_view line = t.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++p.lines;
    pos = end + 1;
    if (starts_with(line, "diff --git ")) {
      // Leaving the hunk here keeps the next header's "---" and "+++" lines out of the counts.
      // File content can't be taken for a header, as each content line in a hunk starts with a
      // space, '+' or '-'.
      in_hunk = false;
    } else if (starts_with(line, "@@")) {
      in_hunk = true;
    } else if (!in_hunk) {
      if (starts_with(line, "Binary files ")) p.binary = true;
    } else if (!line.empty() && line[0] == '+') {
      ++p.additions;
    } else if (!line.empty() && line[0] == '-') {
      ++p.deletions;
    }
  }
  // Keeps whole lines where it can: "ab\ncdef" with a limit of 5 becomes "ab\n". If no newline
  // comes before the cut, the first line is itself cut at a character boundary; a limit of 0
  // leaves an empty text.
  if (text.size() > limit) {
    size_t cut = char_boundary(text, static_cast<size_t>(limit));
    size_t nl = cut == 0 ? std::string::npos : text.rfind('\n', cut - 1);
    text.resize(nl == std::string::npos ? cut : nl + 1);
    p.truncated = true;
  }
  p.text = std::move(text);
  return p;
}

GitResult<FilePatch> file_patch(const Repo& repo, std::string_view from, std::string_view to,
                                const RawChange& change, uint64_t limit) {
  auto args = diff_args(from, to);
  // Git needs both names to pair them as a rename; given the new one alone it would show an added
  // file. The literal prefix keeps characters such as * and [ in a name from acting as a pattern.
  if (change.from) args.push_back(":(literal)" + *change.from);
  args.push_back(":(literal)" + change.path);
  CV_TRY_ASSIGN(std::string text, diff_text(repo, std::move(args)));
  return finish_patch(change, std::move(text), limit);
}

GitResult<std::vector<FilePatch>> file_patches(const Repo& repo, std::string_view from,
                                               std::string_view to,
                                               const std::vector<RawChange>& changes,
                                               uint64_t limit) {
  auto args = diff_args(from, to);
  // Comes after -M50% and so overrides it, which makes both names in each header the same.
  args.insert(args.begin() + 13, "--no-renames");  // just before `from`
  for (const auto& c : changes) args.push_back(":(literal)" + c.path);
  CV_TRY_ASSIGN(std::string text, diff_text(repo, std::move(args)));
  std::unordered_map<std::string, std::string> sections;
  // Points into the map; later insertions leave it valid because unordered_map doesn't move its
  // elements.
  std::string* current = nullptr;
  std::string_view t = text;
  size_t pos = 0;
  constexpr std::string_view kHeader = "diff --git a/";
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    std::string_view line = t.substr(pos, end - pos);
    pos = end;
    if (starts_with(line, kHeader)) {
      std::string_view rest = line.substr(kHeader.size());
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
      current = nullptr;
      // With equal names of length n the rest is n + 3 + n bytes, thus always odd. "x.c b/x.c" has
      // 9, so half is 3 and the middle is " b/". Splitting by length also works for a name that
      // itself contains " b/".
      if (rest.size() >= 3 && rest.size() % 2 == 1) {
        size_t half = (rest.size() - 3) / 2;
        std::string_view a = rest.substr(0, half), mid = rest.substr(half, 3),
                         b = rest.substr(half + 3);
        // A repeated header for the same path adds to the same section, as when git shows a change
        // of file type as a deletion and a creation.
        if (mid == " b/" && a == b) current = &sections[std::string(a)];
      }
      if (current) current->append(line);
      continue;
    }
    if (current) current->append(line);
  }
  std::vector<FilePatch> out;
  out.reserve(changes.size());
  for (const auto& c : changes) {
    auto it = sections.find(c.path);
    if (it != sections.end()) {
      std::string section = std::move(it->second);
      // Each section is used once; a second change with the same path gets its own run below, as
      // does a path with no section.
      sections.erase(it);
      out.push_back(finish_patch(c, std::move(section), limit));
    } else {
      CV_TRY_ASSIGN(FilePatch p, file_patch(repo, from, to, c, limit));
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Keeps the order of the changes and limits a batch by count and by path bytes. The count is an
// eighth of the changes, rounded up, and at most 64: 20 changes give batches of 3, 1000 give
// batches of 64. A path too long for the byte limit still gets a batch of its own.
std::vector<std::vector<RawChange>> split_batches(const std::vector<RawChange>& changes) {
  std::vector<std::vector<RawChange>> batches;
  const size_t n = changes.size();
  const size_t largest = n == 0 ? 1 : std::min(kMaxBatch, (n + 7) / 8);
  size_t weight = 0;
  for (const auto& c : changes) {
    size_t len = c.path.size();
    if (!batches.empty() && batches.back().size() < largest && weight + len <= kBatchBytes) {
      batches.back().push_back(c);
      weight += len + 12;
    } else {
      batches.push_back({c});
      weight = len + 12;
    }
  }
  return batches;
}

GitResult<std::vector<FilePatch>> review_patches(const Repo& repo, std::string_view from,
                                                 std::string_view to, uint64_t limit) {
  CV_TRY_ASSIGN(auto list, changes::diff_tree_raw(repo, from, to));
  return patches_of(repo, from, to, std::move(list), limit);
}

GitResult<std::vector<FilePatch>> patches_of(const Repo& repo, std::string_view from, std::string_view to,
                                             std::vector<RawChange> list, uint64_t limit) {
  // Sorting first puts neighbouring paths in the same batch and makes the batches independent of
  // the caller's order.
  std::stable_sort(list.begin(), list.end(),
                   [](const RawChange& a, const RawChange& b) { return a.path < b.path; });
  std::vector<std::vector<RawChange>> batches;
  std::vector<RawChange> plain;
  for (auto& c : list) {
    if (needs_own_run(c)) {
      batches.push_back({std::move(c)});
    } else {
      plain.push_back(std::move(c));
    }
  }
  for (auto& b : split_batches(plain)) batches.push_back(std::move(b));
  if (batches.empty()) return std::vector<FilePatch>{};
  std::vector<GitResult<std::vector<FilePatch>>> parts;
  try {
    parts = parallel::map(kWorkers, batches,
                          [&](const std::vector<RawChange>& batch)
                              -> GitResult<std::vector<FilePatch>> {
                            // Changes that need their own run arrive here as batches of one, and
                            // file_patch leaves rename detection on for them.
                            if (batch.size() == 1) {
                              CV_TRY_ASSIGN(FilePatch p, file_patch(repo, from, to, batch[0], limit));
                              return std::vector<FilePatch>{std::move(p)};
                            }
                            return file_patches(repo, from, to, batch, limit);
                          });
  } catch (const std::exception& e) {
    return cv::err(GitError::other(e.what()));
  }
  CV_TRY_ASSIGN(auto all, join_results(std::move(parts)));
  // Needed again because the batches of single changes were placed ahead of the plain ones.
  std::stable_sort(all.begin(), all.end(), by_path);
  return all;
}

GitResult<FilePatch> overlay_patch(const Repo& repo, std::string_view from, std::string_view to,
                                   const OverlayChange& oc, uint64_t limit) {
  const RawChange& c = oc.change;
  if (!oc.context) {
    // A submodule moved from one commit to another gets its patch written here without running
    // git: one line removed, one added, four lines in all. The limit isn't applied, and an absent
    // id leaves its place blank.
    if (c.old_mode == kGitlink && c.new_mode == kGitlink) {
      FilePatch p;
      p.change = c;
      p.text = fmt::format("diff --git a/{0} b/{0}\n@@ -1 +1 @@\n-Subproject commit {1}\n"
                           "+Subproject commit {2}\n",
                           c.path, c.old_oid ? c.old_oid->str() : "",
                           c.new_oid ? c.new_oid->str() : "");
      p.additions = 1;
      p.deletions = 1;
      p.lines = 4;
      return p;
    }
    return file_patch(repo, from, to, c, limit);
  }
  RawChange inner = c;
  const size_t cut = oc.context->prefix.size();
  // The submodule's trees know the file without the outer folder: with prefix "lib/", "lib/a.c"
  // becomes "a.c". The min keeps substr from throwing when the path is shorter than the prefix.
  inner.path = inner.path.substr(std::min(cut, inner.path.size()));
  if (inner.from) inner.from = inner.from->substr(std::min(cut, inner.from->size()));
  CV_TRY_ASSIGN(FilePatch p, file_patch(repo, oc.context->old_tree, oc.context->new_tree, inner, limit));
  // Restores the outer path and modes in the record; the patch text keeps the inner names in its
  // headers.
  p.change = c;
  return p;
}

GitResult<std::string> blob_hunks(const Repo& repo, const std::optional<Oid>& old_id,
                                  const std::optional<Oid>& new_id) {
  CV_TRY_ASSIGN(Oid a, write_blob(repo, old_id));
  CV_TRY_ASSIGN(Oid b, write_blob(repo, new_id));
  auto args = diff_args(a.str(), b.str());
  // Drops the closing "--", as two blobs are compared and no paths follow.
  args.pop_back();
  CV_TRY_ASSIGN(std::string text, diff_text(repo, std::move(args)));
  size_t at = text.find("\n@@");
  // No hunk, as for equal or binary contents, gives an empty string. Otherwise the result starts
  // at the first "@@", without the header lines that name the blobs.
  if (at == std::string::npos) return std::string();
  return text.substr(at + 1);
}

// Picks whole lines after the skipped ones, up to max_bytes; the last value tells whether the
// window reaches the end of the text. For "aa\nbb\ncc\n", skipping 1 line with 4 bytes allowed
// gives 3 to 6 and false. Skipping past the end gives an empty window there and true.
TextWindow text_window(std::string_view text, size_t skip_lines, size_t max_bytes) {
  size_t start = 0;
  for (size_t i = 0; i < skip_lines; ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {text.size(), text.size(), true};
    start = nl + 1;
  }
  std::string_view rest = text.substr(start);
  if (rest.size() <= max_bytes) return {start, text.size(), true};
  size_t cut = char_boundary(rest, max_bytes);
  size_t len;
  size_t nl = cut == 0 ? std::string_view::npos : rest.rfind('\n', cut - 1);
  if (nl != std::string_view::npos) {
    len = nl + 1;
  } else {
    // A first line longer than max_bytes is returned whole, so a window never comes back empty
    // while text remains and a caller paging by lines can advance.
    size_t first = rest.find('\n');
    len = first == std::string_view::npos ? rest.size() : first + 1;
  }
  return {start, start + len, start + len == text.size()};
}

}  // namespace cv::git::patch

namespace cv::git::overlay {

GitResult<std::vector<FilePatch>> changes_for_steps(const Repo& repo, std::string_view a,
                                                    std::string_view b, uint64_t limit) {
  CV_TRY_ASSIGN(auto raw, changes::diff_tree_raw(repo, a, b));
  if (raw.empty()) return std::vector<FilePatch>{};
  // Without folded-in submodules the changes are the trees' own: their
  // patches come from a few batched runs, not one run per file. Those runs
  // start while the markers are looked for, as folded folders are rare; when
  // there are some, the runs' patches are dropped.
  std::optional<GitResult<std::set<std::string>>> subs;
  std::optional<GitResult<std::vector<FilePatch>>> plain;
  try {
    parallel::map(2, std::vector<int>{0, 1}, [&](int task) {
      if (task == 0) {
        subs.emplace(folded_above_changes(repo, a, b, raw));
      } else {
        plain.emplace(patch::patches_of(repo, a, b, raw, limit));
      }
      return 0;
    });
  } catch (const std::exception& e) {
    return cv::err(GitError::other(e.what()));
  }
  // The marker search is judged first: its error wins, and an error from the batched runs counts
  // only when no folded folder was found.
  if (!*subs) return cv::err(std::move(*subs).error());
  if ((*subs)->empty()) return std::move(*plain);
  // `raw` may be moved only now, since both tasks above read it by reference.
  CV_TRY_ASSIGN(auto records, fold_changes(repo, a, b, std::move(raw), **subs));
  // If no record belongs to a folded submodule, the batched way still serves, but with the list
  // fold_changes returned instead of the trees' own.
  if (std::none_of(records.begin(), records.end(), [](const OverlayChange& c) { return c.context.has_value(); })) {
    std::vector<RawChange> list;
    list.reserve(records.size());
    for (auto& r : records) list.push_back(std::move(r.change));
    return patch::patches_of(repo, a, b, std::move(list), limit);
  }
  std::vector<GitResult<FilePatch>> results;
  try {
    results = parallel::map(8, records, [&](const OverlayChange& c) {
      return patch::overlay_patch(repo, a, b, c, limit);
    });
  } catch (const std::exception& e) {
    return cv::err(GitError::other(e.what()));
  }
  std::vector<FilePatch> out;
  out.reserve(results.size());
  for (auto& r : results) {
    if (!r) return cv::err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace cv::git::overlay
