#include "commit_replay.h"

#include <fmt/format.h>

#include "cv/git/runner.h"
#include "ops_support.h"

namespace cv::git::ops {

namespace {

constexpr std::string_view kProductName = "Corvane";
constexpr std::string_view kProductEmail = "corvane@corvane.invalid";

GitResult<Oid> oid_of_output(const Captured& r, std::string_view command) {
  if (!r.success()) return cv::err(failed_as(std::string(command), r));
  return Oid::parse(lossy(r.out));
}

// commit-tree of a tree given as text ("<commit>^{tree}" serves), under the
// program's own identity.
GitResult<Oid> product_commit_of(const Repo& repo, std::string tree,
                                 const std::vector<Oid>& parents, std::string_view message) {
  std::vector<std::string> args{"commit-tree", std::move(tree), "--no-gpg-sign"};
  for (const auto& p : parents) {
    args.emplace_back("-p");
    args.push_back(p.str());
  }
  args.emplace_back("-m");
  args.emplace_back(message);
  Command cmd = command(repo.root, std::move(args));
  cmd.set_env("GIT_AUTHOR_NAME", std::string(kProductName));
  cmd.set_env("GIT_COMMITTER_NAME", std::string(kProductName));
  cmd.set_env("GIT_AUTHOR_EMAIL", std::string(kProductEmail));
  cmd.set_env("GIT_COMMITTER_EMAIL", std::string(kProductEmail));
  CV_TRY_ASSIGN(auto out, output(cmd));
  return Oid::parse(lossy(out));
}

// The merge of a commit's own change into `tip`: the tip's tree becomes a
// child of the change's parent (of an empty-tree commit for a root commit),
// so that parent is the merge base of the two.
GitResult<Captured> merge_change(const Repo& repo, const Oid& tip, const std::string& change,
                                 const std::optional<Oid>& change_parent) {
  std::optional<Oid> base = change_parent;
  std::string theirs = change;
  if (!base) {
    CV_TRY_ASSIGN(auto empty, repo.empty_tree());
    CV_TRY_ASSIGN(auto root, product_commit(repo, empty, {}, "replay base"));
    CV_TRY_ASSIGN(auto rerooted,
                  product_commit_of(repo, change + "^{tree}", {root}, "replay change"));
    base = root;
    theirs = rerooted.str();
  }
  CV_TRY_ASSIGN(auto ours, product_commit_of(repo, tip.str() + "^{tree}", {*base}, "replay onto"));
  return capture(command(repo.root, {"merge-tree", "--write-tree", "--name-only", "--no-messages",
                                     ours.str(), theirs}));
}

}  // namespace

GitResult<Oid> product_commit(const Repo& repo, const Oid& tree, const std::vector<Oid>& parents,
                              std::string_view message) {
  return product_commit_of(repo, tree.str(), parents, message);
}

GitResult<Oid> commit_like(const Repo& repo, std::string_view source, std::string_view tree,
                           const std::optional<Oid>& parent,
                           const std::optional<std::string>& message) {
  // Author, e-mail, raw date and the message bytes exactly as git shows them,
  // from one process.
  CV_TRY_ASSIGN(auto shown, output(command(repo.root, {"show", "-s",
                                                       "--format=%an%x00%ae%x00%ad%x00%B",
                                                       "--date=raw", kEndOfOptions, source})));
  std::string_view rest = shown;
  std::vector<std::string> who;
  for (int i = 0; i < 3; ++i) {
    auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    who.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  // show ends its output with a line feed of its own after the message.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  std::string text = message ? *message + "\n" : std::string(rest);
  std::vector<std::string> args{"commit-tree", std::string(tree)};
  if (parent) {
    args.emplace_back("-p");
    args.push_back(parent->str());
  }
  args.emplace_back("-F");
  args.emplace_back("-");
  Command cmd = command(repo.root, std::move(args));
  const char* names[] = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE"};
  for (size_t i = 0; i < who.size(); ++i) cmd.set_env(names[i], who[i]);
  CV_TRY_ASSIGN(auto r, capture_input(cmd, text));
  return oid_of_output(r, "commit-tree");
}

GitResult<ReplayOutcome> replay(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto) {
  const std::string range = fmt::format("{}..{}", base, head);
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY(refuse_option_like("a revision", onto));
  CV_TRY_ASSIGN(bool merges, repo.has_merges(range));
  if (merges)
    return cv::err(GitError(GitError::Failed{
        "replay", fmt::format("{} has merge commits; the queue lands linear history", range),
        std::nullopt}));
  // Each commit with its parent, oldest first, from one listing.
  CV_TRY_ASSIGN(auto listing, run(repo.root, {"rev-list", "--reverse", "--parents",
                                              kEndOfOptions, range}));
  CV_TRY_ASSIGN(auto tip_text, run(repo.root, {"rev-parse", "--verify", kEndOfOptions,
                                               fmt::format("{}^{{commit}}", onto)}));
  CV_TRY_ASSIGN(auto tip, Oid::parse(tip_text));
  Replayed done{tip, {}};
  for (const auto& line : Repo::collect_lines(listing)) {
    std::string_view l = line;
    auto blank = l.find(' ');
    std::string c(l.substr(0, blank));
    std::optional<Oid> parent;
    if (blank != std::string_view::npos) {
      std::string_view p = l.substr(blank + 1);
      CV_TRY_ASSIGN(auto parsed, Oid::parse(p.substr(0, p.find(' '))));
      parent = std::move(parsed);
    }
    CV_TRY_ASSIGN(auto merged, merge_change(repo, done.tip, c, parent));
    if (merged.code && *merged.code == 1) {
      auto paths = Repo::parse_merge_conflicts(lossy(merged.out));
      if (!paths.empty()) return ReplayOutcome{ReplayConflict{c, std::move(paths)}};
    } else if (!merged.success()) {
      return cv::err(failed_as("merge-tree", merged));
    }
    auto lines = Repo::collect_lines(lossy(merged.out));
    CV_TRY_ASSIGN(auto tree, Oid::parse(lines.empty() ? std::string() : lines.front()));
    CV_TRY_ASSIGN(auto made, commit_like(repo, c, tree.str(), done.tip, std::nullopt));
    done.replaced.emplace_back(c, made);
    done.tip = std::move(made);
  }
  return ReplayOutcome{std::move(done)};
}

}  // namespace cv::git::ops
