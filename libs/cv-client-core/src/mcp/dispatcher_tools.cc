// The tools the dispatcher runs itself, taking the engine lock only where
// they need it: why (which commits and streams made some lines of a file)
// and work_in_checkout (a stream without a checkout gets one).
#include <chrono>
#include <filesystem>
#include <system_error>

#include "cv/core/diffs/line_origin.h"
#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/team_links.h"
#include "cv/core/wall_clock.h"
#include "cv/platform/json_null.h"

namespace cv::core::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json why_json(const provenance::Why& why) {
  json commits = json::array();
  for (const auto& c : why.commits) {
    json streams = json::array();
    for (const auto& s : c.streams)
      streams.push_back(json{{"about", platform::or_null<json>(s.about)},
                             {"answer", platform::or_null<json>(s.answer)},
                             {"here", s.here},
                             {"id", s.id},
                             {"prompt", platform::or_null<json>(s.prompt)},
                             {"title", s.title}});
    commits.push_back(json{{"author", c.author},
                           {"lines", c.lines},
                           {"sha", c.sha},
                           {"streams", std::move(streams)},
                           {"subject", c.subject},
                           {"time_ms", c.time_ms}});
  }
  return json{{"commits", std::move(commits)},
              {"lines", why.lines},
              {"note", "read_stream with a stream's id, and around an event, shows more of it."},
              {"offline", why.offline},
              {"path", why.path},
              {"uncommitted", why.uncommitted}};
}

}  // namespace

bool checkout_relative(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const fs::path p{std::string(path)};
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

ToolOutcome why(Endpoint& endpoint, const std::string& stream, const json& args) {
  auto path = text_arg(args, "path");
  // A path of the checkout only: git is asked about it after "--", and it
  // never climbs out of the checkout.
  if (!path || !checkout_relative(*path)) return ToolOutcome::failure("give the file's path, from the checkout's top");
  auto line = count_arg(args, "line");
  if (!line) return ToolOutcome::failure("give the line number");
  auto last = count_arg(args, "end_line").value_or(*line);
  auto links = history::server_links(endpoint.engine_lock(), endpoint.engine());
  if (!links) return ToolOutcome::failure(links.error().to_string());
  auto found = provenance::why_line(endpoint.engine_lock(), endpoint.engine(), stream, *path, *line, last,
                                    *links ? &**links : nullptr);
  if (!found) return ToolOutcome::failure(found.error().text());
  return ToolOutcome::data(why_json(*found));
}

ToolOutcome work_in_checkout(Endpoint& endpoint, const std::string& stream, const json& args) {
  auto path = text_arg(args, "path");
  if (!path) return ToolOutcome::failure("give the checkout's full path");
  // The folder the stream works in from now on is the real one, not a link
  // or a path with "." and ".." in it.
  std::error_code ec;
  auto folder = fs::canonical(fs::path(*path), ec);
  if (ec) return ToolOutcome::failure(*path + ": " + ec.message());
  auto engine = endpoint.lock_engine();
  auto repo = engine->stream_repo(stream);
  if (!repo) return ToolOutcome::failure(repo.error().text());
  if (*repo) return ToolOutcome::failure("the stream already works in " + **repo);
  auto moved = projects::move_stream(*engine, stream, folder.string(), wall_now_ms());
  if (!moved) return ToolOutcome::failure(moved.error().text());
  // The summary's checkout is a checkout still to be taken up; once moved,
  // the stream's folder is its repository.
  return ToolOutcome::data(json{{"branch", platform::or_null<json>(moved->branch)},
                                {"checkout", platform::or_null<json>(moved->checkout ? moved->checkout : moved->repo)},
                                {"note",
                                 "From the next turn on the stream works in the checkout, with its history. Finish "
                                 "this turn with a line on what is there."},
                                {"target", platform::or_null<json>(moved->target)}});
}

}  // namespace cv::core::mcp
