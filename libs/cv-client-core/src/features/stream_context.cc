/*
 * Builds the text that tells an agent session what happened in a stream since that session last
 * looked. stream_context has collect_since load the frontiers, turn sets, folds and comment
 * threads into a ContextBuilder, then passes the events neither frontier covers to describe_items
 * in order. Those calls append items to the builder or fill in a turn's existing item, so the
 * order of events matters. render_context then turns the items into one text within a byte budget,
 * favouring the newest.
 */
#include "cv/core/features/stream_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "../engine/decode_held.h"
#include "cv/core/background/turn_summaries.h"
#include "cv/core/engine.h"
#include "cv/core/features/detours.h"
#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/payload.h"
#include "cv/model/stream_records.h"
#include "cv/model/tool_records.h"

namespace cv::core::context {
namespace {

namespace mk = cv::model;
using mk::KnownKind;

// An undecodable payload becomes an empty optional, so its record is left out of the context and
// the rest still renders.
template <class R>
std::optional<R> decode_bytes(mk::ByteView bytes) {
  auto r = mk::event::decode_payload<R>(bytes);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string short_commit(std::string_view id) { return std::string(id.substr(0, std::min<std::size_t>(10, id.size()))); }

std::string head10(std::string_view id) { return short_commit(id); }

std::uint64_t at_of(const mk::Event& e) { return e.hlc().wall_ms; }

// The newest record of a kind whose payload is held and decodes.
template <class R>
std::optional<std::pair<R, const mk::Event*>> newest(const log::Stream& s, KnownKind kind) {
  // The test comes before the decrement, so i runs from count - 1 down to 0 and a kind with no
  // records skips the loop.
  for (std::size_t i = s.count_of_kind(kind); i-- > 0;) {
    const mk::Event* e = s.nth_of_kind(kind, i);
    if (auto r = lib::decode_held<R>(s, *e)) return std::pair{std::move(*r), e};
  }
  return std::nullopt;
}

// Any verdict other than the two named reads as a withdrawn review.
std::string review_line(const std::string& who, const mk::Review& r) {
  if (r.verdict == "request_changes")
    return fmt::format("{} requested changes to the branch at {}: {}", who, head10(r.head), r.note.value_or(""));
  if (r.verdict == "approve") {
    if (!r.note) return fmt::format("{} approved the branch at {}.", who, head10(r.head));
    return fmt::format("{} approved the branch at {}: {}", who, head10(r.head), *r.note);
  }
  return who + " withdrew their review.";
}

std::string author_of(const ContextBuilder& b, const mk::Event& e) {
  return writer_name(b, e.author(), cv::id::to_text(e.device()), at_of(e));
}

// The teammate who asked for a turn, named by the ask they sealed (their
// device and time), as the pages name old work under a handle someone else
// wears now.
std::string asker_of(const ContextBuilder& b, const mk::Prompt& p) {
  // Needs requested_by to be set; describe_decoded checks that before calling. When no readable
  // ask with the same handle and request id is found, the plain handle is used.
  const std::string& handle = *p.requested_by;
  if (!p.request) return handle;
  for (const auto& e : b.stream->of_kind(KnownKind::AgentRequest)) {
    if (e.author() != handle) continue;
    auto r = lib::decode_held<mk::AgentRequest>(*b.stream, e);
    if (r && r->op == "ask" && r->request_id == *p.request) return author_of(b, e);
  }
  return handle;
}

// Tells a comment once, from the thread's present state and not from this event's words. An add
// and two edits since the last turn give one "commented on" line with the final text; an edit to a
// comment the session already knew gives one "changed their comment" line.
void describe_comment(ContextBuilder& b, const mk::Event& e, const mk::Comment& c) {
  auto t = b.threads.find(c.comment_id);
  if (t == b.threads.end() || t->second.agent) return;
  // Marked as told before the text is chosen, so later events of the same comment are passed over
  // even when nothing is said below.
  if (!b.told_threads.insert(c.comment_id).second) return;
  const auto& th = t->second;
  std::string where = fmt::format("{} line {}", th.anchor.path, th.anchor.line);
  const std::string author = writer_name(b, th.author, th.device.to_text(), th.created_ms);
  auto added = b.comment_added.find(c.comment_id);
  // New means the add record itself lies outside both frontiers. Without a known add record the
  // comment is told as a change.
  bool is_new = added != b.comment_added.end() && !is_covered(b.frontier, *added->second) &&
                !is_covered(b.summary_frontier, *added->second);
  std::string text;
  if (is_new) {
    // The session never saw this comment, so its withdrawal is not worth a line.
    if (th.deleted) return;
    text = fmt::format("{} commented on {} (`{}`): {}", author, where, clip(th.anchor.line_text, 120), th.body);
  } else if (th.deleted) {
    text = fmt::format("{} withdrew their comment on {}.", author, where);
  } else {
    text = fmt::format("{} changed their comment on {} to: {}", author, where, th.body);
  }
  b.items.push_back(Remark{std::move(text), at_of(e)});
}

// Turns one record into context. Records of a turn go to that turn's single item through
// turn_item, which returns null for turns to leave out; the others append an item of their own.
void describe_decoded(ContextBuilder& b, const mk::Event& e, KnownKind kind, mk::ByteView bytes) {
  const std::string author = author_of(b, e);
  const std::uint64_t at = at_of(e);
  auto turn = [&](const std::string& id) { return turn_item(b, id, at, author); };
  switch (kind) {
    case KnownKind::TurnStart:
      if (auto s = decode_bytes<mk::TurnStart>(bytes)) {
        if (auto* t = turn(s->turn_id)) {
          t->agent = s->agent;
          // A further start record of the same turn replaces the options instead of adding to
          // them, while options set to "false" are not listed.
          t->options.clear();
          for (const auto& c : s->config)
            if (c.value != "false") t->options.push_back(c.label);
        }
      }
      break;
    case KnownKind::TurnEnd:
      if (auto end = decode_bytes<mk::TurnEnd>(bytes)) {
        // An error takes precedence over the stop reason.
        if (auto* t = turn(end->turn_id)) t->outcome = end->error ? end->error : end->stop_reason;
      }
      break;
    case KnownKind::Prompt:
      if (auto p = decode_bytes<mk::Prompt>(bytes)) {
        if (p->nudged) break;
        if (auto* t = turn(p->turn_id))
          t->prompt = p->requested_by ? "[asked by " + asker_of(b, *p) + ", a teammate] " + p->text : p->text;
      }
      break;
    case KnownKind::Attachment:
      if (auto a = decode_bytes<mk::Attachment>(bytes)) {
        if (auto* t = turn(a->turn_id)) t->attachments.push_back(a->name);
      }
      break;
    case KnownKind::AgentMessage:
      if (auto m = decode_bytes<mk::AgentMessage>(bytes)) {
        if (auto* t = turn(m->turn_id)) {
          // A turn may send several messages; they are joined in order, one newline between them.
          if (!t->reply.empty()) t->reply += '\n';
          t->reply += m->text;
        }
      }
      break;
    case KnownKind::ToolCall:
      if (auto c = decode_bytes<mk::ToolCall>(bytes)) {
        if (auto* t = turn(c->turn_id)) t->tools.push_back(c->title);
      }
      break;
    case KnownKind::FileChange:
      if (auto f = decode_bytes<mk::FileChange>(bytes)) {
        std::string line = f->op + " " + f->path;
        // A change without a turn joins the last item if that is also an outside change. Two in a
        // row give one line with two paths, and a chat between them gives two lines. The line
        // keeps the first change's time.
        if (f->turn_id) {
          if (auto* t = turn(*f->turn_id)) t->files.push_back(std::move(line));
        } else if (!b.items.empty() && std::holds_alternative<ChangedOutside>(b.items.back())) {
          std::get<ChangedOutside>(b.items.back()).paths.push_back(std::move(line));
        } else {
          b.items.push_back(ChangedOutside{{std::move(line)}, at});
        }
      }
      break;
    case KnownKind::HumanEdit:
      // Opens a group with no paths yet; turnless file changes that follow directly are added to
      // it.
      b.items.push_back(ChangedOutside{{}, at});
      break;
    case KnownKind::HeadMoved:
      if (auto h = decode_bytes<mk::HeadMoved>(bytes))
        b.items.push_back(HeadMove{std::move(h->commits), std::move(h->from), std::move(h->to), std::move(h->branch), at});
      break;
    case KnownKind::Chat:
      if (auto c = decode_bytes<mk::Chat>(bytes)) b.items.push_back(ChatLine{author, std::move(c->body), at});
      break;
    case KnownKind::Rewrite:
      if (auto r = decode_bytes<mk::Rewrite>(bytes))
        b.items.push_back(Squash{std::move(r->old), std::move(r->new_), std::move(r->subject), std::move(r->cause), at});
      break;
    case KnownKind::StreamOrigin:
      if (auto o = decode_bytes<mk::StreamOrigin>(bytes))
        b.items.push_back(Origin{std::move(o->from_title), std::move(o->summary)});
      break;
    case KnownKind::Review:
      if (auto r = decode_bytes<mk::Review>(bytes)) b.items.push_back(Remark{review_line(author, *r), at});
      break;
    case KnownKind::GateResult:
      if (auto g = decode_bytes<mk::GateResult>(bytes)) {
        if (g->turn_id && b.folded.contains(*g->turn_id)) break;
        // A pending result is dropped once the same gate has a later result for the same head:
        // pending then pass tells the pass alone. A pending result that is still the latest is
        // told.
        if (g->verdict == "pending") {
          auto it = b.latest_checks.find({g->gate, g->head});
          if (it != b.latest_checks.end() && !(it->second == e.id())) break;
        }
        b.items.push_back(
            Remark{fmt::format("Check {} on {}: {}. {}", g->gate, head10(g->head), g->verdict, g->summary), at});
      }
      break;
    case KnownKind::Comment:
      if (auto c = decode_bytes<mk::Comment>(bytes)) describe_comment(b, e, *c);
      break;
    default:
      break;
  }
}

}  // namespace

// If a device is listed twice, its last entry wins.
FrontierMap frontier_map(const mk::Frontier& entries) {
  FrontierMap out;
  for (const auto& e : entries) out[e.device] = e.seq;
  return out;
}

// Writes device ids with the same to_text form that is_covered looks up, so a frontier stored from
// here matches when read back.
mk::Frontier frontier_entries(const log::Frontier& frontier) {
  mk::Frontier out;
  out.reserve(frontier.size());
  for (const auto& [device, seq] : frontier) out.push_back({cv::id::to_text(device), seq});
  return out;
}

// The bound is inclusive: with device A at 5, A's event 5 is covered and 6 is not. No frontier, or
// a device missing from it, means not covered.
bool is_covered(const std::optional<FrontierMap>& frontier, const mk::Event& event) {
  if (!frontier) return false;
  auto it = frontier->find(cv::id::to_text(event.device()));
  return it != frontier->end() && it->second >= event.device_seq();
}

// Prepares all that describe_items needs before the first event is described: where the session
// left off, which turns to skip, the folds, the newest check results and the comment threads.
Result<ContextBuilder, CoreError> collect_since(const Engine& engine, std::string_view stream_id,
                                                const log::Stream& s, const std::vector<const mk::Event*>& ordered,
                                                std::string_view session) {
  (void)ordered;
  ContextBuilder b;
  // The builder keeps pointers into the stream, here and in comment_added, so the stream must
  // outlive it.
  b.stream = &s;
  for (const auto& e : s.of_kind(KnownKind::Prompt)) {
    auto p = lib::decode_held<mk::Prompt>(s, e);
    if (p && p->check) b.check_turns.insert(p->turn_id);
  }
  // The newest fork that made this session gives a starting frontier, which stands until the
  // session has a turn start of its own.
  for (std::size_t i = s.count_of_kind(KnownKind::SessionForked); i-- > 0;) {
    auto f = lib::decode_held<mk::SessionForked>(s, *s.nth_of_kind(KnownKind::SessionForked, i));
    if (f && f->session == session) {
      b.frontier = frontier_map(f->through);
      break;
    }
  }
  for (const auto& e : s.of_kind(KnownKind::TurnStart)) {
    auto t = lib::decode_held<mk::TurnStart>(s, e);
    if (!t || !t->session || *t->session != session) continue;
    b.own_turns.insert(t->turn_id);
    // Overwritten by each later start, so the session's last turn decides how far it has read.
    b.frontier = frontier_map(t->context_through);
  }
  std::optional<std::pair<mk::ContextSummary, const mk::Event*>> summary =
      newest<mk::ContextSummary>(s, KnownKind::ContextSummary);
  if (summary) b.summary_frontier = frontier_map(summary->first.through);
  CV_TRY_ASSIGN(auto notes, summarizer::turn_summaries(engine, stream_id));
  b.annotations.assign(notes.begin(), notes.end());
  CV_TRY_ASSIGN(b.reverted_turns, engine.reverted_turn_ids(stream_id));
  b.folded = detour::folded_map(lib::stream_detours(s));
  // Later results replace earlier ones for the same gate and head, which leaves the latest for the
  // pending test in describe_decoded.
  for (const auto& e : s.of_kind(KnownKind::GateResult)) {
    if (auto g = lib::decode_held<mk::GateResult>(s, e)) b.latest_checks.insert_or_assign({g->gate, g->head}, e.id());
  }
  CV_TRY_ASSIGN(const comments::Threads* threads, comments::threads(engine, stream_id));
  b.threads = *threads;
  for (const auto& e : s.of_kind(KnownKind::Comment)) {
    auto c = lib::decode_held<mk::Comment>(s, e);
    if (c && c->op == "add") b.comment_added.insert_or_assign(c->comment_id, &e);
  }
  CV_TRY_ASSIGN(b.handles, review::handle_history(engine.store));
  // The recap goes in ahead of all described events and stands for those the summary covers, which
  // stream_context skips. A session whose frontier already reaches the summary does not get it
  // again.
  if (summary && !is_covered(b.frontier, *summary->second))
    b.items.push_back(Recap{summary->first.text, at_of(*summary->second)});
  return b;
}

std::string writer_name(const ContextBuilder& b, std::string_view handle, std::string_view device,
                        std::uint64_t at_ms) {
  // The name depends on the writing device and the time as well as the handle; with no match in
  // the history the handle is used as it is.
  auto was = b.handles.written_by(handle, device, at_ms);
  if (!was) return std::string(handle);
  // The agent reads "you" as itself: the user's own old work is named by
  // the user's name.
  was->mine = false;
  return review::worn_name(handle, *was);
}

// Finds or creates the one item of a turn, or returns null for the session's own, reverted and
// check turns. The pointer goes into the items vector, so use it before anything else is appended.
// A turn keeps the place, time and author of its first described event.
TurnItem* turn_item(ContextBuilder& b, const std::string& turn, std::uint64_t at, const std::string& author) {
  if (b.own_turns.contains(turn) || b.reverted_turns.contains(turn) || b.check_turns.contains(turn)) return nullptr;
  if (auto it = b.turn_index.find(turn); it != b.turn_index.end()) return &std::get<TurnItem>(b.items[it->second]);
  TurnItem t;
  t.author = author;
  t.at = at;
  // Taken before the push, so size() is the index the new item will get. Indexes stay right as
  // long as items are appended and never removed or reordered.
  b.turn_index.emplace(turn, b.items.size());
  b.items.push_back(std::move(t));
  return &std::get<TurnItem>(b.items.back());
}

// Handles folded turns first, then records without a payload, and hands the rest to
// describe_decoded.
void describe_items(ContextBuilder& b, const mk::Event& e) {
  const std::string txn = cv::id::to_text(e.txn());
  if (auto f = b.folded.find(txn); f != b.folded.end()) {
    const DetourRecord& d = f->second;
    // An event's transaction id is looked up as its turn id. Folds from a check and the session's
    // own turns are passed over in silence.
    if (d.from_check || b.own_turns.contains(txn)) return;
    // One line stands for the whole fold: with three folded turns, the first event met adds it and
    // the events after that add nothing.
    if (b.told_detours.insert(d.detour_id).second) {
      std::string lead = d.turns.size() == 1 ? "A turn here" : fmt::format("{} turns here", d.turns.size());
      b.items.push_back(Remark{lead + " went down a path that did not work, left out: " + d.lesson, at_of(e)});
    }
    return;
  }
  auto kind = e.kind().known();
  const auto bytes = b.stream->payload(e.payload_hash());
  if (!bytes) {
    // A tool call whose output was not kept still has its run's summary.
    if (kind != KnownKind::ToolCall) return;
    // The closing colon makes the whole transaction id match, not just the start of a longer one.
    const std::string prefix = "tools:" + txn + ":";
    std::vector<const std::string*> texts;
    for (const auto& [target, text] : b.annotations)
      if (target.starts_with(prefix)) texts.push_back(&text);
    auto* t = turn_item(b, txn, at_of(e), author_of(b, e));
    if (t == nullptr) return;
    // Several calls of one run may lack their output and find the same summaries, so a text
    // already listed is not added again.
    for (const auto* text : texts)
      if (std::find(t->tools.begin(), t->tools.end(), *text) == t->tools.end()) t->tools.push_back(*text);
    return;
  }
  if (!kind) return;
  describe_decoded(b, e, *kind, *bytes);
}

std::string timestamp(std::uint64_t ms) {
  // Days since 1970 to a proleptic Gregorian date.
  std::int64_t secs = static_cast<std::int64_t>(ms / 1000);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Moves the day count to start at March 1 of year 0, so that the leap day falls at the end of a
  // year. An input of 0 gives 719468, era 4, day 135080 of that era and year 369 in it, hence 1969
  // so far, with doy 306.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. From doy 306, mp is 1532 / 153 = 10, day is 306 - 306 + 1 = 1
  // and month is 10 - 9 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, which turns the 1969 above into 1970.
  if (month <= 2) ++year;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}Z", year, month, day, rem / 3600, (rem % 3600) / 60);
}

// Trims the text, then limits it to n bytes, not characters. The ellipsis comes on top, so a cut
// result can be up to three bytes longer than n.
std::string clip(std::string_view text, std::size_t n) {
  std::string_view t = trim_white_space(text);
  if (t.size() <= n) return std::string(t);
  // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
  // split: "aéb" with n = 2 would cut inside the é and gives "a…" instead.
  std::size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return std::string(t.substr(0, cut)) + "\u2026";
}

// Puts four spaces before each line and drops the carriage return of a CRLF ending. "a\r\nb\n"
// becomes two indented lines, as a final newline adds no empty third one.
std::string indent(std::string_view text) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += "    ";
    out += line;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// std::visit needs an overload for each alternative of ContextItem, so a new item type must get
// its rendering here. Long prompts, replies and tool lists are clipped per field; file lists are
// not.
std::string render_item(const ContextItem& item) {
  struct Render {
    std::string operator()(const ChatLine& c) const {
      return fmt::format("- [{}] {} wrote: {}", timestamp(c.at), c.who, clip(c.text, 4000));
    }
    std::string operator()(const ChangedOutside& c) const {
      return fmt::format("- [{}] Files were changed outside the agent: {}", timestamp(c.at), joined(c.paths));
    }
    std::string operator()(const HeadMove& h) const {
      auto commit = [](const std::optional<std::string>& c) { return c ? short_commit(*c) : "an unknown commit"; };
      std::string out = fmt::format("- [{}] The repository is now on {} at {} (the previous turn was at {}).",
                                    timestamp(h.at), h.branch.value_or("a detached HEAD"), commit(h.now),
                                    commit(h.previous));
      if (h.commits.empty()) return out + " No new commits in between: HEAD was switched or reset.";
      out += " Commits since then:";
      for (const auto& c : h.commits) out += "\n    " + c;
      return out;
    }
    std::string operator()(const Squash& s) const {
      std::vector<std::string> old;
      for (const auto& o : s.old) old.push_back(short_commit(o));
      return fmt::format("- [{}] The branch's commits {} were squashed into {} \"{}\".", timestamp(s.at), joined(old),
                         short_commit(s.new_), s.subject);
    }
    std::string operator()(const Recap& r) const {
      return fmt::format(
          "- [{}] Summary of the stream up to here (the earlier history was compressed into it):\n{}",
          timestamp(r.at), indent(r.text));
    }
    std::string operator()(const Remark& r) const { return fmt::format("- [{}] {}", timestamp(r.at), r.text); }
    std::string operator()(const Origin& o) const {
      return fmt::format("- This stream continues earlier work from the stream \"{}\". Summary of that work:\n{}",
                         o.from_title, indent(o.summary));
    }
    std::string operator()(const TurnItem& t) const {
      std::string out = fmt::format("- [{}] Turn by {}", timestamp(t.at), t.author);
      if (t.agent) out += " with " + *t.agent;
      if (!t.options.empty()) out += " (" + joined(t.options) + ")";
      out += ":\n  Prompt: " + clip(t.prompt, 4000);
      if (!t.attachments.empty()) out += "\n  Attached: " + joined(t.attachments);
      if (!t.reply.empty()) out += "\n  Reply: " + clip(t.reply, 6000);
      if (!t.tools.empty()) out += "\n  Tools: " + clip(joined(t.tools, "; "), 1500);
      if (!t.files.empty()) out += "\n  Files: " + joined(t.files);
      if (t.outcome) out += "\n  Outcome: " + *t.outcome;
      return out;
    }
  };
  return std::visit(Render{}, item);
}

// The fallback when an item does not fit in full: a turn shrinks to the start of its prompt and
// reply and a file count, and other kinds to 300 bytes of text.
std::string short_item(const ContextItem& item) {
  if (const auto* c = std::get_if<ChatLine>(&item))
    return fmt::format("- [{}] {} wrote: {}", timestamp(c->at), c->who, clip(c->text, 300));
  if (const auto* t = std::get_if<TurnItem>(&item))
    return fmt::format("- [{}] Turn by {}: \"{}\" -> \"{}\" ({} files changed)", timestamp(t->at), t->author,
                       clip(t->prompt, 300), clip(t->reply, 300), t->files.size());
  return clip(render_item(item), 300);
}

// Picks items from the newest back, then writes them oldest first. The budget counts the items'
// own text, not the frame, the line breaks or the omitted note. No items means no text at all.
std::optional<std::string> render_context(const std::vector<ContextItem>& items, bool returning,
                                          std::string_view title) {
  if (items.empty()) return std::nullopt;
  std::vector<std::string> kept;
  std::size_t total = 0, omitted = 0;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::string entry = render_item(*it);
    // With 50 bytes left, an 80-byte entry is tried in its short form; if that takes 60 it is
    // omitted, and an older entry of 40 can still go in, because the loop goes on.
    if (total + entry.size() > kBudget) {
      entry = short_item(*it);
      if (total + entry.size() > kBudget) {
        ++omitted;
        continue;
      }
    }
    total += entry.size();
    kept.push_back(std::move(entry));
  }
  std::string out = "<stream-context>\n";
  if (returning) {
    out +=
        "Since your last turn in this Corvane stream, the following happened (oldest first). Take it into account "
        "for the request that follows.";
  } else {
    out += fmt::format(
        "You are continuing the Corvane stream \"{}\". This agent session is new, so here is the stream's history "
        "so far (oldest first): your own earlier work and the team's conversation. Continue from it.",
        title);
  }
  out += "\n\n";
  if (omitted > 0) out += fmt::format("- ({} earlier items omitted to fit)\n", omitted);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    out += *it;
    out += '\n';
  }
  out += "</stream-context>";
  return out;
}

Result<std::optional<mk::TurnStart>, CoreError> last_turn_start(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  auto found = newest<mk::TurnStart>(*s, KnownKind::TurnStart);
  if (!found) return std::optional<mk::TurnStart>();
  return std::optional<mk::TurnStart>(std::move(found->first));
}

// Returns a summary just when nothing but annotations follows it. Summary then annotation finds
// it; summary then chat finds none. A newest summary that cannot be decoded also gives none,
// without trying an older one.
Result<std::optional<mk::ContextSummary>, CoreError> last_summary(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  const auto all = s->ordered();
  for (std::size_t i = all.size(); i-- > 0;) {
    const auto& kind = all[i]->kind();
    if (kind == KnownKind::Annotation) continue;
    if (kind != KnownKind::ContextSummary) break;
    auto c = lib::decode_held<mk::ContextSummary>(*s, *all[i]);
    if (!c) break;
    return std::optional<mk::ContextSummary>(std::move(*c));
  }
  return std::optional<mk::ContextSummary>();
}

Result<StreamContext, CoreError> stream_context(const Engine& engine, std::string_view stream,
                                                std::string_view session) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  const auto ordered = s->ordered();
  CV_TRY_ASSIGN(auto builder, collect_since(engine, stream, *s, ordered, session));
  // A stream has few devices: their texts are found once, not per event.
  std::vector<std::pair<mk::DeviceId, std::string>> devices;
  // The same inclusive test as is_covered, but on a device text already at hand.
  auto seen = [](const std::optional<FrontierMap>& f, const std::string& device, std::uint64_t seq) {
    if (!f) return false;
    auto it = f->find(device);
    return it != f->end() && it->second >= seq;
  };
  for (const mk::Event* e : ordered) {
    auto d = std::find_if(devices.begin(), devices.end(), [&](const auto& x) { return x.first == e->device(); });
    // Take the iterator that insert returns, as growing the vector invalidates the old one.
    if (d == devices.end()) d = devices.insert(devices.end(), {e->device(), cv::id::to_text(e->device())});
    // Covered by either frontier is enough to skip: the session has read the event, or the summary
    // already speaks for it.
    if (seen(builder.frontier, d->second, e->device_seq()) || seen(builder.summary_frontier, d->second, e->device_seq()))
      continue;
    describe_items(builder, *e);
  }
  std::string title;
  // The title is used for a new session's opening sentence; without meta it stays empty.
  if (auto meta = engine.stream_meta(stream)) title = meta->title;
  StreamContext out;
  // The frontier of the whole stream, including events that were skipped or omitted, so those do
  // not come back when the next context starts from it.
  out.through = frontier_entries(s->frontier());
  out.since = builder.frontier.has_value();
  out.text = render_context(builder.items, out.since, title);
  return out;
}

}  // namespace cv::core::context
