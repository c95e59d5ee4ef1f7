/*
 * Reduces the difference between two revisions to one BLAKE3 digest. The raw tree listing is
 * sorted by path, and each change feeds its kind, paths and modes to the hasher, followed where
 * ids exist by diff lines, a nested submodule digest or an object id. A submodule goes through the
 * same computation in its own repository, so nested ones are followed too. A failed listing or
 * diff ends the computation with that error, while a submodule that cannot be worked out is hashed
 * by its new id.
 */
#include <blake3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "cv/git/changes.h"
#include "cv/git/runner.h"

namespace cv::git::changes {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLink = 0120000;
constexpr uint32_t kGitlink = 0160000;

// Eight bytes, lowest first, whatever the host's byte order: 300 goes in as 2c 01 and six zero
// bytes.
void put_length(blake3_hasher& h, uint64_t n) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(n >> (8 * i));
  blake3_hasher_update(&h, le, sizeof le);
}

// Every item enters the hasher the same way, so that two implementations
// agree byte for byte.
void hash_pair(blake3_hasher& h, std::string_view key, std::string_view value) {
  // The lengths mark where key and value end; without them "ab" with "c" and "a" with "bc" would
  // feed the same bytes.
  put_length(h, key.size());
  blake3_hasher_update(&h, key.data(), key.size());
  put_length(h, value.size());
  blake3_hasher_update(&h, value.data(), value.size());
}

std::string mode_text(const std::optional<uint32_t>& m) {
  return m ? fmt::format("{:o}", *m) : std::string("0");
}

GitResult<Fingerprint> fingerprint_of(const Repo& repo, std::string_view from, std::string_view to);

// The submodule's own fingerprint, or nothing to fall back on the new id.
std::optional<Fingerprint> submodule_fingerprint(const Repo& repo, const RawChange& c) {
  std::error_code ec;
  fs::path folder = fs::canonical(repo.root / c.path, ec);
  if (ec) return std::nullopt;
  auto sub = Repo::open(folder);
  if (!sub) return std::nullopt;
  // A submodule that is not checked out opens as the enclosing repository.
  fs::path top = fs::canonical(sub->root, ec);
  if (ec || top != folder) return std::nullopt;
  // The caller has checked that both ids are set; they are dereferenced here without a test.
  const std::string& old_id = c.old_oid->str();
  const std::string& new_id = c.new_oid->str();
  if (!sub->commit_exists(old_id) || !sub->commit_exists(new_id)) return std::nullopt;
  // With a default branch A-B-C, an old id A and a new id D built on C, the merge base is C and A
  // is its ancestor, so base becomes C and only D's own change counts. A new id already on the
  // default branch is its own merge base; base then stays the old id, as the comparison would
  // otherwise be empty.
  std::string base = old_id;
  if (auto branch = sub->default_branch(); branch && *branch) {
    if (auto mb = sub->merge_base(new_id, **branch); mb && *mb && (*mb)->str() != new_id) {
      auto r = capture(command(sub->root, {"merge-base", "--is-ancestor", old_id, (*mb)->str()}));
      if (r && r->success()) base = (*mb)->str();
    }
  }
  auto digest = fingerprint_of(*sub, base, new_id);
  if (!digest) return std::nullopt;
  return *digest;
}

GitResult<void> hash_lines(blake3_hasher& h, const Repo& repo, const RawChange& c) {
  // Equal ids mean the content did not change, and the caller has hashed both modes.
  if (c.old_oid->str() == c.new_oid->str()) return cv::Ok{};
  // Context, algorithm and prefixes are fixed on the command line, since a user's git settings
  // would otherwise change the hashed text.
  CV_TRY_ASSIGN(std::string out,
                output(command(repo.root,
                               {"-c", "core.quotePath=true", "-c", "diff.suppressBlankEmpty=false",
                                "-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false",
                                "diff", "--no-color", "--no-ext-diff", "--no-textconv",
                                "--no-renames", "-U3", "--inter-hunk-context=0",
                                "--diff-algorithm=histogram", "--indent-heuristic", "--full-index",
                                c.old_oid->str(), c.new_oid->str()})));
  std::string_view text = out;
  bool in_hunk = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.size() >= 2 && line.substr(0, 2) == "@@") {
      hash_pair(h, "hunk", {});
      in_hunk = true;
    } else if (in_hunk && !line.empty() &&
               (line[0] == ' ' || line[0] == '+' || line[0] == '-' || line[0] == '\\')) {
      hash_pair(h, "line", line);
    } else if (line.size() >= 13 && line.substr(0, 13) == "Binary files ") {
      hash_pair(h, "binary", c.new_oid->str());
      break;
    }
  }
  return cv::Ok{};
}

GitResult<Fingerprint> fingerprint_of(const Repo& repo, std::string_view from, std::string_view to) {
  CV_TRY_ASSIGN(auto list, diff_tree_raw(repo, from, to));
  std::stable_sort(list.begin(), list.end(),
                   [](const RawChange& a, const RawChange& b) { return a.path < b.path; });
  blake3_hasher h;
  blake3_hasher_init(&h);
  hash_pair(h, "morrowfell-fingerprint-v1", {});
  for (const auto& c : list) {
    char kind = change_letter(c.kind);
    hash_pair(h, "kind", std::string_view(&kind, 1));
    hash_pair(h, "path", c.path);
    hash_pair(h, "from", c.from ? std::string_view(*c.from) : std::string_view());
    hash_pair(h, "old_mode", mode_text(c.old_mode));
    hash_pair(h, "new_mode", mode_text(c.new_mode));
    if (!c.old_oid && !c.new_oid) continue;
    if (!c.new_oid) {
      hash_pair(h, "deleted", c.old_oid->str());
      continue;
    }
    auto new_item = [&] { hash_pair(h, "new", c.new_oid->str()); };
    if (!c.old_oid || !c.old_mode || *c.old_mode == kLink) {
      new_item();
    } else if (*c.old_mode == kGitlink) {
      if (c.new_mode && *c.new_mode == kGitlink) {
        if (auto sub = submodule_fingerprint(repo, c)) {
          hash_pair(h, "submodule",
                    std::string_view(reinterpret_cast<const char*>(sub->data()), sub->size()));
        } else {
          new_item();
        }
      } else {
        new_item();
      }
    } else if (c.new_mode && *c.new_mode != kLink && *c.new_mode != kGitlink) {
      CV_TRY(hash_lines(h, repo, c));
    } else {
      new_item();
    }
  }
  Fingerprint out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

}  // namespace

GitResult<Fingerprint> fingerprint(const Repo& repo, std::string_view from, std::string_view to) {
  return fingerprint_of(repo, from, to);
}

}  // namespace cv::git::changes
