// Teammates' requests to a stream's agent: posting one, asking about a
// review comment, the author's decline, and the list of a stream's requests
// with the state each has from the whole stream. Requests are agent_request
// events; their state is folded again on every call. Everything taking an
// Engine runs with the engine lock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/event_view.h"
#include "cv/log/stream.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::requests {

// One request as the stream's events leave it.
struct RequestEntry {
  std::string request_id;
  std::string author;  // who asked
  std::string intent;  // "question" or "feedback"
  std::string text;
  std::string state;                // "pending", "answered" or "declined"
  std::optional<std::string> turn;  // answered: the latest prompt's turn naming it
  std::optional<std::string> comment;  // the thread root it asks about
  std::uint64_t at_ms = 0;
  // Pending: why the author's computer keeps it waiting, in the asker's
  // words, from the newest "wait" naming it (an empty one says it no
  // longer waits for anything).
  std::optional<std::string> waits;
  bool operator==(const RequestEntry&) const = default;
};

// The requests in the order asked. A prompt naming a request answers it and
// a decline declines it whatever the order of the events (events of two
// computers arrive in any order); an answer wins over a decline. A "wait"
// record says why a pending request waits. Answers, declines and waits
// count only from the computers the stream's author sealed her StreamMeta
// records on; anyone else's are passed over.
std::vector<RequestEntry> list_requests(const log::Stream& stream);

// The prompts (event ids, hex) that name a request but answer nothing, for
// they come from another writer's computer: the page says so on them.
std::vector<std::string> passed_over_answers(const log::Stream& stream);

// list_requests of the stream named. Errors: unknown stream.
Result<std::vector<RequestEntry>, CoreError> waiting_requests(const Engine& engine, std::string_view stream);

// Seals a request (intent "feedback" when exactly so, else "question")
// under a fresh random id; a blank text is refused with "message is empty".
Result<EventView, CoreError> post_request(Engine& engine, std::string_view stream, std::string_view intent,
                                          std::string_view text, std::uint64_t now_ms);

// A question to the agent about a comment of this stream: a non-blank text
// is first posted as a reply in the comment's thread; the request names the
// thread's root and asks the text, or the comment's body when the text is
// blank. Refusal: "no comment {id}".
Result<EventView, CoreError> ask_about_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                               std::string_view text, std::uint64_t now_ms);

// The stream's author says no to the request id, as given. Refused on a
// computer whose decline would not count (see list_requests).
Result<void, CoreError> decline_request(Engine& engine, std::string_view stream, std::string_view request,
                                        std::uint64_t now_ms);

// The stream's author's computer says why it keeps the request waiting
// (`why`, in the asker's words): sealed as a "wait" naming it, unless the
// request already reads so, or this computer's word would not count.
// Whether it was sealed.
Result<bool, CoreError> note_wait(Engine& engine, std::string_view stream, std::string_view request,
                                  std::string_view why, std::uint64_t now_ms);

// Whether `device` is one the stream's author made it on: only such a
// computer takes a teammate's request up, answers or declines it, for the
// others' word would not count (see list_requests).
bool answers_here(const log::Stream& stream, const model::DeviceId& device);

}  // namespace cv::core::requests
