/*
 * Writes commit objects through git commit-tree and returns the id parsed from its output. One
 * path sets a fixed identity in the environment and passes the message as an argument; the other
 * reads a source commit with git show, then passes its author through the environment and its
 * message on standard input.
 */
#include "commit_replay.h"

#include "cv/git/runner.h"
#include "ops_support.h"

namespace cv::git::ops {

namespace {

constexpr std::string_view kProductName = "Corvane";
constexpr std::string_view kProductEmail = "corvane@corvane.invalid";

GitResult<Oid> oid_of_output(const Captured& r, std::string_view command) {
  // The exit status is checked first, so a failed command's output is never parsed as an id.
  if (!r.success()) return cv::err(failed_as(std::string(command), r));
  return Oid::parse(lossy(r.out));
}

// commit-tree of a tree given as text ("<commit>^{tree}" serves), under the
// program's own identity.
GitResult<Oid> product_commit_of(const Repo& repo, std::string tree,
                                 const std::vector<Oid>& parents, std::string_view message) {
  std::vector<std::string> args{"commit-tree", std::move(tree), "--no-gpg-sign"};
  // Order matters: the first entry becomes the commit's first parent. An empty list makes a root
  // commit.
  for (const auto& p : parents) {
    args.emplace_back("-p");
    args.push_back(p.str());
  }
  args.emplace_back("-m");
  args.emplace_back(message);
  Command cmd = command(repo.root, std::move(args));
  // These variables override the configured user name and e-mail, for author and committer alike.
  cmd.set_env("GIT_AUTHOR_NAME", std::string(kProductName));
  cmd.set_env("GIT_COMMITTER_NAME", std::string(kProductName));
  cmd.set_env("GIT_AUTHOR_EMAIL", std::string(kProductEmail));
  cmd.set_env("GIT_COMMITTER_EMAIL", std::string(kProductEmail));
  CV_TRY_ASSIGN(auto out, output(cmd));
  return Oid::parse(lossy(out));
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
  // Each round cuts one field at its NUL, so name, e-mail and date land in that order and the rest
  // is the message, line feeds included.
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
  // The message goes in on standard input because -m would add a line feed to a text that lacks
  // one.
  args.emplace_back("-F");
  args.emplace_back("-");
  Command cmd = command(repo.root, std::move(args));
  // The order must match the format string above, since fields are paired by index. The committer
  // is not copied from the source.
  const char* names[] = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE"};
  for (size_t i = 0; i < who.size(); ++i) cmd.set_env(names[i], who[i]);
  CV_TRY_ASSIGN(auto r, capture_input(cmd, text));
  return oid_of_output(r, "commit-tree");
}

}  // namespace cv::git::ops
