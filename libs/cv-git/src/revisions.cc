/*
 * Turns revisions and ref names into object ids, and moves refs, the checked-out branch or files
 * in the working folder, each through a git run in the repository's root. Look-ups build on one
 * verified rev-parse, which tells a revision that does not exist from a git run that failed. Ref
 * writes share a helper that takes a turn for the ref and retries while a lock is held. Revisions
 * are kept from being read as options, by an end-of-options marker or by refusing them.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "cv/git/ref_values.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "own_refs.h"

namespace cv::git {

GitResult<std::optional<Oid>> Repo::rev_parse_verify(std::string_view revision) const {
  Command cmd = command(root, {"rev-parse", "--verify", "--quiet", kEndOfOptions, revision});
  CV_TRY_ASSIGN(Captured c, capture(cmd));
  if (c.code && *c.code == 0) {
    CV_TRY_ASSIGN(Oid id, Oid::parse(lossy(c.out)));
    return std::optional<Oid>(std::move(id));
  }
  // With --quiet, exit code 1 means that the revision names nothing, which is an answer and not an
  // error. Another code, or none at all, is a failure.
  if (c.code && *c.code == 1) return std::optional<Oid>();
  return cv::err(GitError(
      GitError::Failed{"rev-parse " + lossy(revision), lossy_trim(c.err), c.code}));
}

GitResult<std::map<std::string, Oid>> ref_values(const Repo& repo, const std::vector<std::string>& refs) {
  std::map<std::string, Oid> out;
  // Without a pattern for-each-ref would list every ref of the repository.
  if (refs.empty()) return out;
  std::vector<std::string> args = {"for-each-ref", "--format=%(objectname) %(refname)", std::string(kEndOfOptions)};
  args.insert(args.end(), refs.begin(), refs.end());
  Command cmd = command(repo.root, args);
  CV_TRY_ASSIGN(Captured c, capture(cmd));
  if (!c.code || *c.code != 0)
    return cv::err(GitError(GitError::Failed{"for-each-ref", lossy_trim(c.err), c.code}));
  const std::string text = lossy(c.out);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string name(line.substr(blank + 1));
    // for-each-ref matches prefixes too; only the names asked for count.
    if (std::find(refs.begin(), refs.end(), name) == refs.end()) continue;
    CV_TRY_ASSIGN(Oid id, Oid::parse(line.substr(0, blank)));
    out.emplace(std::move(name), std::move(id));
  }
  return out;
}

GitResult<std::optional<Oid>> Repo::head_oid() const { return rev_parse_verify("HEAD"); }

GitResult<std::optional<Oid>> Repo::resolve_commit(std::string_view revision) const {
  // The suffix follows an annotated tag to its commit and makes git look the object up; a
  // full-length hex id alone would pass --verify even if no such object existed.
  return rev_parse_verify(std::string(revision) + "^{commit}");
}

// Unlike resolve_commit, a revision that names nothing is an error here, not an empty result.
GitResult<Oid> Repo::tree_of(std::string_view revision) const {
  CV_TRY_ASSIGN(std::string out, run(root, {"rev-parse", "--verify", kEndOfOptions,
                                            std::string(revision) + "^{tree}"}));
  return Oid::parse(out);
}

// A git run that could not be made also reads as false, so false does not prove that the commit is
// missing.
bool Repo::commit_exists(std::string_view revision) const {
  auto c = capture(
      command(root, {"cat-file", "-e", kEndOfOptions, std::string(revision) + "^{commit}"}));
  return c && c->success();
}

namespace {

// A write of one of the program's own refs, in its repository's turn; a
// lock file another process holds for a moment (a second program, the
// user's git) is waited out a few times.
GitResult<void> write_ref(const Repo& repo, std::string_view ref, const Command& cmd) {
  // Held until the function returns, through the waits between tries as well.
  auto turn = own_refs::writer(repo, ref);
  constexpr int kTries = 5;
  for (int tries = 1;; ++tries) {
    auto done = output(cmd);
    if (done) return cv::Ok{};
    // The waits are 20, 40, 60 and 80 ms, 200 ms in all, and the fifth failure is returned. A ref
    // that is not the program's own, or an error other than a held lock, ends at the first.
    if (tries == kTries || !own_refs::is_own(ref) || !own_refs::lock_was_held(done.error()))
      return cv::err(std::move(done).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * tries));
  }
}

}  // namespace

GitResult<void> Repo::update_ref(std::string_view ref, const Oid& new_id,
                                 const std::optional<Oid>& expected) const {
  // An old value of all zeros tells git that the ref must not exist yet, so no expected id means
  // create only. Its length follows the new id's, 40 or 64 digits. If the ref holds something
  // else, git refuses the write.
  std::string old = expected ? expected->str() : std::string(new_id.size(), '0');
  return write_ref(*this, ref, command(root, {"update-ref", "--no-deref", kEndOfOptions, ref, new_id.str(), old}));
}

GitResult<void> Repo::delete_ref(std::string_view ref) const {
  auto turn = own_refs::writer(*this, ref);
  CV_TRY_ASSIGN(std::optional<Oid> id, rev_parse_verify(ref));
  // A ref that is already gone counts as deleted, so a repeated call succeeds.
  if (!id) return cv::Ok{};
  return write_ref(*this, ref, command(root, {"update-ref", "-d", kEndOfOptions, ref}));
}

GitResult<void> Repo::reset_keep(std::string_view commit) const {
  // reset takes no --end-of-options: a text that git would read as an
  // option is refused instead.
  CV_TRY(refuse_option_like("a commit to reset to", commit));
  CV_TRY(output(command(root, {"reset", "--keep", commit})));
  return cv::Ok{};
}

// Differs from reset_keep in what becomes of staged changes: --merge discards them, where --keep
// stops if a locally changed file would have to change.
GitResult<void> Repo::reset_merge(std::string_view commit) const {
  CV_TRY(refuse_option_like("a commit to reset to", commit));
  CV_TRY(output(command(root, {"reset", "--merge", commit})));
  return cv::Ok{};
}

namespace overlay {
GitResult<void> restore_from_tree(const Repo& repo, std::string_view tree,
                                  const std::vector<std::string>& paths) {
  // git restore fails when it is given no path, while an empty list here simply means nothing to
  // do.
  if (paths.empty()) return cv::Ok{};
  std::vector<std::string> args{"restore", "--source=" + std::string(tree), "--worktree", "--"};
  args.reserve(args.size() + paths.size());
  // Taken literally, a file named "a*.txt" restores only itself and not each name the pattern
  // would match.
  for (const auto& p : paths) args.push_back(":(literal)" + p);
  CV_TRY(output(command(repo.root, std::move(args))));
  return cv::Ok{};
}
}  // namespace overlay

namespace patch {
GitResult<Oid> write_blob(const Repo& repo, const std::optional<Oid>& id) {
  // A given id is returned without a look at the object; with none, an empty blob is stored and
  // its id stands in.
  if (id) return *id;
  CV_TRY_ASSIGN(std::string out,
                run_args_with_input(repo.root, {"hash-object", "-w", "-t", "blob", "--stdin"}, ""));
  return Oid::parse(out);
}
}  // namespace patch

}  // namespace cv::git
