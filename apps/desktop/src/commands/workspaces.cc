/*
 * Writes the registry of projects and workspaces as JSON and registers the commands that list it
 * and open a folder in it. The list writer calls the project writer, which calls the workspace
 * writer. Both commands make one registry call under the engine lock and write the answer after
 * its release.
 */
#include "commands/workspaces.h"

#include "commands/command_frame.h"
#include "records/write.h"

namespace cv::desktop {

namespace projects = core::projects;

// exists is sent along and not used as a filter: a workspace for which it is false still goes out,
// and the page decides how to show it.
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
  d.add_future("list_projects", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    // The lock is held for this statement only.
    auto listed = projects::list_projects(*hold->locked());
    if (!listed) return err(listed.error().text());
    return to_json(*listed);
  });

  d.add_future("open_workspace", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    // The lock stays taken across the git runs that find the project.
    auto opened = [&] {
      auto engine = hold->locked();
      return projects::open_workspace(*engine, path, wall_now_ms());
    }();
    if (!opened) return err(opened.error().text());
    return to_json(*opened);
  }));
}

}  // namespace cv::desktop
