// What the project, checkout and branch start services share: git failures
// as the engine's errors, a repository's project, a target's branch name,
// full paths and a stream's summary.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/services.h"
#include "cv/core/tracking/watch_records.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core::project_support {

inline CoreError git_failure(const cv::git::GitError& e) {
  if (const auto* o = e.as<cv::git::GitError::Other>(); o && o->refusal) return CoreError::refused(o->sentence);
  return CoreError::git(e.message());
}

template <class T>
Result<T, CoreError> or_git(cv::git::GitResult<T> r) {
  if (!r) return err(git_failure(r.error()));
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(r).value();
  }
}

inline FolderProject folder_project(const cv::git::Repo& repo, cv::git::RepoIdentity identity) {
  return {repo.root.string(), std::move(identity.id), std::move(identity.name), std::move(identity.remote)};
}

// The branch name a target stands for: what follows its first "/".
using track::short_branch;

// The path trimmed; refused unless it is a full path.
inline Result<std::string, CoreError> full_path(std::string_view path) {
  std::string trimmed(trim_white_space(path));
  if (!std::filesystem::path(trimmed).is_absolute()) {
    return err(CoreError::refused(fmt::format("{} is not a full path", trimmed)));
  }
  return trimmed;
}

inline Result<StreamSummary, CoreError> summary_of(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  return engine.summarize_stream(*s);
}

}  // namespace cv::core::project_support
