// Which of a stream's new events and comments deserve a desktop notice for
// the user of this computer, and their words. The notices thread keeps one
// NoticeMemory; the facts of a stream are gathered under the engine lock and
// built into notices without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cv/core/engine.h"
#include "cv/core/event_view.h"
#include "cv/core/features/comments.h"
#include "cv/core/stream_summary.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core::notices {

struct Notice {
  std::string stream;
  std::string kind;  // "agent", "review", "check" or "reviewing"
  std::string title;
  std::string body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct NoticeMemory {
  std::unordered_set<std::string> seen;  // event ids, and "comment:" + comment ids
  std::unordered_map<std::string, std::optional<std::string>> reviews;  // stream -> last review word
  std::uint64_t since_ms = 0;
};

// What build reads of one stream.
struct NoticeFacts {
  StreamSummary summary;
  std::vector<EventView> events;  // the shown events, in stream order
  std::vector<comments::CommentThread> comments;
  std::string me;                     // the engine's author
  std::optional<std::string> author;  // the stream's author, for a review asked of me
};

// The notices of the stream's new events and comments: its facts gathered
// with `engine_lock` held, built after it is released. None for a stream the
// list does not hold; the error is the engine's.
Result<std::vector<Notice>, CoreError> notify(NoticeMemory& memory, platform::NamedMutex& engine_lock, Engine& engine,
                                              std::string_view stream);

// What build reads of the stream, gathered with the engine lock held: its
// summary, shown events and comments, and its author when the user is asked
// to review it (the owner named by its newest StreamMeta that names one, else
// the author of its first). None when no listed stream has that id.
Result<std::optional<NoticeFacts>, CoreError> stream_facts(Engine& engine, std::string_view stream);

// The memory at the thread's start: every listed stream's review word now.
NoticeMemory start_memory(const std::vector<StreamSummary>& listed, std::uint64_t now_ms);

// The notices of the stream's events and comments not seen before; marks
// them seen and keeps the stream's review word.
std::vector<Notice> build(NoticeMemory& memory, std::string_view stream, const NoticeFacts& facts);

// The last gate result before `event` (not later, another id) of `check`.
const EventView* previous_gate_result(const std::vector<EventView>& events, const EventView& event,
                                      std::string_view check);

// A short extract: markup marks removed, the first three lines with text
// joined by spaces, cut to 200 characters.
std::string snippet(std::string_view text);

}  // namespace cv::core::notices
