// Where a line comes from: for a line of a stream's diff, the commit that
// last changed it in the version the stream's branch grew from, the streams
// that made that commit (here and, through TeamLinks, on the team server)
// and the prompt and answer of the turn behind it (why::why, the why_line
// command); and the agents' form of the same question over a range of the
// working file (provenance::why_line, the why tool). Both take the engine
// lock themselves, only around their reads of the record; git and the team
// server run without it. Run on a blocking worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/event_view.h"
#include "cv/core/stream_summary.h"
#include "cv/core/tracking/history.h"
#include "cv/core/tracking/identity.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::why {

struct AskedTurn {
  std::string stream;
  std::string prompt;
  std::optional<std::string> answer;
  bool operator==(const AskedTurn&) const = default;
};

struct LineOrigin {
  std::optional<identity::HistoryCommit> commit;
  std::string base;  // the first 10 characters of the revision read
  bool offline = false;  // only this computer's streams were checked
  bool signed_out = false;  // because the team server signed this computer out
  std::optional<AskedTurn> asked;
};

Result<LineOrigin, CoreError> why(platform::NamedMutex& lock, Engine& engine, std::string_view stream,
                                  std::string_view path, std::uint64_t line, std::string_view text,
                                  const std::optional<std::string>& submodule, const history::TeamLinks* team);
CoreError not_a_submodule(std::string_view revision, std::string_view submodule);
// The first of the commit's streams here whose record tells the turn that
// created it. Call with the engine lock held.
std::optional<AskedTurn> asked_turn(const std::vector<identity::StreamLink>& streams, const Engine& engine,
                                    std::string_view commit);
// The line of `file` equal to `text` nearest to `line` (from 1), trailing
// carriage returns ignored on both; the earlier of two as near.
std::optional<std::uint64_t> nearest_line(std::string_view file, std::string_view text, std::uint64_t line);

}  // namespace cv::core::why

namespace cv::core::provenance {

inline constexpr std::size_t kPromptChars = 600;
inline constexpr std::size_t kAnswerChars = 900;
inline constexpr std::size_t kAboutChars = 1500;
inline constexpr std::uint64_t kWhyLines = 200;
inline constexpr std::size_t kWhyCommits = 5;

struct WhyStream {
  std::string id;
  std::string title;
  bool here = false;
  std::optional<std::string> prompt;
  std::optional<std::string> answer;
  std::optional<std::string> about;
};
struct WhyCommit {
  std::string sha;
  std::string subject;
  std::string author;
  std::uint64_t time_ms = 0;
  std::vector<std::uint64_t> lines;
  std::vector<WhyStream> streams;
};
struct Why {
  std::string path;
  std::string lines;  // "first-last"
  std::vector<std::uint64_t> uncommitted;
  std::vector<WhyCommit> commits;
  bool offline = false;
};
struct StepDigest {
  std::string id;
  std::string title;
  bool active = false;
  bool landed = false;
  std::optional<std::string> about;
};

// The range first..last asked for, at most 200 lines.
std::pair<std::uint64_t, std::uint64_t> clamp_range(std::uint64_t line, std::uint64_t end);
Result<Why, CoreError> why_line(platform::NamedMutex& lock, Engine& engine, std::string_view stream,
                                std::string_view path, std::uint64_t line, std::uint64_t end,
                                const history::TeamLinks* team);
// The stream's events as its timeline shows them (undone turns and
// redactions marked, comments folded), in stream order. Errors: unknown
// stream. Call with the engine lock held.
Result<std::vector<EventView>, CoreError> stream_views(const Engine& engine, std::string_view stream);
// (prompt, answer) of the turn that created the commit, or the commit its
// recorded rewrites (rebase, amend, squash, the queue) replaced by it.
std::pair<std::optional<std::string>, std::optional<std::string>> commit_relation(const std::vector<EventView>& events,
                                                                                  std::string_view commit);
std::optional<std::string> stream_about(const std::vector<EventView>& events);
WhyStream why_stream(const Engine& engine, const std::string& id, const std::string& title, std::string_view commit);
// Every step of the stream's branch in step order (the stream alone when it
// is in no chain). Errors: unknown stream, and a step whose events cannot be
// shown, which fails the whole list. Engine lock held.
Result<std::vector<StepDigest>, CoreError> branch_streams(Engine& engine, std::string_view stream);
// Trimmed; the first n characters and "…" when longer.
std::string clip(std::string_view text, std::size_t n);

}  // namespace cv::core::provenance
