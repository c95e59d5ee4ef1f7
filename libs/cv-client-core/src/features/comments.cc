#include "cv/core/features/comments.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "../engine/decode_held.h"
#include "cv/core/account/sign_in_first.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/resolve.h"
#include "cv/core/engine.h"
#include "cv/core/features/branch_steps.h"
#include "cv/core/id_text.h"
#include "cv/core/tracking/submodules.h"
#include "cv/git/batch_objects.h"
#include "cv/git/overlay_diff.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/model/tool_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::comments {

namespace {

// A turn id is a UUID's text and a snapshot an object id's hex digits: far
// below this.
constexpr std::size_t kMaxAnchorIdBytes = 64;

}  // namespace

std::optional<std::string> anchor_problem(const model::CommentAnchor& a) {
  if (a.path.empty()) return "a comment's anchor needs the path of the file it is on";
  if (a.path.size() > kMaxAnchorPathBytes)
    return fmt::format("a comment's anchor path is longer than {} bytes", kMaxAnchorPathBytes);
  if (a.path.find('\0') != std::string::npos) return "a comment's anchor path holds a NUL character";
  if (!git::plain_relative(a.path))
    return "a comment's anchor path must be a path inside the checkout, relative to its top, without "
           "empty, \".\" or \"..\" parts or backslashes";
  if (a.side != "old" && a.side != "new") return "a comment's anchor side must be \"old\" or \"new\"";
  if (a.line == 0) return "a comment's anchor line must be 1 or more: lines are counted from 1";
  if (a.line_text.size() > kMaxAnchorLineTextBytes)
    return fmt::format("a comment's anchor line text is longer than {} bytes", kMaxAnchorLineTextBytes);
  if (a.turn && a.turn->size() > kMaxAnchorIdBytes)
    return fmt::format("a comment's anchor turn is longer than {} bytes", kMaxAnchorIdBytes);
  if ((a.from_snapshot && a.from_snapshot->size() > kMaxAnchorIdBytes) ||
      (a.to_snapshot && a.to_snapshot->size() > kMaxAnchorIdBytes))
    return fmt::format("a comment's anchor snapshot is longer than {} bytes", kMaxAnchorIdBytes);
  if ((a.from_snapshot && a.from_snapshot->find('\0') != std::string::npos) ||
      (a.to_snapshot && a.to_snapshot->find('\0') != std::string::npos))
    return "a comment's anchor snapshot holds a NUL character";
  return std::nullopt;
}

std::optional<std::string> body_problem(std::string_view body) {
  if (body.size() > kMaxCommentBodyBytes)
    return fmt::format("a comment is longer than {} bytes", kMaxCommentBodyBytes);
  return std::nullopt;
}

bool apply_event(Threads& out, const model::Event& e, model::Comment c, const review::HandleHistory& handles,
                 Ancestry* ancestry) {
  const std::string& by = e.author();
  if (c.op == "add") {
    if (!c.anchor || anchor_problem(*c.anchor) || out.contains(c.comment_id)) return false;
    ThreadState st;
    st.author = by;
    st.body = c.body.value_or("");
    st.anchor = std::move(*c.anchor);
    st.parent = std::move(c.parent);
    st.asked_by = std::move(c.asked_by);
    st.agent = c.agent;
    st.created_ms = e.hlc().wall_ms;
    st.device = e.device();
    out.emplace(std::move(c.comment_id), std::move(st));
    return true;
  }
  auto it = out.find(c.comment_id);
  if (it == out.end()) return false;
  ThreadState& st = it->second;
  // Only the comment's writer changes or removes it.
  const std::string device = st.device.to_text(), from = e.device().to_text();
  const bool own = handles.same_writer(handles.writer(st.author, device, st.created_ms), device,
                                       handles.writer(by, from, e.hlc().wall_ms), from);
  if (c.op == "edit" && own) {
    st.body = c.body.value_or("");
    st.edited = true;
    return true;
  }
  if (c.op == "delete" && own) {
    st.deleted = true;
  } else if (c.op == "resolve" || c.op == "reopen") {
    // Anyone resolves a thread; the state lives on its root.
    auto root = ancestry ? ancestry->root(it->first) : thread_root(out, it->first);
    if (!root) return false;
    ThreadState& first = out.at(*root);
    if (c.op == "resolve") {
      first.resolved_by = by;
      first.resolved_ms = e.hlc().wall_ms;
      first.resolved_device = e.device();
    } else {
      first.resolved_by.reset();
    }
  }
  return false;
}

std::optional<std::string> Ancestry::root(std::string_view comment) {
  std::vector<std::string_view> way;  // the comments walked, each below the next
  auto lead = [&](std::string_view to) {
    for (auto c : way)
      if (c != to) up_.insert_or_assign(std::string(c), std::string(to));
  };
  std::string_view at = comment;
  // Each step goes at least one parent up: more steps than comments is a ring.
  for (std::size_t steps = 0; steps <= threads_.size(); ++steps) {
    if (ring_.count(at)) break;
    auto held = threads_.find(std::string(at));
    if (held == threads_.end()) {
      if (!way.empty()) lead(way.back());
      return std::nullopt;
    }
    if (!held->second.parent) {
      lead(held->first);
      return held->first;
    }
    way.push_back(held->first);
    auto jump = up_.find(held->first);
    at = jump != up_.end() ? std::string_view(jump->second) : std::string_view(*held->second.parent);
  }
  for (auto c : way) ring_.emplace(c);
  return std::nullopt;
}

std::optional<std::string> thread_root(const Threads& out, std::string_view comment) {
  return Ancestry(out).root(comment);
}

void settle_replies(Threads& out) {
  Ancestry ancestry(out);
  for (auto& [cid, st] : out) {
    if (!st.parent) continue;
    auto root = ancestry.root(cid);
    const ThreadState* first = root ? &out.at(*root) : nullptr;
    st.resolved_by = first ? first->resolved_by : std::nullopt;
    st.resolved_ms = first ? first->resolved_ms : 0;
    st.resolved_device = first ? first->resolved_device : model::DeviceId{};
    // A thread is its first comment: deleting it takes the replies along,
    // so that no view shows answers to nothing or counts them as a thread.
    if (first && first->deleted) st.deleted = true;
  }
}

Threads fold(const log::Stream& stream, const review::HandleHistory& handles) {
  Threads out;
  Ancestry ancestry(out);
  for (const model::Event& e : stream.of_kind(model::KnownKind::Comment)) {
    auto c = lib::decode_held<model::Comment>(stream, e);
    if (!c) continue;
    std::string id = c->comment_id;
    if (apply_event(out, e, std::move(*c), handles, &ancestry)) out[id].text_event = e.id();
  }
  settle_replies(out);
  return out;
}

bool words_shown(const Threads& threads, std::string_view comment_id, const model::EventId& event) {
  auto it = threads.find(std::string(comment_id));
  return it != threads.end() && !it->second.deleted && it->second.text_event == event;
}

namespace {

Result<std::string, CoreError> trimmed_body(std::string_view body) {
  std::string_view t = trim_white_space(body);
  if (t.empty()) return err(CoreError::empty_message());
  if (auto problem = body_problem(t)) return err(CoreError::refused(std::move(*problem)));
  return std::string(t);
}

// The lines of a file's text: its line breaks, and one more for a last line
// without one.
std::uint64_t line_count(std::string_view text) {
  auto n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return !text.empty() && text.back() != '\n' ? n + 1 : n;
}

bool object_id_text(std::string_view s) {
  return s.size() >= 4 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// A diff end the checkout holds: a commit or a tree, never a blob.
bool holds_diff_end(const cv::git::Repo& repo, const std::string& id) {
  if (repo.commit_exists(id)) return true;
  auto tree = repo.rev_parse_verify(id + "^{tree}");
  return tree && *tree && (*tree)->str().starts_with(id);
}

// The folder and revision whose file the anchor's side shows: its snapshot,
// or, without one, that end of the diff the anchor names as the stream's
// checkout gives it now (its turn's, else the whole stream's). None when
// nothing can say (no checkout here, no changes to show).
std::optional<std::pair<std::string, std::string>> side_revision(Engine& engine, std::string_view stream,
                                                                 const model::CommentAnchor& a) {
  const bool old_side = a.side == "old";
  if (const auto& snapshot = old_side ? a.from_snapshot : a.to_snapshot) {
    if (!object_id_text(*snapshot)) return std::nullopt;
    auto folder = diff::stream_repo(engine, stream);
    if (!folder) return std::nullopt;
    return std::pair{std::move(*folder), *snapshot};
  }
  auto query = diff::stream_diff(engine, stream, a.turn ? diff::DiffScope::of_turn(*a.turn) : diff::DiffScope::stream());
  if (!query) return std::nullopt;
  auto ends = diff::changes(*query);
  if (!ends) return std::nullopt;
  std::string revision = old_side ? ends->from : ends->to;
  if (revision.empty()) return std::nullopt;
  return std::pair{std::move(ends->repo), std::move(revision)};
}

// That the anchor's line is one of its file's on its side, as the diff it
// was made on has the file. Only a revision of the stream's checkout that
// holds a blob at the path can say so; without one (no checkout here, no
// diff, a path into a submodule the tree does not hold, a file too large to
// read) the line is taken as the diff view gave it.
Result<void, CoreError> check_line(Engine& engine, std::string_view stream, const model::CommentAnchor& a) {
  const auto& snapshot = a.side == "old" ? a.from_snapshot : a.to_snapshot;
  // A snapshot is named by its commit id, never by a revision expression;
  // only a stream with its checkout here can tell.
  if (snapshot && !object_id_text(*snapshot) && diff::stream_repo(engine, stream))
    return err(CoreError::refused(fmt::format("a comment's anchor snapshot {} is not a snapshot id", *snapshot)));
  auto side = side_revision(engine, stream, a);
  if (!side) return Ok{};
  auto repo = cv::git::Repo::open(side->first);
  if (!repo) return Ok{};
  // The checkout the diff was read from holds every end it showed: a
  // snapshot commit, or the tree of a recorded branch head, which is the end
  // of the whole stream's diff on a teammate's computer once its branch has
  // commits.
  if (snapshot && !holds_diff_end(*repo, *snapshot))
    return err(CoreError::refused(fmt::format(
        "this checkout does not hold the version of the diff the comment is on ({}); show the changes again and "
        "comment on the line there",
        snapshot->substr(0, 12))));
  auto blob = cv::git::overlay::tree_entry_oid(*repo, side->second, a.path);
  if (!blob) {
    // A file inside a submodule the tree records only as a folder is taken
    // as the diff view gave it; any other path the side does not hold is no
    // line of it.
    auto folders = cv::git::overlay::tree_names(*repo, side->second, side->second);
    if (!folders) return Ok{};
    for (const auto& folder : *folders)
      if (a.path.starts_with(folder + "/")) return Ok{};
    return err(CoreError::refused(
        fmt::format("a comment's anchor names {}, which the {} side of its diff does not hold", a.path, a.side)));
  }
  auto read = repo->read_blob_capped(*blob, cv::git::kBlobTextLimit);
  if (!read) return Ok{};
  const auto* bytes = std::get_if<cv::git::BlobRead::Bytes>(&read->value);
  if (bytes == nullptr) return Ok{};
  const std::uint64_t lines = line_count(bytes->bytes);
  if (a.line <= lines) return Ok{};
  return err(CoreError::refused(fmt::format("a comment's anchor line {} is past the end of {}, which has {} {} on "
                                            "the {} side",
                                            a.line, a.path, lines, lines == 1 ? "line" : "lines", a.side)));
}

Result<void, CoreError> seal_comment(Engine& engine, std::string_view stream, const model::Comment& c,
                                     std::uint64_t now_ms) {
  CV_TRY(engine.seal(stream, c, id::new_txn(), now_ms));
  return Ok{};
}

// That the anchor's turn, when it names one, is a turn of the stream or of
// the steps it stands for, whose diffs its views show.
Result<void, CoreError> check_turn(const Engine& engine, std::string_view stream,
                                   const std::optional<std::string>& turn) {
  CV_TRY(engine.stream(stream));
  if (!turn) return Ok{};
  for (const auto& name : streams_to_search(engine, stream)) {
    auto s = engine.stream(name);
    if (!s) continue;
    for (const model::Event& e : (*s)->of_kind(model::KnownKind::TurnStart)) {
      auto start = lib::decode_held<model::TurnStart>(**s, e);
      if (start && start->turn_id == *turn) return Ok{};
    }
  }
  return err(CoreError::refused("a comment's anchor turn is no turn of this stream"));
}

// The live comment of a folded stream.
Result<const ThreadState*, CoreError> live(const Threads& threads, std::string_view comment) {
  auto it = threads.find(std::string(comment));
  if (it == threads.end() || it->second.deleted) return err(CoreError::no_comment(std::string(comment)));
  return &it->second;
}

}  // namespace

// The last fold of each stream, for the stream's version and what it knew
// of who wrote what; the timeline asks for it on every page.
struct ThreadMemo {
  struct Entry {
    std::uint64_t version = 0;
    review::HandleHistory handles;
    Threads threads;
  };
  std::unordered_map<model::StreamId, Entry, StreamIdHash> entries;
};

namespace {

// The memo's fold of the stream, brought up to date. Each stream keeps its
// entry (a map's element stays put as others join), so the fold stays valid
// until this stream changes and is folded again.
const Threads& held_threads(const Engine& engine, const log::Stream& s,
                            const review::HandleHistory* given = nullptr) {
  std::optional<review::HandleHistory> read;
  if (!given) {
    auto r = review::handle_history(engine.store);
    read = r ? std::move(r).value() : review::HandleHistory{};
  }
  const review::HandleHistory& handles = given ? *given : *read;
  auto& entry = engine.memo<ThreadMemo>().entries[s.id()];
  if (entry.version != s.version() || entry.handles != handles) {
    entry.threads = fold(s, handles);
    entry.version = s.version();
    entry.handles = handles;
  }
  return entry.threads;
}

}  // namespace

Result<const Threads*, CoreError> threads(const Engine& engine, std::string_view stream,
                                          const review::HandleHistory* handles) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  return &held_threads(engine, *s, handles);
}

bool comment_words_shown(const Engine& engine, const log::Stream& stream, const model::Event& event) {
  if (event.kind() != model::KnownKind::Comment) return false;
  auto c = lib::decode_held<model::Comment>(stream, event);
  return c && words_shown(held_threads(engine, stream), c->comment_id, event.id());
}

// Old work stays named as the account that wrote it.
CommentThread view_of(const std::string& id, const ThreadState& st, const review::HandleHistory& handles) {
  CommentThread c{id, st.author, st.body, st.anchor, st.created_ms, st.edited, st.resolved_by, st.parent, st.agent, st.asked_by, std::nullopt, std::nullopt};
  if (!c.agent) c.author_was = handles.written_by(c.author, st.device.to_text(), c.created_ms);
  if (c.resolved_by) c.resolved_by_was = handles.written_by(*c.resolved_by, st.resolved_device.to_text(), st.resolved_ms);
  return c;
}

model::Comment op_payload(std::string comment_id, std::string op) {
  model::Comment c;
  c.comment_id = std::move(comment_id);
  c.op = std::move(op);
  return c;
}

std::vector<std::string> streams_to_search(const Engine& engine, std::string_view stream) {
  std::vector<std::string> out{std::string(stream)};
  // Chains know streams by their canonical id text.
  if (auto s = engine.stream(stream)) {
    for (auto& other : branch_steps::other_steps(engine, id::to_text((*s)->id()))) out.push_back(std::move(other));
  }
  return out;
}

std::optional<std::string> holder_of(const Engine& engine, const std::vector<std::string>& streams,
                                     std::string_view comment) {
  for (const auto& s : streams) {
    auto folded = threads(engine, s);
    if (folded && live(**folded, comment)) return s;
  }
  return std::nullopt;
}

Result<std::string, CoreError> find_stream(const Engine& engine, std::string_view stream, std::string_view comment) {
  auto held = holder_of(engine, streams_to_search(engine, stream), comment);
  if (!held) return err(CoreError::no_comment(std::string(comment)));
  return std::move(*held);
}

Result<CommentThread, CoreError> thread_view(const Engine& engine, std::string_view stream,
                                             std::string_view comment) {
  CV_TRY_ASSIGN(std::string target, find_stream(engine, stream, comment));
  CV_TRY_ASSIGN(const Threads* folded, threads(engine, target));
  CV_TRY_ASSIGN(const ThreadState* st, live(*folded, comment));
  CV_TRY_ASSIGN(const review::HandleHistory handles, review::handle_history(engine.store));
  return view_of(std::string(comment), *st, handles);
}

Result<void, CoreError> check_author(const Engine& engine, std::string_view stream, std::string_view comment) {
  CV_TRY_ASSIGN(const Threads* folded, threads(engine, stream));
  CV_TRY_ASSIGN(const ThreadState* st, live(*folded, comment));
  // The edit is taken here, and by every peer, only from the comment's writer.
  CV_TRY_ASSIGN(const review::HandleHistory handles, review::handle_history(engine.store));
  const std::string device = st->device.to_text(), here = engine.store.device().to_text();
  if (!handles.same_writer(handles.writer(st->author, device, st->created_ms), device,
                           handles.writer(engine.author, here, std::numeric_limits<std::uint64_t>::max()), here))
    return err(CoreError::not_comment_author());
  return Ok{};
}

namespace {

// Signed out, a comment on a stream another computer started would reach
// the team under this computer's user name.
Result<void, CoreError> may_comment(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (auto refused = lib::sign_in_first(engine, *s, "comment", "a comment goes to the team only under your team account"))
    return err(std::move(*refused));
  return Ok{};
}

}  // namespace

Result<CommentThread, CoreError> add_comment(Engine& engine, std::string_view stream,
                                             const model::CommentAnchor& anchor, std::string_view body,
                                             std::uint64_t now_ms) {
  CV_TRY_ASSIGN(std::string text, trimmed_body(body));
  if (auto problem = anchor_problem(anchor)) return err(CoreError::refused(std::move(*problem)));
  CV_TRY(may_comment(engine, stream));
  CV_TRY(check_turn(engine, stream, anchor.turn));
  CV_TRY(check_line(engine, stream, anchor));
  model::Comment c = op_payload(id::to_text(id::new_v7()), "add");
  c.body = std::move(text);
  c.anchor = anchor;
  CV_TRY(seal_comment(engine, stream, c, now_ms));
  return thread_view(engine, stream, c.comment_id);
}

Result<CommentThread, CoreError> edit_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                              std::string_view body, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(std::string text, trimmed_body(body));
  CV_TRY_ASSIGN(std::string target, find_stream(engine, stream, comment));
  CV_TRY(check_author(engine, target, comment));
  model::Comment c = op_payload(std::string(comment), "edit");
  c.body = std::move(text);
  CV_TRY(seal_comment(engine, target, c, now_ms));
  return thread_view(engine, stream, comment);
}

Result<void, CoreError> delete_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                       std::uint64_t now_ms) {
  CV_TRY_ASSIGN(std::string target, find_stream(engine, stream, comment));
  CV_TRY(check_author(engine, target, comment));
  return seal_comment(engine, target, op_payload(std::string(comment), "delete"), now_ms);
}

Result<CommentThread, CoreError> post_reply(Engine& engine, std::string_view stream, std::string_view comment,
                                            std::string_view body, const std::optional<std::string>& asked_by,
                                            std::uint64_t now_ms) {
  // The agent's answer is kept, cut to what a comment holds.
  CV_TRY_ASSIGN(std::string text,
                trimmed_body(asked_by ? model::cut_to_bytes(trim_white_space(body), kMaxCommentBodyBytes) : body));
  CV_TRY_ASSIGN(std::string target, find_stream(engine, stream, comment));
  CV_TRY(may_comment(engine, target));
  CV_TRY_ASSIGN(const Threads* folded, threads(engine, target));
  CV_TRY_ASSIGN(const ThreadState* replied, live(*folded, comment));
  model::Comment c = op_payload(id::to_text(id::new_v7()), "add");
  c.body = std::move(text);
  c.anchor = replied->anchor;
  // Threads are flat: a reply to a reply joins the root.
  c.parent = thread_root(*folded, comment).value_or(replied->parent.value_or(std::string(comment)));
  c.agent = asked_by.has_value();
  c.asked_by = asked_by;
  CV_TRY(seal_comment(engine, target, c, now_ms));
  return thread_view(engine, stream, c.comment_id);
}

Result<CommentThread, CoreError> reply_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                               std::string_view body, std::uint64_t now_ms) {
  return post_reply(engine, stream, comment, body, std::nullopt, now_ms);
}

Result<CommentThread, CoreError> resolve_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                                 bool resolved, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(std::string target, find_stream(engine, stream, comment));
  CV_TRY_ASSIGN(const Threads* folded, threads(engine, target));
  CV_TRY_ASSIGN(const ThreadState* st, live(*folded, comment));
  const std::string root = thread_root(*folded, comment).value_or(st->parent.value_or(std::string(comment)));
  CV_TRY(seal_comment(engine, target, op_payload(root, resolved ? "resolve" : "reopen"), now_ms));
  return thread_view(engine, stream, comment);
}

Result<std::vector<CommentThread>, CoreError> list_comments(const Engine& engine, std::string_view stream) {
  const std::vector<std::string> search = streams_to_search(engine, stream);
  std::vector<CommentThread> out;
  CV_TRY_ASSIGN(const review::HandleHistory handles, review::handle_history(engine.store));
  for (std::size_t i = 0; i < search.size(); ++i) {
    auto folded = threads(engine, search[i]);
    if (!folded) {
      if (i == 0) return err(std::move(folded).error());
      continue;
    }
    for (const auto& [cid, st] : **folded) {
      if (!st.deleted) out.push_back(view_of(cid, st, handles));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CommentThread& a, const CommentThread& b) { return a.created_ms < b.created_ms; });
  return out;
}

}  // namespace cv::core::comments
