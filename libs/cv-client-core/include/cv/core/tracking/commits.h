// What the Git page does to a checkout's history, each written down in the
// streams so they stay credited with their commits: a commit (also across
// submodules) becomes a CommitObserved of the stream that asked, an amend,
// its undo and a squash become Rewrites of the streams that made the
// replaced commits. Call with the engine lock held for the whole call; git
// runs under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/git/log.h"
#include "cv/model/commit_records.h"
#include "cv/platform/result.h"

namespace cv::git {
class Repo;
}

namespace cv::core {
class Engine;
}

namespace cv::core::git {

inline constexpr std::uint32_t kSquashListLimit = 10000;

struct AmendPlan {
  std::optional<std::vector<std::string>> add;  // none: every change of the work tree
  std::optional<std::string> message;           // none: keep the commit's message
  std::vector<std::string> take_out;
};

struct Amended {
  std::string sha;
  std::string was;
};

// One repository's paths of a commit across submodules; "" is the checkout.
struct RepoPaths {
  std::string submodule;
  std::vector<std::string> paths;
};

struct RepoCommit {
  std::string submodule;
  std::string sha;
  std::optional<std::string> branch;
};

// The new commit's sha.
Result<std::string, CoreError> commit(Engine& engine, std::string_view workspace, std::string_view message,
                                      const std::optional<std::vector<std::string>>& paths,
                                      const std::optional<std::string>& stream, std::uint64_t now_ms);

// Commits each chosen submodule, deepest first, then the checkout.
Result<std::vector<RepoCommit>, CoreError> commit_repos(Engine& engine, std::string_view workspace,
                                                        std::string_view message,
                                                        const std::optional<std::string>& branch,
                                                        const std::vector<RepoPaths>& selections,
                                                        const std::optional<std::string>& stream,
                                                        std::uint64_t now_ms);

Result<Amended, CoreError> amend(Engine& engine, std::string_view workspace, const AmendPlan& plan,
                                 std::uint64_t now_ms);
Result<void, CoreError> undo_amend(Engine& engine, std::string_view workspace, std::string_view amended,
                                   std::string_view was, std::uint64_t now_ms);

// Squashes the branch's commits since it left `target` into one.
Result<std::string, CoreError> squash(Engine& engine, std::string_view workspace, std::string_view target,
                                      std::string_view message, std::uint64_t now_ms);

// The submodules a stream recorded commits in, first seen first.
Result<std::vector<std::string>, CoreError> submodule_branches(const Engine& engine, std::string_view stream);

// The identity of a commit as the commit records carry it; none when git
// cannot tell it.
std::optional<model::CommitIdentity> commit_identity(const cv::git::Repo& repo, std::string_view sha);

// The first line of a message, without its line end.
std::string first_line(std::string_view message);

// The streams credited with any of `commits`, in byte order, once each; read
// before git replaces them.
std::vector<std::string> credited_streams(Engine& engine, const cv::git::Repo& repo,
                                          const std::vector<cv::git::LogEntry>& commits);

// Seals `rewrite` once in each stream, each under a fresh transaction id;
// the first failing seal ends it.
Result<void, CoreError> seal_rewrite(Engine& engine, const std::vector<std::string>& streams,
                                     const model::Rewrite& rewrite, std::uint64_t now_ms);

}  // namespace cv::core::git
