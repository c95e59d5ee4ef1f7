// Review comments of a stream, folded from its comment events on demand: the
// thread state of every comment, the list the interface shows (with the
// comments of the other steps when the stream holds their branch), and the
// operations that write comment events: add, edit, delete, reply, resolve.
// Everything taking an Engine runs with the engine lock held by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/model/stream_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::comments {

// One comment as its events leave it; deleted ones are kept in the fold.
struct ThreadState {
  std::string author;
  std::string body;
  model::CommentAnchor anchor;
  std::optional<std::string> resolved_by;  // a reply mirrors its root's
  std::optional<std::string> parent;       // the root's id, for a reply
  std::optional<std::string> asked_by;
  std::uint64_t created_ms = 0;
  bool edited = false;
  bool deleted = false;
  bool agent = false;
  // The device that sealed the "add": a name alone is no proof of
  // authorship, since anyone can write under any name.
  model::DeviceId device;
  bool operator==(const ThreadState&) const = default;
};

using Threads = std::map<std::string, ThreadState>;

// One comment that is not deleted, as the interface shows it.
struct CommentThread {
  std::string id;
  std::string author;
  std::string body;
  model::CommentAnchor anchor;
  std::uint64_t created_ms = 0;
  bool edited = false;
  std::optional<std::string> resolved_by;
  std::optional<std::string> parent;
  bool agent = false;
  std::optional<std::string> asked_by;
  bool operator==(const CommentThread&) const = default;
};

// Applies one comment event. An edit or delete counts only when it carries
// the comment's author name and either comes from the device that added the
// comment or the name is `account_name`, the signed-in account's handle (the
// same account writing from another of its computers). Never fails: an event
// breaking a rule changes nothing.
void apply_event(Threads& threads, const model::Header& header, model::Comment comment,
                 const std::optional<std::string>& account_name = std::nullopt);
// Gives every reply its root's resolution (none when its parent is no root).
void settle_replies(Threads& threads);

// The fold over the stream's comment events in stream order. Events whose
// payload is not held or does not decode are skipped.
Threads fold(const log::Stream& stream, const std::optional<std::string>& account_name = std::nullopt);

// The fold of the stream named by `stream`, trusting the engine's signed-in
// account across devices. Errors: unknown stream.
Result<Threads, CoreError> threads(const Engine& engine, std::string_view stream);

// The interface's record of one comment.
CommentThread view_of(const std::string& id, const ThreadState& state);

// A payload naming the comment and op with every other field absent.
model::Comment op_payload(std::string comment_id, std::string op);

// The first stream of `streams` that holds the comment, not deleted; a
// stream whose comments cannot be read is passed over.
std::optional<std::string> holder_of(const Engine& engine, const std::vector<std::string>& streams,
                                     std::string_view comment);
// holder_of over streams_to_search. Refusal: "no comment {id}".
Result<std::string, CoreError> find_stream(const Engine& engine, std::string_view stream, std::string_view comment);
// The comment as it stands, found across streams_to_search.
Result<CommentThread, CoreError> thread_view(const Engine& engine, std::string_view stream,
                                             std::string_view comment);
// That this computer's user wrote the comment in `stream`: the same name,
// sealed by this store's device (or by the signed-in account from another).
// Refusals: "no comment {id}", "only its author can change a comment".
Result<void, CoreError> check_author(const Engine& engine, std::string_view stream, std::string_view comment);

// The writing operations, each sealing one comment event in a fresh
// transaction at `now_ms`. Bodies are trimmed; an empty one is refused with
// "message is empty" before anything is looked up. Edits, deletes, replies
// and resolutions go to the step stream that holds the comment.
Result<CommentThread, CoreError> add_comment(Engine& engine, std::string_view stream,
                                             const model::CommentAnchor& anchor, std::string_view body,
                                             std::uint64_t now_ms);
Result<CommentThread, CoreError> edit_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                              std::string_view body, std::uint64_t now_ms);
Result<void, CoreError> delete_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                       std::uint64_t now_ms);
// A reply in the thread of `comment` (parent: its root), at its anchor; with
// an asker it is the agent's answer for them.
Result<CommentThread, CoreError> post_reply(Engine& engine, std::string_view stream, std::string_view comment,
                                            std::string_view body, const std::optional<std::string>& asked_by,
                                            std::uint64_t now_ms);
Result<CommentThread, CoreError> reply_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                               std::string_view body, std::uint64_t now_ms);
// Resolves (or reopens) the thread of `comment`, by anyone; answers the
// given comment as it then stands.
Result<CommentThread, CoreError> resolve_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                                 bool resolved, std::uint64_t now_ms);

// The stream itself, then the other steps of its chain when it holds their
// branch.
std::vector<std::string> streams_to_search(const Engine& engine, std::string_view stream);

// Every comment that is not deleted, of the stream and then of the steps it
// stands for, oldest first (equal times keep that gathering order). Errors:
// unknown stream, for the stream asked about only; a step that cannot be read
// is left out.
Result<std::vector<CommentThread>, CoreError> list_comments(const Engine& engine, std::string_view stream);

}  // namespace cv::core::comments
