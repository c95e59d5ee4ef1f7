/*
 * Traces lines of a file to the commits that wrote them and from there to the streams, prompts and
 * answers behind them. `why` follows one line by its text at the stream's base, through submodules
 * and renames; why_line blames a range of lines and groups it by commit. Both turn commits into
 * views matched with local streams, optionally add the team's streams, and read the conversation
 * through commit_relation. The lock guards the engine and is given up while git and the team
 * lookup run, so no engine pointer may be kept across those gaps.
 */
#include "cv/core/diffs/line_origin.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/diff.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/timeline/shown.h"
#include "cv/git/history.h"
#include "cv/git/repo.h"

namespace cv::core::why {
namespace {

using cv::git::Repo;

std::string_view without_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

struct Start {
  std::string folder;
  std::string revision;
};

// The folder of a stream's lines: its own repository, else a checkout of
// its project here.
Result<std::string, CoreError> line_folder(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  if (lib::authored_by(*s, engine.store, engine.account)) {
    CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
    if (!repo) return err(CoreError::no_changes("the stream has no checkout"));
    return std::move(*repo);
  }
  return diff::project_checkout(engine, stream);
}

Result<Start, CoreError> start_of(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto folder, line_folder(engine, stream));
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto last = review::last_branch_head(*s);
  // Without a recorded branch head there is no known base, and blame starts from the checkout's
  // HEAD.
  return Start{std::move(folder), last ? last->head.base : std::string("HEAD")};
}

CoreError git_error(const cv::git::GitError& e) { return CoreError::git(e.message()); }

// The name a file had at the stream's base when the stream's diff shows it
// renamed: a line the rename carried over comes from the file's history
// under that name, as git blame follows it. `shown` is the diff's path, from
// the top checkout; `prefix` the submodule's folder and "/", or empty. A diff
// that cannot be read knows of no rename.
std::optional<std::string> former_path(platform::NamedMutex& lock, Engine& engine, std::string_view stream,
                                       const std::string& shown, const std::string& prefix) {
  // The query is copied out under the lock, and the possibly slow diff is then read without it.
  diff::ChangeQuery query;
  {
    platform::NamedMutex::Guard held(lock);
    auto q = diff::stream_diff(engine, stream, diff::DiffScope::stream());
    if (!q) return std::nullopt;
    query = std::move(*q);
  }
  auto changes = diff::cached_changes(query);
  if (!changes) return std::nullopt;
  for (const auto& f : changes->files) {
    // The old name must lie below the same prefix, since a file that came from outside the
    // submodule has no history in it. With prefix "lib/", "lib/a.c" becomes "a.c".
    if (f.path != shown || f.op != "R" || !f.old_path || !f.old_path->starts_with(prefix)) continue;
    return f.old_path->substr(prefix.size());
  }
  return std::nullopt;
}

// The commits' views with their streams here and on the team server; the
// origin offline when the server could not be reached or signed this
// computer out, and which of the two.
std::vector<identity::HistoryCommit> commit_views(platform::NamedMutex& lock, Engine& engine, const Repo& repo,
                                                  const std::vector<cv::git::LogEntry>& entries,
                                                  const history::TeamLinks* team, LineOrigin& origin,
                                                  bool& failed) {
  identity::CommitMatches matches;
  {
    platform::NamedMutex::Guard held(lock);
    matches = identity::streams_of_commits(engine, entries);
  }
  auto views = identity::commit_views(std::move(matches), repo, entries);
  if (team != nullptr) {
    // A failed team lookup only marks the origin; the views matched with local streams are still
    // returned.
    if (auto linked = history::commit_streams(*team, entries, views); !linked) {
      failed = true;
      history::note_away(linked.error(), origin.offline, origin.signed_out);
    }
  }
  return views;
}

}  // namespace

// The message shows the first ten characters of the revision; a shorter one such as "HEAD" is
// shown whole.
CoreError not_a_submodule(std::string_view revision, std::string_view submodule) {
  return CoreError::git(std::string(submodule) + " is not a submodule in " + std::string(revision.substr(0, 10)));
}

std::optional<std::uint64_t> nearest_line(std::string_view file, std::string_view text, std::uint64_t line) {
  text = without_cr(text);
  std::optional<std::uint64_t> best;
  std::uint64_t n = 0;
  std::size_t start = 0;
  // Like git, a final line break ends the last line and starts none.
  while (start < file.size()) {
    ++n;
    std::size_t nl = file.find('\n', start);
    std::string_view piece = file.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (without_cr(piece) == text) {
      // The larger number comes first because the values are unsigned and a negative difference
      // would wrap round.
      auto dist = [&](std::uint64_t k) { return k > line ? k - line : line - k; };
      if (!best || dist(n) < dist(*best)) best = n;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return best;
}

// Takes the first linked stream whose events can be read and that has a prompt for the commit.
// Later streams are not looked at, so the order of `streams` matters.
std::optional<AskedTurn> asked_turn(const std::vector<identity::StreamLink>& streams, const Engine& engine,
                                    std::string_view commit) {
  for (const auto& link : streams) {
    auto events = provenance::stream_views(engine, link.id);
    if (!events) continue;
    auto [prompt, answer] = provenance::commit_relation(*events, commit);
    if (prompt) return AskedTurn{link.id, std::move(*prompt), std::move(answer)};
  }
  return std::nullopt;
}

// Finds the commit that wrote one line and the prompt that led to it. Git failures are errors, but
// running out of trail is not: when the file, text, blame or commit cannot be found, the origin
// comes back with what is known so far, at least its base.
Result<LineOrigin, CoreError> why(platform::NamedMutex& lock, Engine& engine, std::string_view stream,
                                  std::string_view path_in, std::uint64_t line, std::string_view text,
                                  const std::optional<std::string>& submodule, const history::TeamLinks* team) {
  Start start;
  {
    platform::NamedMutex::Guard held(lock);
    CV_TRY_ASSIGN(start, start_of(engine, stream));
  }
  auto opened = Repo::open(start.folder);
  if (!opened) return err(git_error(opened.error()));
  Repo repo = std::move(*opened);
  std::string revision = start.revision;
  std::string path(path_in);
  std::string prefix;  // the submodule's folder and "/"
  if (std::string sub = submodule ? trim_slashes(*submodule) : std::string(); !sub.empty()) {
    // A submodule path is only one that the revision records: never a way
    // out of the checkout.
    auto recorded = repo.rev_parse_verify(revision + ":" + sub);
    if (!recorded) return err(git_error(recorded.error()));
    if (!*recorded || !repo.tree_gitlink(revision, sub).value_or(std::nullopt)) {
      return err(not_a_submodule(revision, sub));
    }
    prefix = sub + "/";
    // The path may come with or without the submodule's folder. From here on it is relative to the
    // submodule, as its own repository expects.
    if (path.starts_with(prefix)) path = path.substr(prefix.size());
    // An uninitialised submodule's folder would open the checkout around it.
    auto inner = diff::open_own_checkout(repo.root / sub);
    if (!inner) return err(CoreError::git(sub + " is not checked out here"));
    repo = std::move(*inner);
    // Switches to the commit the top revision records, so `repo` and `revision` belong together
    // again. `recorded` must be used before this, while `revision` still names the top's commit.
    revision = (*recorded)->str();
  }
  LineOrigin origin;
  origin.base = revision.substr(0, 10);
  auto file = repo.read_file_at(revision, path);
  if (!file) return err(git_error(file.error()));
  if (!*file) {
    // The diff lists paths from the top checkout, so the prefix is put back for the lookup. The
    // name returned is without it again.
    auto former = former_path(lock, engine, stream, prefix + path, prefix);
    if (!former) return origin;
    path = std::move(*former);
    file = repo.read_file_at(revision, path);
    if (!file) return err(git_error(file.error()));
    if (!*file) return origin;
  }
  // The line is located in the text at the base, and that line number, not the caller's, goes to
  // blame.
  auto n = nearest_line(**file, text, line);
  if (!n) return origin;
  auto blamed = repo.blame_lines(revision, path, *n);
  if (!blamed) return err(git_error(blamed.error()));
  if (!*blamed) return origin;
  auto entries = repo.log(**blamed, 1);
  if (!entries) return err(git_error(entries.error()));
  bool failed = false;
  auto views = commit_views(lock, engine, repo, *entries, team, origin, failed);
  if (views.empty()) return origin;
  origin.commit = std::move(views.front());
  {
    // The lock was released for the git and team work, so it is taken again to read the engine's
    // events.
    platform::NamedMutex::Guard held(lock);
    origin.asked = asked_turn(origin.commit->streams, engine, origin.commit->sha);
  }
  return origin;
}

}  // namespace cv::core::why

namespace cv::core::provenance {
namespace {

// Only the JSON value true counts. Missing data, data that is not an object, and other values all
// read as not nudged.
bool nudged(const EventView& e) {
  return e.data && e.data->is_object() && e.data->contains("nudged") && (*e.data)["nudged"] == true;
}

std::optional<std::string> clipped(const std::optional<std::string>& text, std::size_t n) {
  if (!text) return std::nullopt;
  return clip(*text, n);
}

}  // namespace

std::string clip(std::string_view text, std::size_t n) {
  text = trim_white_space(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character that has already been counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

// Makes a valid range, counted from 1, of at most kWhyLines lines. (0, 0) becomes 1 to 1, and a
// reversed (10, 5) becomes 10 to 10.
std::pair<std::uint64_t, std::uint64_t> clamp_range(std::uint64_t line, std::uint64_t end) {
  std::uint64_t first = line == 0 ? 1 : line;
  std::uint64_t last = std::max(end, first);
  last = std::min(last, first + kWhyLines - 1);
  return {first, last};
}

Result<std::vector<EventView>, CoreError> stream_views(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto shown, shown::stream_events(engine, stream));
  return shown::collect(shown);
}

// Returns the prompt that led to a commit and the answer given in that prompt's turn, both
// clipped. It gathers the earlier shas of the commit, finds the first event that records one of
// them as created, and walks back to the closest prompt. Either part may be missing; without a
// prompt both are.
std::pair<std::optional<std::string>, std::optional<std::string>> commit_relation(const std::vector<EventView>& events,
                                                                                  std::string_view commit) {
  // A rebased, amended or squashed commit is the one the stream created,
  // under the sha its rewrites gave it: walking them newest first reaches
  // every sha it was made from.
  std::set<std::string, std::less<>> made{std::string(commit)};
  // With rewrites A to B and then B to C, asking for C meets the second first and adds B, which
  // lets the first add A. In the other direction A would be missed.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind != "rewrite" || !it->data || !it->data->is_object()) continue;
    const auto& d = *it->data;
    const auto n = d.find("new");
    const auto old = d.find("old");
    if (n == d.end() || !n->is_string() || !made.contains(n->get_ref<const std::string&>())) continue;
    if (old == d.end() || !old->is_array()) continue;
    for (const auto& o : *old)
      if (o.is_string()) made.insert(o.get<std::string>());
  }
  std::size_t at = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.kind != "commit_observed" || !e.data || !e.data->is_object()) continue;
    const auto& d = *e.data;
    if (d.contains("sha") && d["sha"].is_string() && made.contains(d["sha"].get_ref<const std::string&>()) &&
        d.contains("relation") && d["relation"] == "created") {
      at = i;
      break;
    }
  }
  // Covers two cases: no matching commit event, and one at the very start with no event before it.
  if (at == events.size() || at == 0) return {};
  std::size_t p = at;
  bool found = false;
  // Tests before it decrements, so the scan runs from the event before the commit down to index 0.
  // Nudged prompts are passed over.
  while (p-- > 0) {
    if (events[p].kind == "prompt" && !nudged(events[p])) {
      found = true;
      break;
    }
  }
  if (!found) return {};
  const EventView* answer = nullptr;
  // Keeps overwriting, so the last message of the prompt's turn wins, even one sent after the
  // commit.
  for (std::size_t i = p; i < events.size(); ++i) {
    if (events[i].kind == "agent_message" && events[i].turn == events[p].turn) answer = &events[i];
  }
  return {clipped(events[p].text, kPromptChars), answer ? clipped(answer->text, kAnswerChars) : std::nullopt};
}

// Says what a stream is about, from the best source there is: the newest context summary, else the
// newest stream origin, else the first prompt that was not nudged.
std::optional<std::string> stream_about(const std::vector<EventView>& events) {
  for (const char* kind : {"context_summary", "stream_origin"}) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind != kind) continue;
      if (it->detail) return clip(*it->detail, kAboutChars);
      // Only the newest event of a kind is considered. If it has no detail, the next kind is
      // tried, not an older event of this one.
      break;
    }
  }
  for (const auto& e : events) {
    if (e.kind == "prompt" && !nudged(e)) return clipped(e.text, kAboutChars);
  }
  return std::nullopt;
}

// Describes one stream's part in a commit. A stream the engine does not have keeps its id and
// title with `here` false, as can happen with one known only from the team.
WhyStream why_stream(const Engine& engine, const std::string& id, const std::string& title, std::string_view commit) {
  WhyStream out{id, title, static_cast<bool>(engine.stream(id)), {}, {}, {}};
  if (!out.here) return out;
  // A stream whose events cannot be shown tells nothing more.
  auto events = stream_views(engine, id);
  if (!events) return out;
  std::tie(out.prompt, out.answer) = commit_relation(*events, commit);
  out.about = stream_about(*events);
  return out;
}

// Summarises the streams that make up a branch, in the order of the summary's steps. A stream
// without steps stands as its own single step.
Result<std::vector<StepDigest>, CoreError> branch_streams(Engine& engine, std::string_view stream) {
  const auto summaries = engine.list_streams();
  // Returns an iterator into `summaries`, so that list must stay unchanged for the rest of the
  // function.
  auto find = [&](std::string_view id) {
    return std::find_if(summaries.begin(), summaries.end(), [&](const StreamSummary& s) { return s.id == id; });
  };
  auto it = find(stream);
  if (it == summaries.end()) return err(CoreError::unknown_stream(std::string(stream)));
  std::vector<StepDigest> out;
  for (const auto& id : it->steps.empty() ? std::vector<std::string>{it->id} : it->steps) {
    auto step = find(id);
    // A step without a summary is skipped, but one whose events cannot be read fails the whole
    // call.
    if (step == summaries.end()) continue;
    CV_TRY_ASSIGN(auto events, stream_views(engine, id));
    out.push_back(StepDigest{step->id, step->title, !step->earlier, step->landed, stream_about(events)});
  }
  return out;
}

// Explains a range of lines: which commits wrote them, which lines are uncommitted, and which
// streams stand behind each commit. Unlike `why`, it blames the given line numbers directly and
// does not search for their text.
Result<Why, CoreError> why_line(platform::NamedMutex& lock, Engine& engine, std::string_view stream,
                                std::string_view path, std::uint64_t line, std::uint64_t end,
                                const history::TeamLinks* team) {
  auto [first, last] = clamp_range(line, end);
  std::string folder;
  {
    platform::NamedMutex::Guard held(lock);
    CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
    // The same choice as in line_folder: one's own stream uses its repository, anyone else's a
    // checkout of the project.
    if (lib::authored_by(*s, engine.store, engine.account)) {
      CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
      if (!repo) return err(CoreError::no_changes("the stream has no checkout"));
      folder = std::move(*repo);
    } else {
      CV_TRY_ASSIGN(folder, diff::project_checkout(engine, stream));
    }
  }
  auto repo = cv::git::Repo::open(folder);
  if (!repo) return err(CoreError::git(repo.error().message()));
  auto blame = cv::git::review::blame_range(*repo, path, first, last);
  if (!blame) return err(CoreError::git(blame.error().message()));
  Why out;
  out.path = std::string(path);
  out.lines = std::to_string(first) + "-" + std::to_string(last);
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> groups;
  for (const auto& [n, id] : *blame) {
    // Git blame gives lines that are not committed yet an id made of zeros. There is no commit to
    // look up, so they are kept apart from the groups.
    if (std::all_of(id.begin(), id.end(), [](char c) { return c == '0'; })) {
      out.uncommitted.push_back(n);
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == id; });
    if (g == groups.end()) {
      groups.emplace_back(id, std::vector<std::uint64_t>{n});
    } else {
      g->second.push_back(n);
    }
  }
  // The commits that wrote the most lines come first. Equal counts keep the order in which blame
  // first met them.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  // Cut before the log calls below, so git runs for at most kWhyCommits commits. Lines of the
  // commits left out do not appear in the result.
  if (groups.size() > kWhyCommits) groups.resize(kWhyCommits);
  std::vector<cv::git::LogEntry> entries;
  for (const auto& g : groups) {
    auto listed = repo->log(g.first, 1);
    if (!listed) return err(CoreError::git(listed.error().message()));
    for (auto& e : *listed) entries.push_back(std::move(e));
  }
  identity::CommitMatches matches;
  {
    platform::NamedMutex::Guard held(lock);
    matches = identity::streams_of_commits(engine, entries);
  }
  auto views = identity::commit_views(std::move(matches), *repo, entries);
  if (team != nullptr && !history::commit_streams(*team, entries, views)) {
    // A failed team lookup matters only if some commit has no stream at all. If local streams
    // explain them all, the result is not marked offline.
    out.offline = std::any_of(views.begin(), views.end(), [](const auto& v) { return v.streams.empty(); });
  }
  // Held until the return, because why_stream reads the engine for each stream.
  platform::NamedMutex::Guard held(lock);
  for (const auto& v : views) {
    WhyCommit c{v.sha, v.subject, v.author, v.time_ms, {}, {}};
    for (const auto& g : groups) {
      // Views are joined to their lines by full sha, not by position, so this does not depend on
      // the views keeping the order of the groups.
      if (g.first == v.sha) c.lines = g.second;
    }
    for (const auto& s : v.streams) c.streams.push_back(why_stream(engine, s.id, s.title, v.sha));
    out.commits.push_back(std::move(c));
  }
  return out;
}

}  // namespace cv::core::provenance
