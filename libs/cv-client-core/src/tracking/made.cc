/*
 * Collects the paths that the account's own streams changed in one repository folder, taken from
 * file changes, human edits and tool results. stream_made picks the streams whose repo is that
 * folder and joins their path sets. Each stream's set is cached in the engine with a frontier, so
 * a later call reads only newer events. Folders and paths are compared as text, component by
 * component, without asking the file system.
 */
#include "cv/core/tracking/made.h"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/log/stream.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"
#include "cv/platform/outside_json.h"

namespace cv::core::made {

namespace {

namespace mk = model;

// Both slashes count on every platform, as the paths are text recorded by tools.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Drive letters compare without case, all else exactly: "c:" equals "C:", but "Src" is not "src".
bool same_component(std::string_view a, std::string_view b) {
  if (is_drive(a) && is_drive(b)) return lower(a[0]) == lower(b[0]);
  return a == b;
}

// The components of a path text; empty and "." components are left out.
std::vector<std::string_view> components(std::string_view path) {
  // "/a//./b/" gives "a" and "b". The views point into `path`, so its text must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view c = path.substr(start, end - start);
    if (!c.empty() && c != ".") out.push_back(c);
    start = end + 1;
  }
  return out;
}

bool is_absolute(std::string_view path) {
  return (!path.empty() && is_separator(path[0])) || (path.size() >= 2 && is_drive(path.substr(0, 2)));
}

// A tool's path made relative to `root`; none when it lies outside, climbs
// with "..", or names `root` itself.
std::optional<std::string> relative_to(std::string_view path, std::string_view root) {
  // With root "/w/app", "/w/app/src/a.c" becomes "src/a.c". A relative path is taken as already
  // starting at the root.
  std::vector<std::string_view> parts = components(path);
  size_t skip = 0;
  if (is_absolute(path)) {
    std::vector<std::string_view> base = components(root);
    if (parts.size() < base.size()) return std::nullopt;
    // Whole components are compared, so "/w/app2/x" does not pass as lying under "/w/app".
    for (size_t i = 0; i < base.size(); ++i)
      if (!same_component(parts[i], base[i])) return std::nullopt;
    skip = base.size();
  }
  std::string out;
  for (size_t i = skip; i < parts.size(); ++i) {
    // Refused even where the path would stay inside, as in "src/../a.c"; nothing is resolved here.
    if (parts[i] == ".." || is_drive(parts[i])) return std::nullopt;
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_editing_call(const mk::ToolResult& r) {
  if (r.tool_kind && *r.tool_kind == "edit") return true;
  if (!r.tool_name) return false;
  std::string_view name = *r.tool_name;
  // Drops everything up to the last double underscore, so "mcp__files__Write" is judged as
  // "Write".
  if (size_t cut = name.rfind("__"); cut != std::string_view::npos) name.remove_prefix(cut + 2);
  return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit";
}

void add_relative(PathSet& paths, std::string_view candidate, std::string_view root) {
  if (auto rel = relative_to(candidate, root)) paths.insert(std::move(*rel));
}

struct MadeEntry {
  struct Progress {
    log::Frontier frontier;
    PathSet paths;
  };
  // Starts at a count no stream has, so even an empty stream is looked up on its first visit.
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
  // Empty when the stream belongs to another account or has no repo on record; such a stream adds
  // no paths.
  std::optional<std::string> repo;
  std::optional<Progress> progress;
};

// Kept in the engine; its own guard lets one caller at a time use it.
struct MadeCache {
  std::mutex guard;
  std::map<mk::StreamId, MadeEntry> entries;
};

std::optional<std::string> own_repo(const Engine& engine, const log::Stream& stream) {
  if (!lib::authored_by(stream, engine.store, engine.account)) return std::nullopt;
  auto meta = lib::latest_meta(stream);
  if (!meta) return std::nullopt;
  return meta->repo;
}

// Needs `entry.repo` to be set. The first call reads all events of each device in the frontier,
// later ones only those past it, adding to the same set.
void read_events(MadeEntry& entry, const log::Stream& stream) {
  // Paths are cut against the stream's own repo text, so the cached set serves whichever spelling
  // of the folder is asked for.
  const std::string& repo = *entry.repo;
  if (entry.progress) {
    for (const auto& [event, payload] : stream.events_after(entry.progress->frontier))
      if (payload) touched_path(entry.progress->paths, event.kind(), *payload, repo);
    entry.progress->frontier = stream.frontier();
    return;
  }
  MadeEntry::Progress built{stream.frontier(), {}};
  for (const auto& [device, held] : built.frontier) {
    for (const auto& event : stream.device_events(device)) {
      if (const auto payload = stream.payload(event.payload_hash()))
        touched_path(built.paths, event.kind(), *payload, repo);
    }
  }
  entry.progress = std::move(built);
}

}  // namespace

// Spelling differences in separators do not matter: "/a/b/" and "/a//b" are the same folder.
bool same_folder(std::string_view a, std::string_view b) {
  auto x = components(a);
  auto y = components(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!same_component(x[i], y[i])) return false;
  return true;
}

// File changes and human edits add their paths as stored; only tool results are made relative to
// `root`. A payload that does not decode adds nothing.
void touched_path(PathSet& paths, const model::Kind& kind, model::ByteView payload, std::string_view root) {
  if (kind == mk::KnownKind::FileChange) {
    auto change = mk::event::decode_payload<mk::FileChange>(payload);
    if (change && change->source == "agent") paths.insert(change->path);
  } else if (kind == mk::KnownKind::HumanEdit) {
    auto edit = mk::event::decode_payload<mk::HumanEdit>(payload);
    if (edit) paths.insert(edit->written.begin(), edit->written.end());
  } else if (kind == mk::KnownKind::ToolResult) {
    auto result = mk::event::decode_payload<mk::ToolResult>(payload);
    if (!result || result->status == "failed") return;
    // Diffs count for whatever tool reported them, while paths in the input count only for editing
    // calls, since a call that merely reads can name a file there too.
    for (const auto& diff : result->diffs) add_relative(paths, diff.path, root);
    if (!is_editing_call(*result) || !result->input) return;
    auto input = platform::parse_outside_json(*result->input).value;
    if (!input.is_object()) return;
    for (const char* key : {"file_path", "path", "notebook_path"}) {
      auto it = input.find(key);
      if (it != input.end() && it->is_string()) add_relative(paths, it->get_ref<const std::string&>(), root);
    }
  }
}

PathSet stream_made(const Engine& engine, std::string_view root) {
  auto& cache = engine.memo<MadeCache>();
  // Held for the whole call, because the entries are updated in place while the result is
  // gathered.
  std::lock_guard held(cache.guard);
  PathSet result;
  for (const auto& [id, stream] : engine.streams) {
    MadeEntry& entry = cache.entries[id];
    // Account and repo are looked up again only when the number of events has changed.
    if (entry.count != stream.size()) {
      std::optional<std::string> repo = own_repo(engine, stream);
      // The cached paths are relative to the old repo, so a changed one means reading the stream
      // again from the start.
      if (repo != entry.repo) entry.progress.reset();
      entry.repo = std::move(repo);
      entry.count = stream.size();
    }
    // Stands before the read, so streams of other folders are never decoded for this call.
    if (!entry.repo || !same_folder(*entry.repo, root)) continue;
    read_events(entry, stream);
    result.insert(entry.progress->paths.begin(), entry.progress->paths.end());
  }
  return result;
}

}  // namespace cv::core::made
