/*
 * Decides which folder a file is read from or edited in. Both lookups prefer a named workspace and
 * fall back to the stream's own checkout, refusing when neither is given. An edit in a workspace
 * also has to pass known_checkout, which compares the folder with the project workspaces and
 * stream repositories the engine holds.
 */
#include "cv/core/diffs/checkouts.h"

#include <filesystem>

#include "cv/core/diffs/change_query.h"
#include "cv/core/engine.h"
#include "cv/core/projects/projects.h"

namespace cv::core::diff {
namespace {

namespace fs = std::filesystem;

// Resolves symlinks and ".." so two spellings of one folder compare equal. A folder that does not
// exist gives none, not an exception.
std::optional<fs::path> canonical(const std::string& folder) {
  std::error_code ec;
  auto p = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return p;
}

// Compares whole path components, not characters: /a/b/c is inside /a/b, but /a/bc is not. The
// root counts as inside itself.
bool inside(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (f == folder.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace

Result<std::string, CoreError> read_checkout(Engine& engine, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& stream) {
  if (workspace) return *workspace;
  if (stream) return stream_repo(engine, *stream);
  return err(CoreError::refused("there is no checkout to read the file from"));
}

Result<void, CoreError> known_checkout(Engine& engine, const std::string& folder) {
  auto refused = [&] { return CoreError::refused(folder + " is not a checkout Corvane knows; open it first"); };
  auto want = canonical(folder);
  if (!want) return err(refused());
  std::vector<std::string> roots;
  // A failed listing is not fatal: the stream repositories below can still vouch for the folder.
  if (auto listed = projects::list_projects(engine)) {
    for (const auto& p : *listed) {
      for (const auto& w : p.workspaces) roots.push_back(w.path);
    }
  }
  for (const auto& [id, stream] : engine.streams) {
    if (auto meta = lib::latest_meta(stream); meta && meta->repo) roots.push_back(*meta->repo);
  }
  for (const auto& r : roots) {
    if (auto root = canonical(r); root && inside(*want, *root)) return {};
  }
  return err(refused());
}

Result<std::string, CoreError> edit_checkout(Engine& engine, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& stream) {
  if (workspace) {
    CV_TRY(known_checkout(engine, *workspace));
    return *workspace;
  }
  if (stream) {
    CV_TRY_ASSIGN(auto repo, engine.author_repo(*stream));
    if (!repo) return err(CoreError::refused("the stream has no checkout on this computer"));
    return std::move(*repo);
  }
  return err(CoreError::refused("there is no checkout to edit the file in"));
}

}  // namespace cv::core::diff
