// Review comments of a stream, folded from its comment events on demand: the
// thread state of every comment, the list the interface shows (with the
// comments of the other steps when the stream holds their branch), and the
// operations that write comment events: add, edit, delete, reply, resolve.
// Everything taking an Engine runs with the engine lock held by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/review/handles.h"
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
  std::uint64_t resolved_ms = 0;           // when `resolved_by` resolved it
  model::DeviceId resolved_device;         // the device that sealed the resolve
  std::optional<std::string> parent;       // the root's id, for a reply
  std::optional<std::string> asked_by;
  std::uint64_t created_ms = 0;
  bool edited = false;
  bool deleted = false;
  bool agent = false;
  // The device that sealed the "add": a name alone is no proof of
  // authorship, since anyone can write under any name.
  model::DeviceId device;
  // The event whose words the comment shows: its "add", or its last edit.
  model::EventId text_event;
  bool operator==(const ThreadState&) const = default;
};

using Threads = std::map<std::string, ThreadState>;

// How large an anchor may be: a path as long as the file system takes, and
// one line of a file as a diff view shows it.
inline constexpr std::size_t kMaxAnchorPathBytes = 4096;
inline constexpr std::size_t kMaxAnchorLineTextBytes = 65536;
// How long a comment's words may be: far more than any review remark, and
// small enough that a stream of many comments stays a light thing to hold,
// fold and send to the page.
inline constexpr std::size_t kMaxCommentBodyBytes = 1048576;

// What is wrong with an anchor, whoever wrote it, as the refusal's sentence;
// none when it could point into a diff: a path of the checkout in its
// relative form ("a/b.txt": no empty, "." or ".." part, no NUL), side "old"
// or "new", a line counted from 1, the sizes above, and turn and snapshots
// no longer than ids are. Whether the turn is one of the stream's is for
// the caller, which knows the stream.
std::optional<std::string> anchor_problem(const model::CommentAnchor& anchor);
// What is wrong with a comment's words as they are recorded (already
// trimmed): none unless they pass kMaxCommentBodyBytes.
std::optional<std::string> body_problem(std::string_view body);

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
  // Set when `author` is a handle someone else wears now: whose it was.
  std::optional<review::WornBefore> author_was;
  // The same for `resolved_by`, as of the resolving.
  std::optional<review::WornBefore> resolved_by_was;
  bool operator==(const CommentThread&) const = default;
};

// The first comment of each thread, for a fold that asks again and again:
// each comment's way up its parents is walked once, and then it leads
// straight to the furthest comment reached, so that replies to replies
// thousands deep, or round in a ring, and resolves of them, cost one walk.
// A comment's parent never changes once added, so what it learnt stays true
// as the threads grow; a parent not added yet may come later.
class Ancestry {
 public:
  explicit Ancestry(const Threads& threads) : threads_(threads) {}
  // As thread_root.
  std::optional<std::string> root(std::string_view comment);

 private:
  const Threads& threads_;
  // A comment -> the furthest comment up its way that was reached: its
  // thread's first, or the highest one whose parent was not added then.
  std::map<std::string, std::string, std::less<>> up_;
  std::set<std::string, std::less<>> ring_;  // comments whose way up comes round
};

// Applies one comment event; an "add" whose anchor has a problem is skipped,
// so what no diff could hold never reaches a view. An edit or delete counts
// only from the comment's writer, as `handles` tells writers apart: the
// signed-in account from any of its devices, another account from the
// device that added the comment (a handle alone proves nothing: anyone may
// write under any name, and a rebuilt server gives handles again). Never fails: an event
// breaking a rule changes nothing. True when the event gave the comment its
// words (an "add" taken, an edit applied).
// `ancestry`, over `threads`, finds the thread a resolve or reopen is on.
bool apply_event(Threads& threads, const model::Event& event, model::Comment comment,
                 const review::HandleHistory& handles = {}, Ancestry* ancestry = nullptr);
// The first comment of the thread `comment` belongs to, up its parents (a
// reply to a reply, as another program may send, belongs to its parent's
// thread); none when a parent on the way was never added, or the parents
// come round in a ring.
std::optional<std::string> thread_root(const Threads& threads, std::string_view comment);
// Gives every reply its thread's resolution (none when it has no root), and
// marks the replies of a deleted root deleted with it.
void settle_replies(Threads& threads);

// The fold over the stream's comment events in stream order. Events whose
// payload is not held or does not decode are skipped.
Threads fold(const log::Stream& stream, const review::HandleHistory& handles = {});

// The fold of the stream named by `stream`, trusting the engine's signed-in
// account across devices, as the engine keeps it: read it under the engine
// lock and before the stream takes its next comment, which folds it anew.
// Errors: unknown stream. `handles`: the handle history a pass over many
// streams read once; none: read here (a history that cannot be read counts
// as none known).
Result<const Threads*, CoreError> threads(const Engine& engine, std::string_view stream,
                                          const review::HandleHistory* handles = nullptr);

// Whether a comment event's words are what its thread shows now: the event
// is the "add" or last applied edit of a comment that is not deleted. A
// search finds a comment by these words only, as every view shows it.
bool words_shown(const Threads& threads, std::string_view comment_id, const model::EventId& event);
// The same for an event of `stream` held by the engine, folding the stream
// when asked first; false for an event that is no comment or not held.
bool comment_words_shown(const Engine& engine, const log::Stream& stream, const model::Event& event);

// The interface's record of one comment, naming old work under a handle
// someone else wears now by `handles`.
CommentThread view_of(const std::string& id, const ThreadState& state, const review::HandleHistory& handles);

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
// "message is empty" before anything is looked up, and one too long with
// body_problem's sentence (the agent's answer is cut to the bound instead,
// so that it is not lost). A new comment's anchor is refused with
// anchor_problem's sentence, when it names a turn that is no turn of the
// stream or of the steps it stands for, or when its line is past the end of
// the file on its side: the blob at the path in the anchor's snapshot of
// that side ("new": to, "old": from), when the snapshot is an object id of
// the stream's checkout holding a file there. Edits, deletes, replies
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
