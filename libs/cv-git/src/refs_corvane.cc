#include "cv/git/refs_corvane.h"

#include <fmt/format.h>

#include "commit_replay.h"
#include "cv/git/runner.h"
#include "own_refs.h"

namespace cv::git::review {

GitResult<Oid> product_commit(const Repo& repo, const Oid& tree, const std::vector<Oid>& parents,
                              std::string_view message) {
  return ops::product_commit(repo, tree, parents, message);
}

GitResult<Snapshot> snapshot_commit(const Repo& repo, std::string_view tree,
                                    const std::optional<Oid>& parent, std::string_view message) {
  CV_TRY_ASSIGN(Oid id, Oid::parse(tree));
  CV_TRY_ASSIGN(Oid real_tree, repo.tree_of(id.str()));
  std::vector<Oid> parents;
  if (parent) parents.push_back(*parent);
  CV_TRY_ASSIGN(Oid commit, product_commit(repo, real_tree, parents, message));
  return Snapshot{std::move(commit), std::move(real_tree), {}};
}

GitResult<Oid> base_head_commit(const Repo& repo, std::string_view ref, std::string_view head,
                                std::string_view base) {
  CV_TRY_ASSIGN(Oid base_tree, repo.tree_of(base));
  CV_TRY_ASSIGN(Oid base_commit, product_commit(repo, base_tree, {}, fmt::format("base {}", base)));
  CV_TRY_ASSIGN(Oid head_tree, repo.tree_of(head));
  const std::string message = fmt::format("head {}\nbase {}", head, base);
  // Two passes (the watch's and a command's) may record a head at once:
  // they take turns, each reading the ref in its own. A move that fails
  // still (another program moved it) looks again: a marker of the same head
  // and base is what it came to write; a ref moved to another is built on.
  auto turn = own_refs::writer(repo, ref);
  CV_TRY_ASSIGN(std::optional<Oid> current, repo.rev_parse_verify(ref));
  constexpr int kTries = 3;
  for (int tries = 1;; ++tries) {
    std::vector<Oid> parents;
    if (current) parents.push_back(*current);
    parents.push_back(base_commit);
    CV_TRY_ASSIGN(Oid marker, product_commit(repo, head_tree, parents, message));
    auto moved = repo.update_ref(ref, marker, current);
    if (moved) return marker;
    CV_TRY_ASSIGN(std::optional<Oid> now, repo.rev_parse_verify(ref));
    if (now && now != current)
      if (auto said = repo.last_message(now->str()); said && *said == message) return *now;
    if (tries == kTries) return cv::err(std::move(moved).error());
    current = std::move(now);
  }
}

GitResult<uint64_t> migrate_legacy_refs(const Repo& repo) {
  constexpr std::string_view kLegacy = "refs/morrowfell/";
  CV_TRY_ASSIGN(std::string out, run(repo.root, {"for-each-ref", "--format=%(refname) %(objectname)",
                                                 kLegacy}));
  uint64_t count = 0;
  for (const auto& line : Repo::collect_lines(out)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string legacy = line.substr(0, sp);
    std::string_view rest = std::string_view(legacy).substr(
        legacy.compare(0, kLegacy.size(), kLegacy) == 0 ? kLegacy.size() : 0);
    std::string name = fmt::format("refs/corvane/{}", rest);
    CV_TRY_ASSIGN(std::optional<Oid> existing, repo.rev_parse_verify(name));
    if (!existing) {
      CV_TRY_ASSIGN(Oid id, Oid::parse(std::string_view(line).substr(sp + 1)));
      CV_TRY(repo.update_ref(name, id, std::nullopt));
    }
    CV_TRY(output(command(repo.root, {"update-ref", "-d", legacy})));
    ++count;
  }
  return count;
}

std::string streams_ref(std::string_view key) { return fmt::format("refs/corvane/streams/{}", key); }
std::string heads_ref(std::string_view key) { return fmt::format("refs/corvane/heads/{}", key); }
std::string branches_ref(std::string_view key) {
  return fmt::format("refs/corvane/branches/{}", key);
}

}  // namespace cv::git::review
