/*
 * Registers the commands that show diffs, file contents, history and line origins, and those that
 * open and save files. A file command first resolves its checkout under a short engine lock and
 * then works on the folder with the lock released. The stream diff locks twice, with the diff
 * itself computed in between. History and line origins may also draw on the team server, through
 * links that each handler keeps alive while its service runs. Failures from git and from the core
 * are both turned into plain texts before they reach the page.
 */
#include "commands/diffs.h"

#include <filesystem>

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/checkouts.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/diffs/file_views.h"
#include "cv/core/diffs/line_origin.h"
#include "cv/core/sync/mirror.h"
#include "cv/core/tracking/history.h"
#include "cv/core/tracking/made.h"
#include "cv/core/tracking/team_links.h"
#include "records/diffs.h"
#include "records/write.h"

namespace cv::desktop {
namespace {

using core::diff::DiffScope;

// The team server's answers for the history and line origins while this
// computer is signed in; none otherwise.
Result<std::optional<core::history::ServerLinks>, std::string> team_links(EngineHold& hold) {
  // Being signed out is not an error: it gives an empty optional, and the callers go on without
  // the server.
  auto links = core::history::server_links(*hold.lock, *hold.engine);
  if (!links) return err(links.error().to_string());
  return std::move(*links);
}

// The pointer refers into the caller's optional, so that optional must outlive the service call it
// is passed to. Null means there is no team server to ask.
const core::history::TeamLinks* links_of(const std::optional<core::history::ServerLinks>& links) {
  return links ? &*links : nullptr;
}

// An empty data directory must be ruled out, because joining it with "blob-cache" would give a
// relative path, and so a folder under whatever the working directory is.
std::optional<std::filesystem::path> blob_cache(const CommandContext& ctx) {
  if (!ctx.state || ctx.state->data_dir.empty()) return std::nullopt;
  return ctx.state->data_dir / "blob-cache";
}

// What a file view needs to find its blobs: the checkout's folder and, when the file lies in one,
// the submodule.
struct Place {
  std::string folder;
  std::optional<std::string> submodule;
};

// The checkout of a file view, by its "workspace" or "stream".
Result<Place, std::string> read_place(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(auto workspace, args.get_optional<std::string>("workspace"));
  CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
  CV_TRY_ASSIGN(auto submodule, args.get_optional<std::string>("submodule"));
  // The guard is a temporary that ends with this statement, so the lock is free before the caller
  // starts its git work. The folder is therefore a result that has to stand without the lock.
  auto folder = core::diff::read_checkout(*hold->locked(), workspace, stream);
  if (!folder) return err(folder.error().text());
  return Place{std::move(*folder), std::move(submodule)};
}

// Counterpart of read_place for files on disk: it asks edit_checkout in place of read_checkout and
// takes no submodule.
Result<std::string, std::string> edit_place(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(auto workspace, args.get_optional<std::string>("workspace"));
  CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
  auto folder = core::diff::edit_checkout(*hold->locked(), workspace, stream);
  if (!folder) return err(folder.error().text());
  return std::move(*folder);
}

// Lets a git call be used with CV_TRY_ASSIGN in handlers whose error is a string: the value is
// moved out, and an error is reduced to its message.
template <class T>
Result<T, std::string> git_result(cv::git::GitResult<T> r) {
  if (!r) return err(r.error().message());
  return std::move(r).value();
}

Result<Json, std::string> stream_diff(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(auto turn, args.get_optional<std::string>("turn"));
  CV_TRY_ASSIGN(auto scope, args.get_optional<std::string>("scope"));
  // Runs before the query is built, so that the query sees what was fetched. It is given engine
  // and lock and is called with no guard held; a failure ends the command.
  CV_TRY(core::sync_pass::fetch_unless_own({*hold->engine, *hold->lock}, stream));
  core::diff::ChangeQuery query;
  {
    // The lock covers only the building of the query, which is moved out of the block so that it
    // outlives the guard.
    auto engine = hold->locked();
    auto q = core::diff::stream_diff(*engine, stream, DiffScope::from_command(scope, turn));
    if (!q) return err(q.error().text());
    query = std::move(*q);
  }
  // The diff is computed from the query alone, with the lock released, so other commands can use
  // the engine meanwhile.
  CV_TRY_ASSIGN(auto diff, git_result(core::diff::cached_changes(query)));
  // A second short lock reads the paths recorded for the query's repo, and the diff is then
  // narrowed by them. The engine may have changed since the query was built, so the two reads are
  // not one snapshot.
  core::made::PathSet made = core::made::stream_made(*hold->locked(), query.repo);
  return to_json(core::diff::limit_to_made(std::move(diff), made));
}

Result<Json, std::string> history_page(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
  CV_TRY_ASSIGN(auto query, args.get<core::history::HistoryQuery>("query"));
  // This local has to stay in scope through the next call, which receives a pointer into it.
  CV_TRY_ASSIGN(auto links, team_links(*hold));
  auto page = core::history::commit_history(*hold->lock, *hold->engine, workspace, query, links_of(links));
  if (!page) return err(page.error().text());
  return to_json(*page);
}

Result<Json, std::string> why_line(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
  CV_TRY_ASSIGN(std::uint64_t line, args.get<std::uint64_t>("line"));
  CV_TRY_ASSIGN(std::string text, args.get<std::string>("text"));
  CV_TRY_ASSIGN(auto submodule, args.get_optional<std::string>("submodule"));
  // As in history_page, the links are kept in a local because the service gets only a pointer into
  // them.
  CV_TRY_ASSIGN(auto links, team_links(*hold));
  auto origin = core::why::why(*hold->lock, *hold->engine, stream, path, line, text, submodule, links_of(links));
  if (!origin) return err(origin.error().text());
  return to_json(*origin);
}

Result<Json, std::string> save_edits(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
  CV_TRY_ASSIGN(auto workspace, args.get_optional<std::string>("workspace"));
  CV_TRY_ASSIGN(auto stream, args.get_optional<std::string>("stream"));
  CV_TRY_ASSIGN(auto writes, args.get<std::vector<core::edit::FileWrite>>("writes"));
  // Shared by both ways of saving, so the page gets the same list of files whether it named a
  // workspace or a stream.
  auto write_all = [](const std::vector<core::edit::DiskFile>& files) {
    return list_of(files, [](const core::edit::DiskFile& f) { return Json(f.to_json()); });
  };
  // A workspace takes precedence: when both are given, the stream is ignored.
  if (workspace) {
    // The folder comes from the page, so it must be a checkout the engine knows before anything is
    // written to it. The guard ends with this statement, and the saving runs unlocked.
    if (auto known = core::diff::known_checkout(*hold->locked(), *workspace); !known) return err(known.error().text());
    auto saved = core::edit::save_edits(*workspace, writes);
    if (!saved) return err(saved.error().text());
    return write_all(*saved);
  }
  if (!stream) return err(std::string("there is no checkout to edit the file in"));
  // Asked for only on this path, so saving by workspace also works in a program without an agent
  // engine. Edits by stream are saved through the agent engine.
  CV_TRY_ASSIGN(auto* agents, agents_of(ctx, args));
  auto saved = agents->save_edits(*stream, writes);
  if (!saved) return err(saved.error().text());
  return write_all(*saved);
}

}  // namespace

void register_diff_commands(Dispatcher& d) {
  d.add_blocking("stream_diff", stream_diff);

  d.add_blocking("workspace_diff", [](const CommandContext&, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // Takes the folder as named and needs no engine, and the result is not limited to recorded
    // paths as it is in stream_diff.
    CV_TRY_ASSIGN(auto diff, git_result(core::diff::workspace_diff(workspace)));
    return to_json(diff);
  });

  d.add_blocking("file_text", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(Place at, read_place(ctx, args));
    CV_TRY_ASSIGN(std::string blob, args.get<std::string>("blob"));
    CV_TRY_ASSIGN(auto text, git_result(core::diff::file_text(at.folder, at.submodule, blob)));
    return Json(std::move(text));
  });

  // Registered for bytes and not for JSON: the reply is one string, in which bytes_frame joins the
  // two parts of the read.
  d.add_blocking_bytes("file_bytes", [](const CommandContext& ctx, const Args& args) -> Result<std::string, std::string> {
    CV_TRY_ASSIGN(Place at, read_place(ctx, args));
    CV_TRY_ASSIGN(std::string blob, args.get<std::string>("blob"));
    CV_TRY_ASSIGN(std::uint64_t offset, args.get<std::uint64_t>("offset"));
    CV_TRY_ASSIGN(std::uint64_t length, args.get<std::uint64_t>("length"));
    // Only the requested piece is asked for, by offset and length, so a page can load a large file
    // in steps.
    CV_TRY_ASSIGN(auto read, git_result(core::diff::file_bytes(at.folder, at.submodule, blob, offset, length,
                                                               blob_cache(ctx))));
    return core::diff::bytes_frame(read.first, read.second);
  });

  d.add_blocking("file_hunks", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(Place at, read_place(ctx, args));
    // Either side may be absent here, while file_change requires both blobs.
    CV_TRY_ASSIGN(auto old_blob, args.get_optional<std::string>("old"));
    CV_TRY_ASSIGN(auto new_blob, args.get_optional<std::string>("new"));
    CV_TRY_ASSIGN(std::uint64_t from_line, args.get<std::uint64_t>("fromLine"));
    CV_TRY_ASSIGN(std::uint64_t length, args.get<std::uint64_t>("length"));
    CV_TRY_ASSIGN(auto piece, git_result(core::diff::file_hunks(at.folder, at.submodule, old_blob, new_blob,
                                                                from_line, length)));
    // The pair is sent as an array of two, so the page reads its parts by position.
    return Json::array({piece.first, piece.second});
  });

  d.add_blocking("file_change", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(Place at, read_place(ctx, args));
    CV_TRY_ASSIGN(std::string old_blob, args.get<std::string>("old"));
    CV_TRY_ASSIGN(std::string new_blob, args.get<std::string>("new"));
    CV_TRY_ASSIGN(std::uint64_t from, args.get<std::uint64_t>("from"));
    CV_TRY_ASSIGN(auto range, git_result(core::diff::file_change(at.folder, at.submodule, old_blob, new_blob, from,
                                                                 blob_cache(ctx))));
    // No range is an ordinary answer, sent as null; a git failure has already returned as an error
    // above.
    if (!range) return Json(nullptr);
    return Json::array({range->first, range->second});
  });

  d.add_blocking("disk_file", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    // Resolved as a place to edit and not merely to read, since the file is opened from disk and
    // not from a blob.
    CV_TRY_ASSIGN(std::string folder, edit_place(ctx, args));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    auto file = core::edit::open_file(folder, path);
    if (!file) return err(file.error().text());
    return Json(file->to_json());
  });

  d.add_blocking("save_edits", save_edits);

  d.add_blocking("uses_outside", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string folder, edit_place(ctx, args));
    CV_TRY_ASSIGN(std::string name, args.get<std::string>("name"));
    // A required list: a page with nothing to leave out has to send an empty one.
    CV_TRY_ASSIGN(auto except, args.get<std::vector<std::string>>("except"));
    CV_TRY_ASSIGN(auto uses, git_result(core::edit::uses_outside(folder, name, except)));
    return list_of(uses, [](const auto& u) { return to_json(u); });
  });

  // This handler and the next may wait for the team server as well as for git, which is why they
  // are on the blocking pool.
  d.add_blocking("history_page", history_page);
  d.add_blocking("why_line", why_line);
}

}  // namespace cv::desktop
