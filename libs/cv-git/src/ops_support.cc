/*
 * Gives repository operations a thin layer over the git runner, plus a few helpers for reading
 * names and numbers. A finished run comes back whatever its exit status; the caller judges it and
 * builds the error with failed_as when it counts as a failure.
 */
#include "ops_support.h"

#include "decimal.h"

namespace cv::git::ops {

namespace {
Command build(const Repo& repo, Args args, const EnvChanges& env) {
  Command cmd = command(repo.root, std::move(args));
  // The extra variables go behind those that command() has set, in the order given.
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  return cmd;
}
}  // namespace

GitResult<Captured> capture(const Repo& repo, Args args, const EnvChanges& env,
                            std::optional<std::string_view> input) {
  Command cmd = build(repo, std::move(args), env);
  if (input) return capture_input(cmd, *input);
  return git::capture(cmd);
}

GitError failed_as(std::string command, const Captured& run) {
  return GitError::Failed{std::move(command), lossy_trim(run.err), run.code};
}

uint32_t count_or_zero(std::string_view text) {
  return read_unsigned<uint32_t>(text).value_or(0);
}

std::optional<std::pair<std::string, std::string>> upstream_parts(const std::vector<std::string>& remotes,
                                                                  std::string_view upstream) {
  // With remotes "team" and "team/ci", the upstream "team/ci/main" matches both; the longer name
  // wins and gives {"team/ci", "main"}. "team/" alone gives nothing, as no character follows the
  // slash.
  std::optional<std::pair<std::string, std::string>> best;
  for (const auto& r : remotes)
    if (upstream.size() > r.size() + 1 && upstream.starts_with(r) && upstream[r.size()] == '/' &&
        (!best || r.size() > best->first.size()))
      best = std::pair{r, std::string(upstream.substr(r.size() + 1))};
  return best;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

GitResult<Oid> resolve_for_command(const Repo& repo, std::string_view revision) {
  CV_TRY(refuse_option_like("a revision", revision));
  CV_TRY_ASSIGN(auto text, run(repo.root, {"rev-parse", "--verify", kEndOfOptions, revision}));
  return Oid::parse(text);
}

}  // namespace cv::git::ops
