/*
 * Registers handlers that turn a page's call into one core project or checkout service and its
 * outcome into JSON or an error text. Arguments are read before the service runs, so a missing one
 * ends the call with nothing changed. Locking comes in two forms: some handlers hold the engine
 * guard across the service call, the others pass engine and lock on without taking it. Handlers
 * wrapped in changes_lists also tell the open pages once they have succeeded.
 */
#include "commands/checkouts.h"

#include "commands/command_frame.h"
#include "records/checkouts.h"

namespace cv::desktop {
namespace {

namespace checkout = core::checkout;

// Takes no lock itself; the service that receives the pair decides when to lock.
checkout::EngineAccess checkout_access(EngineHold& hold) { return {*hold.engine, *hold.lock}; }

}  // namespace

void register_checkout_commands(Dispatcher& d) {
  d.add_blocking("start_project", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(bool create, args.get<bool>("create"));
    // The lock stays taken across the git runs of the first commit.
    auto started = [&] {
      // The guard ends with this lambda, so the reply is built, and the pages are told by
      // changes_lists, with the lock free again.
      auto engine = hold->locked();
      return core::projects::start_project(*engine, path, create, wall_now_ms());
    }();
    if (!started) return err(started.error().text());
    return project_start_json(started->first, started->second);
  }));

  d.add_future("set_projects_dir", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string dir, args.get<std::string>("dir"));
    auto engine = hold->locked();
    // Success has no value to return, so the page gets null.
    if (auto set = checkout::set_projects_dir(*engine, dir); !set) return err(set.error().text());
    return Json(nullptr);
  });

  d.add_future("checkout_place", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string project, args.get<std::string>("project"));
    auto engine = hold->locked();
    auto place = checkout::checkout_place(*engine, project);
    if (!place) return err(place.error().text());
    return to_json(*place);
  });

  d.add_future("project_source", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto engine = hold->locked();
    auto source = checkout::project_source(*engine, stream);
    if (!source) return err(source.error().text());
    return to_json(*source);
  });

  d.add_blocking("use_checkout", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    // Called without a guard, unlike checkout_place, because the service is given the lock.
    auto root = checkout::use_checkout(checkout_access(*hold), stream, path);
    if (!root) return err(root.error().text());
    return Json(*root);
  }));

  d.add_blocking("get_project", changes_lists([](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));
    CV_TRY_ASSIGN(std::string dest, args.get<std::string>("dest"));
    CV_TRY_ASSIGN(bool submodules, args.get<bool>("submodules"));
    CV_TRY_ASSIGN(bool checkout_branch, args.get<bool>("checkoutBranch"));
    // Without program state or events this is null; progress then drops its lines and the fetch
    // still runs.
    auto events = ctx.state ? ctx.state->events : nullptr;
    auto progress = [&](std::string_view line) {
      if (events) events->checkout_progress(stream, line);
    };
    auto fetched = checkout::fetch_stream(checkout_access(*hold), stream, url, dest, submodules, checkout_branch, progress);
    if (!fetched) return err(fetched.error().text());
    // Reached only after a successful fetch; a failure has already returned above and wakes
    // nothing.
    wake_worker(ctx, &AppEvents::watch);
    return to_json(*fetched);
  }));
}

}  // namespace cv::desktop
