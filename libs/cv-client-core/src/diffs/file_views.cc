/*
 * Serves the contents behind a diff: whole text, byte windows, hunks and the next differing spot
 * of two blobs. A blob may live in the submodule or in the top checkout, so each request goes
 * through candidates, which opens both in that order, and most go on through find_blob. Hunks are
 * read in pieces, and a small process-wide cache keeps the finished text together with the place
 * where the last piece ended, so reading onward does not rescan from the top.
 */
#include "cv/core/diffs/file_views.h"

#include <algorithm>
#include <deque>

#include "cv/core/diffs/diff.h"
#include "cv/git/runner.h"
#include "cv/git/blob_cache.h"
#include "cv/git/objects.h"
#include "cv/git/patches.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::diff {
namespace {

using cv::git::GitError;
using cv::git::GitResult;
using cv::git::Oid;
using cv::git::Repo;

constexpr std::string_view kNotHere = "this version of the file is not in this checkout; fetch to see it";

// One computed hunks text and where its last reader stopped. `next_line` and `next_byte` name the
// same spot and must change together, or a later piece would start at the wrong line.
struct HunkCursor {
  std::string repo;
  std::string key;
  std::string hunks;
  std::uint64_t next_line = 0;
  std::uint64_t next_byte = 0;
};

// `mutex` guards the list and the cursors within its entries.
struct HunkCache {
  platform::NamedMutex mutex{"hunks lock"};
  std::deque<HunkCursor> entries;  // newest first
};

HunkCache& hunk_cache() {
  static HunkCache* cache = new HunkCache();  // lives to the end of the process
  return *cache;
}

// The submodule path with its slashes trimmed; none when nothing is left or
// it climbs out of the checkout.
std::optional<std::string> submodule_path(const std::optional<std::string>& submodule) {
  if (!submodule) return std::nullopt;
  std::string_view s = *submodule;
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::size_t start = 0;
  // Checks each part between slashes, so "a/../b" is refused while "a..b" passes. After the last
  // part `start` is one past the length, which ends the loop.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(s);
}

// Whether the checkout records a submodule at `path`, in its index or HEAD.
bool is_gitlink(const Repo& repo, const std::string& path) {
  // The index is asked first, so a submodule that is staged but not yet committed counts. An error
  // from either lookup reads as "not recorded".
  if (auto in_index = repo.index_gitlink(path); in_index && *in_index) return true;
  auto in_head = repo.tree_gitlink("HEAD", path);
  return in_head && *in_head;
}

}  // namespace

// Opens the repositories a blob may be in, the submodule before the top. A submodule that is not
// recorded or does not open is left out without an error. The top is always last, so a successful
// result is never empty.
GitResult<std::vector<Repo>> candidates(const std::string& folder, const std::optional<std::string>& submodule) {
  CV_TRY_ASSIGN(auto repo, Repo::open(folder));
  std::vector<Repo> out;
  if (auto path = submodule_path(submodule); path && is_gitlink(repo, *path)) {
    if (auto sub = open_own_checkout(repo.root / *path)) out.push_back(std::move(*sub));
  }
  out.push_back(std::move(repo));
  return out;
}

// Looks for the blob in each candidate and returns it as text. Only a missing blob moves the
// search on; one that is too large or binary was found, so its error is the answer.
GitResult<std::string> file_text(const std::string& folder, const std::optional<std::string>& submodule,
                                 const std::string& blob) {
  CV_TRY_ASSIGN(auto repos, candidates(folder, submodule));
  CV_TRY_ASSIGN(auto id, Oid::parse(blob));
  for (const auto& repo : repos) {
    CV_TRY_ASSIGN(auto read, repo.read_blob_capped(id, kTextViewBytes));
    if (std::holds_alternative<cv::git::BlobRead::Missing>(read.value)) continue;
    if (const auto* big = std::get_if<cv::git::BlobRead::TooLarge>(&read.value)) {
      return err(GitError::other("the file is too large to show whole (" + std::to_string(big->size / 1024) +
                                 " KB)"));
    }
    auto& bytes = std::get<cv::git::BlobRead::Bytes>(read.value).bytes;
    // A NUL byte anywhere marks the content as binary.
    if (bytes.find('\0') != std::string::npos) return err(GitError::other("it is a binary file"));
    return cv::git::lossy(bytes);
  }
  return err(GitError::other(std::string(kNotHere)));
}

// Finds one repository that holds all the asked blobs, so callers can hand two of them to a single
// git operation. One blob in the submodule and the other in the top is not a match. Sizes come
// back in the order asked, which callers rely on when they index the result.
GitResult<FoundBlobs> find_blob(const std::string& folder, const std::optional<std::string>& submodule,
                                const std::vector<std::string>& blobs) {
  CV_TRY_ASSIGN(auto repos, candidates(folder, submodule));
  std::vector<Oid> ids;
  for (const auto& b : blobs) {
    CV_TRY_ASSIGN(auto id, Oid::parse(b));
    ids.push_back(std::move(id));
  }
  for (auto& repo : repos) {
    FoundBlobs found{repo, {}};
    bool all = true;
    for (const auto& id : ids) {
      CV_TRY_ASSIGN(auto size, cv::git::bytes::blob_size(repo, id));
      if (!size) {
        all = false;
        break;
      }
      found.blobs.emplace_back(id, *size);
    }
    if (all) return found;
  }
  return err(GitError::other(std::string(kNotHere)));
}

GitResult<std::pair<std::uint64_t, std::string>> file_bytes(const std::string& folder,
                                                            const std::optional<std::string>& submodule,
                                                            const std::string& blob, std::uint64_t offset,
                                                            std::uint64_t length,
                                                            const std::optional<std::filesystem::path>& cache) {
  CV_TRY_ASSIGN(auto found, find_blob(folder, submodule, {blob}));
  const auto& [id, size] = found.blobs.front();
  // A request larger than kByteWindow is cut to it. The size returned beside the bytes is the
  // whole blob's, so the caller can tell how much remains.
  CV_TRY_ASSIGN(auto bytes, cv::git::bytes::read_blob_to(found.repo, id, size, offset,
                                                         std::min(length, kByteWindow), cache));
  return std::pair{size, std::move(bytes)};
}

// Returns a piece of the hunks between two blobs from line `from_line`, and whether the text
// window reported itself complete. Either blob may be absent, as for an added or deleted file.
GitResult<std::pair<std::string, bool>> file_hunks(const std::string& folder,
                                                   const std::optional<std::string>& submodule,
                                                   const std::optional<std::string>& old_blob,
                                                   const std::optional<std::string>& new_blob,
                                                   std::uint64_t from_line, std::uint64_t length) {
  std::vector<std::string> asked;
  if (old_blob) asked.push_back(*old_blob);
  if (new_blob) asked.push_back(*new_blob);
  Repo repo;
  std::optional<Oid> old_id, new_id;
  if (asked.empty()) {
    CV_TRY_ASSIGN(auto repos, candidates(folder, submodule));
    // With no blob to search for, the first candidate will do; candidates never succeeds with an
    // empty list.
    repo = std::move(repos.front());
  } else {
    CV_TRY_ASSIGN(auto found, find_blob(folder, submodule, asked));
    repo = std::move(found.repo);
    std::size_t i = 0;
    // The old blob, if given, was asked first. The index moves on only then, so a lone new blob is
    // read from position 0.
    if (old_blob) old_id = found.blobs[i++].first;
    if (new_blob) new_id = found.blobs[i].first;
  }
  // An absent side is written "-", so an added file has a key like "-:<new id>" and cannot be
  // confused with a deletion.
  const std::string key = (old_id ? old_id->str() : "-") + ":" + (new_id ? new_id->str() : "-");
  const std::string top = cv::git::lossy(repo.root.string());

  // Held across the git run that makes a missing hunks text, so two readers
  // of one pair never compute it twice.
  auto& cache = hunk_cache();
  auto guard = platform::lock_named(cache.mutex);
  auto it = std::find_if(cache.entries.begin(), cache.entries.end(),
                         [&](const HunkCursor& c) { return c.repo == top && c.key == key; });
  if (it == cache.entries.end()) {
    CV_TRY_ASSIGN(auto hunks, cv::git::patch::blob_hunks(repo, old_id, new_id));
    cache.entries.push_front(HunkCursor{top, key, std::move(hunks), 0, 0});
    while (cache.entries.size() > kHunkCursors) cache.entries.pop_back();
    // push_front invalidates a deque's iterators, so `it` has to be taken again. A hit does not
    // move its entry, which means the text computed longest ago is evicted first.
    it = cache.entries.begin();
  }
  HunkCursor& entry = *it;
  std::uint64_t start_line = 0, start_byte = 0;
  if (from_line >= entry.next_line) {
    start_line = entry.next_line;
    start_byte = entry.next_byte;
  }
  std::string_view rest = std::string_view(entry.hunks).substr(std::min<std::size_t>(start_byte, entry.hunks.size()));
  auto w = cv::git::patch::text_window(rest, from_line - start_line, std::min(length, kHunkPieceBytes));
  std::string piece(rest.substr(w.start, w.end - w.start));
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
  // A last line without a line break still counts: "a\nb\nc" holds two breaks but three lines.
  if (!piece.empty() && piece.back() != '\n') ++lines;
  entry.next_line = from_line + lines;
  // `w.end` is relative to `rest`, so the start of `rest` is added to get a position in the whole
  // text.
  entry.next_byte = start_byte + w.end;
  return std::pair{std::move(piece), w.complete};
}

// Finds where two versions next differ, searching from `from`. Both blobs must be in one
// repository.
GitResult<std::optional<std::pair<std::uint64_t, std::uint64_t>>> file_change(
    const std::string& folder, const std::optional<std::string>& submodule, const std::string& old_blob,
    const std::string& new_blob, std::uint64_t from, const std::optional<std::filesystem::path>& cache) {
  CV_TRY_ASSIGN(auto found, find_blob(folder, submodule, {old_blob, new_blob}));
  const auto& [a, a_size] = found.blobs[0];
  const auto& [b, b_size] = found.blobs[1];
  return cv::git::bytes::next_difference(found.repo, a, a_size, b, b_size, from, cache);
}

// Puts the size in front of the bytes as eight bytes, lowest first, whatever the machine's own
// byte order. A size of 258 starts 02 01, followed by six zero bytes.
std::string bytes_frame(std::uint64_t size, const std::string& bytes) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  out += bytes;
  return out;
}

}  // namespace cv::core::diff
