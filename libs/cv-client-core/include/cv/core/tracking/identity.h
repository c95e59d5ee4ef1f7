// Which streams made a commit, also after git rewrote it: the engine's index
// of every recorded commit (by sha, by identity key, and by author and time
// with the patch id), rebuilt when the streams or their events change, and
// the views of logged commits with their streams. The index and
// streams_of_commits run with the engine lock held; match_patch_ids and
// commit_views run git without it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/git/log.h"
#include "cv/git/repo.h"
#include "cv/model/commit_records.h"

namespace cv::core {
class Engine;
}

namespace cv::core::identity {

struct CommitIndex {
  std::unordered_map<std::string, std::vector<std::string>> by_sha;  // sha -> stream ids, first recorded first
  std::unordered_map<std::string, std::vector<std::string>> by_key;  // identity key -> stream ids
  // (author e-mail, authored) -> (patch id or none, stream id)
  struct AuthorTimeHash {
    std::size_t operator()(const std::pair<std::string, std::int64_t>& k) const {
      return std::hash<std::string>()(k.first) ^ (std::hash<std::int64_t>()(k.second) * 0x9e3779b97f4a7c15ULL);
    }
  };
  std::unordered_map<std::pair<std::string, std::int64_t>,
                     std::vector<std::pair<std::optional<std::string>, std::string>>, AuthorTimeHash>
      by_author_time;
  std::pair<std::size_t, std::size_t> cache_key{0, 0};  // streams, events
  bool built = false;
};

struct CommitMatches {
  std::vector<std::vector<std::string>> streams;  // per commit, in input order
  // (position, the entries of its author and time) of commits found no other way
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::optional<std::string>, std::string>>>> candidates;
  std::unordered_map<std::string, std::string> titles;  // stream id -> title
};

struct StreamLink {
  std::string id;
  std::string title;
};

// A logged commit with the streams that made it.
struct HistoryCommit {
  std::string sha;
  std::string short_sha;
  std::string subject;
  std::string author;
  std::uint64_t time_ms = 0;
  std::uint64_t committed_ms = 0;
  std::vector<StreamLink> streams;
};

void add_stream(std::vector<std::string>& list, const std::string& stream);
void index_commit(CommitIndex& index, const std::string& stream, const std::string& sha,
                  const std::optional<model::CommitIdentity>& identity);
// The engine's index, built anew when the number of streams or events moved.
const CommitIndex& commit_events(const Engine& engine);
CommitMatches lookup_commits(const CommitIndex& index, const std::vector<cv::git::LogEntry>& commits);
CommitMatches streams_of_commits(Engine& engine, const std::vector<cv::git::LogEntry>& commits);
// Completes the streams of the candidates by patch id; a failing git finds
// nothing more. No git without candidates.
void match_patch_ids(const cv::git::Repo& repo, const std::vector<cv::git::LogEntry>& commits,
                     CommitMatches& matches);
std::vector<HistoryCommit> commit_views(CommitMatches matches, const cv::git::Repo& repo,
                                        const std::vector<cv::git::LogEntry>& commits);
// Every sha and identity key some of the streams recorded.
std::set<std::string> keys_of_streams(const CommitIndex& index, const std::set<std::string>& streams);

}  // namespace cv::core::identity
