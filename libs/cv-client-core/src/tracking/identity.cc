/*
 * Links commits to the streams that made them, using an index built from recorded commit and
 * rewrite events. The index is kept in the engine and rebuilt when the number of streams or events
 * changes. A lookup tries the sha, then the identity key, and last the author with the author
 * time, which counts only once git confirms an equal patch id. The lookup needs the engine, while
 * commit_views works from its result and the repository, so a caller can release the engine
 * between them.
 */
#include "cv/core/tracking/identity.h"

#include <algorithm>
#include <array>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/log/id.h"

namespace cv::core::identity {
namespace {

// The two counts act as the index's cache key; states with equal counts are taken to be the same.
std::pair<std::size_t, std::size_t> engine_size(const Engine& engine) {
  std::size_t events = 0;
  for (const auto& [id, s] : engine.streams) events += s.size();
  return {engine.streams.size(), events};
}

}  // namespace

void add_stream(std::vector<std::string>& list, const std::string& stream) {
  if (std::find(list.begin(), list.end(), stream) == list.end()) list.push_back(stream);
}

// Files one commit under up to three keys; without an identity only the sha can find it.
void index_commit(CommitIndex& index, const std::string& stream, const std::string& sha,
                  const std::optional<model::CommitIdentity>& identity) {
  add_stream(index.by_sha[sha], stream);
  if (!identity) return;
  add_stream(index.by_key[identity->key()], stream);
  // Different commits can share author and time, so each patch is kept with its stream, and the
  // same pair is stored once.
  auto& entries = index.by_author_time[{identity->author, identity->authored}];
  for (const auto& [patch, s] : entries) {
    if (s == stream && patch == identity->patch) return;
  }
  entries.emplace_back(identity->patch, stream);
}

const CommitIndex& commit_events(const Engine& engine) {
  // The memo is written even through a const engine, so callers need the engine's lock here as for
  // a change. The returned reference points into that memo and is overwritten by a rebuild.
  auto& index = engine.memo<CommitIndex>();
  const auto size = engine_size(engine);
  // `built` tells an index never made from one made for an engine with no events.
  if (index.built && index.cache_key == size) return index;
  CommitIndex fresh;
  static const std::array<model::Kind, 2> kinds{model::Kind(model::KnownKind::CommitObserved),
                                                model::Kind(model::KnownKind::Rewrite)};
  for (const auto& [id, s] : engine.streams) {
    const std::string stream = id::to_text(id);
    for (const auto* e : s.of_kinds(kinds)) {
      // A rewrite is filed under its new sha, so the stream stays linked to the commit that
      // replaced the old one.
      if (e->kind() == model::KnownKind::Rewrite) {
        if (auto r = lib::decode_held<model::Rewrite>(s, *e)) index_commit(fresh, stream, r->new_, r->identity);
      } else if (auto o = lib::decode_held<model::CommitObserved>(s, *e)) {
        // Inherited and dropped commits are not counted as made by the stream.
        if (o->relation != "inherited" && o->relation != "dropped") index_commit(fresh, stream, o->sha, o->identity);
      }
    }
  }
  fresh.cache_key = size;
  fresh.built = true;
  index = std::move(fresh);
  return index;
}

// Pushes one list for each commit, empty on a miss, so `streams` stays parallel to `commits`. Only
// a miss on both sha and key becomes a candidate.
CommitMatches lookup_commits(const CommitIndex& index, const std::vector<cv::git::LogEntry>& commits) {
  CommitMatches m;
  m.streams.reserve(commits.size());
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& c = commits[i];
    if (auto it = index.by_sha.find(c.sha); it != index.by_sha.end()) {
      m.streams.push_back(it->second);
    } else if (auto k = index.by_key.find(c.identity_key()); k != index.by_key.end()) {
      m.streams.push_back(k->second);
    } else {
      m.streams.emplace_back();
      if (auto a = index.by_author_time.find({c.author_email, c.author_time}); a != index.by_author_time.end()) {
        m.candidates.emplace_back(i, a->second);
      }
    }
  }
  return m;
}

CommitMatches streams_of_commits(Engine& engine, const std::vector<cv::git::LogEntry>& commits) {
  std::unordered_map<std::string, std::string> titles;
  for (auto& s : engine.list_streams()) titles.emplace(std::move(s.id), std::move(s.title));
  auto m = lookup_commits(commit_events(engine), commits);
  m.titles = std::move(titles);
  return m;
}

void match_patch_ids(const cv::git::Repo& repo, const std::vector<cv::git::LogEntry>& commits,
                     CommitMatches& matches) {
  if (matches.candidates.empty()) return;
  std::vector<std::string> shas;
  for (const auto& [pos, entries] : matches.candidates) shas.push_back(commits[pos].sha);
  auto pairs = repo.patch_ids(shas);
  // When git cannot give patch ids, the candidates just stay without streams.
  if (!pairs) return;
  std::unordered_map<std::string, std::string> patch_of(pairs->begin(), pairs->end());
  for (const auto& [pos, entries] : matches.candidates) {
    auto p = patch_of.find(commits[pos].sha);
    if (p == patch_of.end()) continue;
    std::vector<std::string> found;
    for (const auto& [patch, stream] : entries) {
      // Author and time alone do not link. If two streams share them with patches p1 and p2, a
      // commit with patch p2 gets only the second; an entry without a patch never matches.
      if (patch && *patch == p->second) add_stream(found, stream);
    }
    if (!found.empty()) matches.streams[pos] = std::move(found);
  }
}

std::vector<HistoryCommit> commit_views(CommitMatches matches, const cv::git::Repo& repo,
                                        const std::vector<cv::git::LogEntry>& commits) {
  match_patch_ids(repo, commits, matches);
  std::vector<HistoryCommit> out;
  out.reserve(commits.size());
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& c = commits[i];
    auto ids = i < matches.streams.size() ? matches.streams[i] : std::vector<std::string>{};
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Seconds become milliseconds, 1700 giving 1700000. Zero or negative times become 0, as a
    // negative one would wrap to a huge unsigned value.
    HistoryCommit v{c.sha, c.short_sha, c.subject, c.author_name, c.time_ms,
                    c.commit_time > 0 ? static_cast<std::uint64_t>(c.commit_time) * 1000 : 0, {}};
    for (const auto& id : ids) {
      // A stream without a listed title is left off the row.
      if (auto t = matches.titles.find(id); t != matches.titles.end()) v.streams.push_back({id, t->second});
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Shas and identity keys share one set, and a commit made by several streams counts when one of
// them is asked for.
std::set<std::string> keys_of_streams(const CommitIndex& index, const std::set<std::string>& streams) {
  std::set<std::string> keys;
  auto any = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return streams.contains(s); });
  };
  for (const auto& [sha, list] : index.by_sha)
    if (any(list)) keys.insert(sha);
  for (const auto& [key, list] : index.by_key)
    if (any(list)) keys.insert(key);
  return keys;
}

}  // namespace cv::core::identity
