// The commit history of a checkout, one page at a time, for the History tab:
// narrowed by revision, author, path, time and submodule, searched by words
// (a commit's own text, or the recorded conversation of a stream whose
// commits then count as hits), each commit with the streams that made it.
// With a team server the search covers the team's streams too, through the
// TeamLinks interface (none: signed out, local streams only). Runs on a
// blocking worker; takes the engine lock itself only for its reads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/tracking/identity.h"
#include "cv/git/log.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::history {

inline constexpr std::uint32_t kPageDefault = 100;
inline constexpr std::uint32_t kPageMax = 500;
inline constexpr std::uint32_t kBatchMatches = 200;
inline constexpr std::uint64_t kReadMax = 20000;
inline constexpr std::size_t kSnippetWidth = 180;
inline constexpr std::uint32_t kTeamHits = 100;
// The team's streams shown on one commit at most: more is no answer a
// server could mean.
inline constexpr std::size_t kTeamStreamsPerCommit = 20;

struct HistoryQuery {
  std::string rev;
  std::string text;
  std::string author;
  std::string path;
  std::optional<std::uint64_t> before_ms;
  std::string submodule;
  bool only_streams = false;
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> limit;
};

struct HistoryStream {
  std::string id;
  std::string title;
  std::optional<std::string> owner;
  bool landed = false;
  bool here = false;
  std::string kind;
  std::string snippet;
  std::uint64_t at_ms = 0;
  bool operator==(const HistoryStream&) const = default;
};

struct HistoryPage {
  std::vector<identity::HistoryCommit> commits;
  std::optional<std::uint64_t> next;
  std::uint64_t read = 0;
  std::vector<HistoryStream> streams;
  bool offline = false;  // only this computer's streams were searched
  bool signed_out = false;  // because the team server signed this computer out
};

// What the team server answers the history and the line origins.
struct TeamError {
  enum class Kind { Unreachable, SignedOut, Other };
  Kind kind = Kind::Other;
  std::string text;
  // The failures that mean only this computer's streams were searched.
  bool offline() const { return kind != Kind::Other; }
};
// Marks an answer (a history page, a line's origin) as holding only this
// computer's streams when `e` is such a failure, and `signed_out` when it is
// because the server signed this computer out; other failures leave both.
void note_away(const TeamError& e, bool& offline, bool& signed_out);
struct TeamHit {
  std::string kind;
  std::string snippet;
  std::uint64_t at_ms = 0;
  std::vector<std::string> commits;  // shas or identity keys
  std::string stream;
  std::string title;
  std::optional<std::string> owner;
  bool landed = false;
};
struct CommitLink {
  std::string key;
  std::string stream;
  std::string title;
};
class TeamLinks {
 public:
  virtual ~TeamLinks() = default;
  // GET /v1/search with the text, the project id and a limit of hits.
  virtual Result<std::vector<TeamHit>, TeamError> search(std::string_view text, std::string_view project,
                                                         std::uint32_t limit) const = 0;
  // POST /v1/commit-streams with the keys.
  virtual Result<std::vector<CommitLink>, TeamError> commit_streams(const std::vector<std::string>& keys) const = 0;
};

// One page. Errors: git's failures as their text (CoreError::Git).
Result<HistoryPage, CoreError> commit_history(platform::NamedMutex& lock, Engine& engine, std::string_view workspace,
                                              const HistoryQuery& query, const TeamLinks* team);

// Whether the entry belongs to the page: within the time bound, and with no
// terms, or holding every term, or made by a matching stream.
bool collect_commit(const std::vector<std::string>& terms, const std::set<std::string>& keys,
                    const cv::git::LogEntry& entry, std::optional<std::int64_t> before_s);

// The rows that have no stream yet, in order.
std::vector<std::size_t> rows_without_links(const std::vector<identity::HistoryCommit>& rows);
// For each position, the entry's sha and then its identity key.
std::vector<std::string> commit_stream_keys(const std::vector<cv::git::LogEntry>& entries,
                                            const std::vector<std::size_t>& positions);
// Fills the team's streams into the rows that have none, at most
// kTeamStreamsPerCommit a row.
Result<void, TeamError> commit_streams(const TeamLinks& team, const std::vector<cv::git::LogEntry>& entries,
                                       std::vector<identity::HistoryCommit>& rows);

}  // namespace cv::core::history
