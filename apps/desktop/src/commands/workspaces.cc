#include "commands/workspaces.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "commands/command_frame.h"
#include "records/write.h"

namespace cv::desktop {
namespace projects {
namespace {

namespace fs = std::filesystem;
using core::CoreError;
using core::Engine;

// A ".git" folder or file, links followed; anything that cannot be examined
// counts as gone.
bool holds_checkout(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path) / ".git", ec);
}

}  // namespace

Result<std::vector<ProjectView>, CoreError> list_projects(Engine& engine) {
  std::unordered_map<std::string, std::uint64_t> counts;
  for (const auto& s : engine.list_streams()) {
    if (s.project) ++counts[*s.project];
  }
  CV_TRY_ASSIGN(auto stored, engine.store.projects());
  std::vector<ProjectView> out;
  out.reserve(stored.size());
  for (auto& p : stored) {
    ProjectView view{std::move(p.id), std::move(p.name), std::move(p.remote), {}, 0};
    view.workspaces.reserve(p.workspaces.size());
    for (auto& w : p.workspaces) {
      const bool exists = holds_checkout(w.path);
      view.workspaces.push_back(WorkspaceView{std::move(w.path), w.last_used_ms, exists});
    }
    if (auto it = counts.find(view.id); it != counts.end()) view.streams = it->second;
    out.push_back(std::move(view));
  }
  return out;
}

Result<ProjectView, CoreError> register_workspace(Engine& engine, const core::FolderProject& found,
                                                  std::string_view folder, std::uint64_t now_ms) {
  std::optional<std::string_view> remote;
  if (found.remote) remote = *found.remote;
  CV_TRY(engine.store.remember_workspace(found.project_id, found.name, remote, found.top_level,
                                         static_cast<std::int64_t>(now_ms)));
  CV_TRY_ASSIGN(auto listed, list_projects(engine));
  for (auto& p : listed) {
    if (p.id == found.project_id) return std::move(p);
  }
  return err(CoreError::not_a_worktree(std::string(folder), "not registered"));
}

Result<ProjectView, CoreError> open_workspace(Engine& engine, std::string_view folder, std::uint64_t now_ms) {
  auto found = engine.services.projects->project_of(folder);
  if (!found) {
    CoreError e = std::move(found).error();
    // The refusal names the folder as the user gave it, spaces and all.
    if (e.variant == CoreError::Variant::NotAWorktree) e.a = std::string(folder);
    return err(std::move(e));
  }
  return register_workspace(engine, *found, folder, now_ms);
}

}  // namespace projects

Json to_json(const projects::WorkspaceView& w) {
  Json j = Json::object();
  j["path"] = w.path;
  j["lastUsedMs"] = w.last_used_ms;
  j["exists"] = w.exists;
  return j;
}

Json to_json(const projects::ProjectView& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["remote"] = or_null(p.remote);
  j["workspaces"] = list_of(p.workspaces, [](const projects::WorkspaceView& w) { return to_json(w); });
  j["streams"] = p.streams;
  return j;
}

Json to_json(const std::vector<projects::ProjectView>& list) {
  return list_of(list, [](const projects::ProjectView& p) { return to_json(p); });
}

void register_workspace_commands(Dispatcher& d) {
  d.add_sync("list_projects", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto listed = projects::list_projects(*hold->locked());
    if (!listed) return err(listed.error().text());
    return to_json(*listed);
  });

  d.add_sync("open_workspace", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    // The lock stays taken across the git runs that find the project.
    auto opened = [&] {
      auto engine = hold->locked();
      return projects::open_workspace(*engine, path, wall_now_ms());
    }();
    if (!opened) return err(opened.error().text());
    return to_json(*opened);
  });
}

}  // namespace cv::desktop
