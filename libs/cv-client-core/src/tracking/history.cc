/*
 * Builds one page of a repository's commit log, pairing commits with the streams linked to them,
 * and lists the streams whose text matches a search. commit_history first gathers matching streams
 * and the keys of their commits, then walks the log once, filters entries through collect_commit
 * and turns batches into rows with the identity functions. The engine is read under the named
 * lock, while git and team calls run outside it. Team links fill in only rows that have no local
 * stream. A team failure never fails the page; at most it raises the offline and signed-out flags.
 */
#include "cv/core/tracking/history.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "cv/core/engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/projects/projects.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/sync/search.h"

namespace cv::core::history {
namespace {

using cv::git::LogEntry;
using cv::git::Repo;

// Cuts only at the two ends: with "/" as `also`, " /a/b/ " becomes "a/b".
std::string trimmed(std::string_view s, std::string_view also = "") {
  auto is_cut = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || also.find(c) != std::string_view::npos; };
  while (!s.empty() && is_cut(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_cut(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string submodule_of(const HistoryQuery& q) {
  // A leading slash has to go, because appending an absolute path to a filesystem path replaces
  // the workspace part instead of extending it.
  std::string s = trimmed(q.submodule);
  return trimmed(s, "/");
}

// An explicit 0 becomes 1, so the walk has room for at least one row; a missing limit takes the
// default unclamped.
std::uint64_t page_limit(const HistoryQuery& q) {
  if (!q.limit) return kPageDefault;
  return std::clamp<std::uint64_t>(*q.limit, 1, kPageMax);
}

// The streams here whose conversation holds every term, and the commits
// they made.
void search_here(Engine& engine, const std::vector<std::string>& terms, std::vector<HistoryStream>& found,
                 std::set<std::string>& keys) {
  std::unordered_map<std::string, StreamSummary> listed;
  for (auto& s : engine.list_streams()) listed.emplace(s.id, std::move(s));
  std::set<std::string> ids;
  for (const auto& [id, stream] : engine.streams) {
    std::string text_id = id::to_text(id);
    auto it = listed.find(text_id);
    // Streams that the listing leaves out are not searched, since the listing supplies title and
    // landed state.
    if (it == listed.end()) continue;
    auto events = stream.ordered();
    // Goes from the end of the order backwards and stops at the first hit, so a stream gives one
    // row, with the snippet and time of its last matching event.
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      const auto payload = stream.payload((*e)->payload_hash());
      if (!payload) continue;
      auto hit = search::searchable((*e)->kind(), model::ByteView(*payload));
      // The terms are tested against one event at a time; terms spread over two events do not make
      // a hit.
      if (!hit || !search::matches_all(hit->text, terms)) continue;
      // A comment is found by the words its thread shows, not by what was
      // deleted or edited away.
      if ((*e)->kind() == model::KnownKind::Comment && !comments::comment_words_shown(engine, stream, **e))
        continue;
      found.push_back(HistoryStream{text_id, it->second.title, std::nullopt, it->second.landed, true, hit->label,
                                    search::snippet(hit->text, terms, kSnippetWidth), (*e)->hlc().wall_ms});
      ids.insert(text_id);
      break;
    }
  }
  // With no stream found there are no keys to add, and the commit index need not be built.
  if (ids.empty()) return;
  auto made = identity::keys_of_streams(identity::commit_events(engine), ids);
  keys.insert(made.begin(), made.end());
}

// Adds the team's hits to the local ones. A stream already found here keeps its local title and
// snippet and gains only the owner, but its commit keys are taken in either case.
void search_team(const TeamLinks& team, const HistoryQuery& q, const std::string& project,
                 std::vector<HistoryStream>& found, std::set<std::string>& keys, HistoryPage& page) {
  auto hits = team.search(q.text, project, kTeamHits);
  if (!hits) {
    note_away(hits.error(), page.offline, page.signed_out);
    return;
  }
  for (auto& hit : *hits) {
    keys.insert(hit.commits.begin(), hit.commits.end());
    auto it = std::find_if(found.begin(), found.end(), [&](const HistoryStream& s) { return s.id == hit.stream; });
    if (it != found.end()) {
      it->owner = hit.owner;
      continue;
    }
    found.push_back(HistoryStream{hit.stream, hit.title, hit.owner, hit.landed, false, hit.kind, hit.snippet,
                                  hit.at_ms});
  }
}

// A log entry with its place in the walk, counted from 1, which is also the number of entries to
// skip to resume just after it.
struct Held {
  LogEntry entry;
  std::uint64_t position = 0;
};

}  // namespace

bool collect_commit(const std::vector<std::string>& terms, const std::set<std::string>& keys, const LogEntry& entry,
                    std::optional<std::int64_t> before_s) {
  // The bound is exclusive: a commit made exactly at `before_s` is left out.
  if (before_s && entry.commit_time >= *before_s) return false;
  if (terms.empty()) return true;
  std::string text = entry.body + " " + entry.sha + " " + entry.author_name + " " + entry.author_email;
  if (search::matches_all(text, terms)) return true;
  // A commit whose own text lacks the terms still matches when a found stream made it, known by
  // sha or by identity key.
  return !keys.empty() && (keys.contains(entry.sha) || keys.contains(entry.identity_key()));
}

std::vector<std::size_t> rows_without_links(const std::vector<identity::HistoryCommit>& rows) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].streams.empty()) out.push_back(i);
  }
  return out;
}

// Gives two keys for each position, so positions 0 and 2 yield four: sha and identity key of the
// first, then of the second.
std::vector<std::string> commit_stream_keys(const std::vector<LogEntry>& entries,
                                            const std::vector<std::size_t>& positions) {
  std::vector<std::string> out;
  for (auto p : positions) {
    out.push_back(entries[p].sha);
    out.push_back(entries[p].identity_key());
  }
  return out;
}

// Needs `rows` and `entries` in the same order, as one position indexes both. An error returns
// before any row is changed.
Result<void, TeamError> commit_streams(const TeamLinks& team, const std::vector<LogEntry>& entries,
                                       std::vector<identity::HistoryCommit>& rows) {
  auto positions = rows_without_links(rows);
  if (positions.empty()) return {};
  CV_TRY_ASSIGN(auto links, team.commit_streams(commit_stream_keys(entries, positions)));
  for (auto p : positions) {
    const std::string key = entries[p].identity_key();
    for (const auto& link : links) {
      if (link.key != entries[p].sha && link.key != key) continue;
      auto& streams = rows[p].streams;
      // Ends the scan for this commit only. The check below keeps a stream that came back under
      // both keys from being listed twice.
      if (streams.size() >= kTeamStreamsPerCommit) break;
      if (std::none_of(streams.begin(), streams.end(), [&](const auto& s) { return s.id == link.stream; })) {
        streams.push_back(identity::StreamLink{link.stream, link.title});
      }
    }
  }
  return {};
}

// The flags are only raised, never cleared, so one failed call marks the whole page. Errors that
// are not offline leave no mark.
void note_away(const TeamError& e, bool& offline, bool& signed_out) {
  if (!e.offline()) return;
  offline = true;
  signed_out = signed_out || e.kind == TeamError::Kind::SignedOut;
}

Result<HistoryPage, CoreError> commit_history(platform::NamedMutex& lock, Engine& engine, std::string_view workspace,
                                              const HistoryQuery& query, const TeamLinks* team) {
  const std::string submodule = submodule_of(query);
  std::filesystem::path folder(workspace);
  if (!submodule.empty()) folder /= submodule;
  // The checkout itself is opened as its top; a submodule folder is asked
  // of git, which finds where its own work tree begins.
  auto opened = submodule.empty() ? Repo::open_top(folder) : Repo::open(folder);
  if (!opened) return err(CoreError::git(opened.error().message()));
  Repo repo = std::move(*opened);

  std::string project;
  // The project id serves only the team search. The lock ends with this block, before any team
  // call is made.
  if (team != nullptr) {
    platform::NamedMutex::Guard held(lock);
    if (auto p = projects::project_of(engine, workspace)) project = p->project_id;
  }

  HistoryPage page;
  const auto terms = search::terms(query.text);
  std::set<std::string> keys;
  if (!terms.empty()) {
    {
      platform::NamedMutex::Guard held(lock);
      search_here(engine, terms, page.streams, keys);
    }
    if (team != nullptr) search_team(*team, query, project, page.streams, keys, page);
    // Newest first; being stable, the sort keeps local hits ahead of team hits of the same time.
    std::stable_sort(page.streams.begin(), page.streams.end(),
                     [](const HistoryStream& a, const HistoryStream& b) { return a.at_ms > b.at_ms; });
    // Streams are shown on the first page only, yet later pages still run the search, because its
    // keys decide which commits match.
    if (query.cursor != 0) page.streams.clear();
  }

  // A revision from the page or from synced events reaches git only as the
  // id it names. HEAD itself is read by the log; only when that fails is
  // HEAD asked about, to tell an unborn branch (an empty page) from a fault.
  std::string rev = "HEAD";
  // For a submodule the requested revision is ignored and the log starts at that submodule's HEAD.
  if (std::string r = trimmed(query.rev); submodule.empty() && !r.empty() && r != "HEAD") {
    auto id = repo.resolve_commit(r);
    if (!id) return err(CoreError::git(id.error().message()));
    if (!*id) return err(CoreError::git("unknown revision " + r));
    rev = (*id)->str();
  }
  const std::uint64_t limit = page_limit(query);
  std::optional<std::int64_t> before_s;
  // Rounds down to whole seconds: 5999 ms becomes 5, so commits from second 5 onward are left out.
  if (query.before_ms) before_s = static_cast<std::int64_t>(*query.before_ms / 1000);
  std::uint64_t cursor = query.cursor;

  // Batches are cut from one walk of the log: a full batch is matched to
  // its streams and put on the page while git goes on streaming, so a long
  // search never starts git again to skip what it already read.
  std::vector<Held> batch;
  std::uint64_t count = 0;  // entries read in the current batch
  bool full = false;
  // Settles the read counters, then turns the batch into rows. The entries are moved out, but each
  // position stays in `batch`, which is why it is cleared last.
  auto flush = [&]() {
    page.read += count;
    cursor += count;
    count = 0;
    std::vector<LogEntry> entries;
    entries.reserve(batch.size());
    for (auto& h : batch) entries.push_back(std::move(h.entry));
    identity::CommitMatches matches;
    {
      platform::NamedMutex::Guard held(lock);
      matches = identity::streams_of_commits(engine, entries);
    }
    auto views = identity::commit_views(std::move(matches), repo, entries);
    if (team != nullptr) {
      if (auto linked = commit_streams(*team, entries, views); !linked) {
        note_away(linked.error(), page.offline, page.signed_out);
      }
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
      // Runs after the team links are filled in, so a commit linked only by the team is kept.
      if (query.only_streams && views[i].streams.empty()) continue;
      page.commits.push_back(std::move(views[i]));
      if (page.commits.size() >= limit) {
        // The next page resumes after the last row shown: with cursor 100 and the 7th entry read,
        // that is 107. Later entries of the batch are read again then.
        page.next = batch[i].position;
        full = true;
        break;
      }
    }
    batch.clear();
  };
  cv::git::LogFilter filter;
  if (!trimmed(query.author).empty()) filter.author = query.author;
  if (!trimmed(query.path).empty()) filter.path = query.path;
  filter.skip = cursor;
  // When every commit read goes on the page, the page's end is where git
  // can stop by itself.
  if (terms.empty() && !query.only_streams && !before_s) filter.max_count = limit;
  bool more = false;
  auto walked = repo.log_each(rev, filter, [&](LogEntry&& entry) {
    ++count;
    // A batch never exceeds the rows still wanted: with limit 50 and 45 rows shown it holds at
    // most 5. The subtraction cannot wrap, as a full page ends the walk.
    const std::uint64_t room = std::min<std::uint64_t>(limit - page.commits.size(), kBatchMatches);
    if (collect_commit(terms, keys, entry, before_s)) batch.push_back(Held{std::move(entry), cursor + count});
    if (batch.size() >= room) {
      flush();
      if (full) return false;
    }
    // Counts entries read, matching or not, so a search with rare hits still ends.
    if (page.read + count >= kReadMax) {
      more = true;
      return false;
    }
    return true;
  });
  if (!walked) {
    if (rev == "HEAD" && page.read == 0 && count == 0) {
      auto head = repo.head_oid();
      if (!head) return err(CoreError::git(head.error().message()));
      // On an unborn branch the page still carries any streams the search found.
      if (!*head) return page;
    }
    return err(CoreError::git(walked.error().message()));
  }
  if (full) return page;
  flush();
  // Only the read cap leaves a cursor here; when the log simply ends, `next` stays unset.
  if (!full && more && page.read >= kReadMax) page.next = cursor;
  return page;
}

}  // namespace cv::core::history
