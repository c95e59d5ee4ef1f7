/*
 * Turns the facts of one stream into the notices its user has not had yet. start_memory records
 * the starting time and the review words; build compares the facts with that memory and updates
 * it, so the same memory has to be passed from call to call. build goes through the review word,
 * then the events, which kTable hands to a builder by kind, then the comments. Each step adds
 * RawNotice values, and a last loop adds the stream and shortens the bodies with snippet. A
 * builder returns nullopt for an event that is not worth a notice.
 */
#include "cv/core/timeline/notices.h"

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/utf8_text.h"

namespace cv::core::notices {
namespace {

using nlohmann::json;

constexpr std::size_t kSnippetChars = 200;
constexpr std::size_t kSnippetLines = 3;

struct RawNotice {
  std::string title;
  std::string kind;
  std::string body;
};

// The references point into the NoticeFacts given to build, so a Context must not outlive them.
struct Context {
  std::string title;
  const std::string& me;
  const std::vector<EventView>& events;
};

// Gives a reference into the event's data, or to one shared null when the data, the object or the
// name is absent, so callers only have to test the type.
const json& key(const EventView& e, const char* name) {
  static const json null;
  if (!e.data || !e.data->is_object()) return null;
  auto it = e.data->find(name);
  return it == e.data->end() ? null : *it;
}

std::optional<std::string> text_at(const EventView& e, const char* name) {
  const json& v = key(e, name);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Unlike key, this tells a name that holds null from a name that is absent.
bool has_key(const EventView& e, const char* name) { return e.data && e.data->is_object() && e.data->contains(name); }

bool is_true(const EventView& e, const char* name) {
  const json& v = key(e, name);
  return v.is_boolean() && v.get<bool>();
}

std::string field(const std::optional<std::string>& v) { return v.value_or(""); }

// Tells only of the user's own turns, and not of those whose prompt carries check or requestedBy,
// nor of a cancelled one. An error is shown in place of the agent's words.
std::optional<RawNotice> turn_end(const Context& c, const EventView& e) {
  if (e.author != c.me) return std::nullopt;
  for (const auto& p : c.events) {
    // The first prompt of the turn decides, and the search ends there.
    if (p.kind != "prompt" || p.turn != e.turn) continue;
    if (has_key(p, "check") || has_key(p, "requestedBy")) return std::nullopt;
    break;
  }
  if (text_at(e, "stopReason") == "cancelled") return std::nullopt;
  if (auto error = text_at(e, "error")) return RawNotice{"Your agent stopped: " + c.title, "agent", *error};
  std::string body;
  // Searched from the end of the list, so the body is the turn's last message; it stays empty when
  // the turn has none.
  for (auto it = c.events.rbegin(); it != c.events.rend(); ++it) {
    if (it->kind == "agent_message" && it->turn == e.turn) {
      body = field(it->text);
      break;
    }
  }
  return RawNotice{"Your agent finished: " + c.title, "agent", std::move(body)};
}

std::optional<RawNotice> agent_question(const Context& c, const EventView& e) {
  if (text_at(e, "op") != "posted") return std::nullopt;
  const json& q = key(e, "questions");
  const std::size_t n = q.is_array() ? q.size() : 0;
  std::string title = n == 1 ? "Your agent asks a question: " + c.title
                             : fmt::format("Your agent asks {} questions: {}", n, c.title);
  return RawNotice{std::move(title), "agent", field(e.text)};
}

// Only approve and request_changes are told, and not to the user who gave the verdict.
std::optional<RawNotice> review(const Context& c, const EventView& e) {
  auto verdict = text_at(e, "verdict");
  if (!verdict || e.author == c.me) return std::nullopt;
  if (*verdict == "approve") return RawNotice{e.author + " approved " + c.title, "review", field(e.detail)};
  if (*verdict == "request_changes") {
    return RawNotice{e.author + " asks for changes on " + c.title, "review", field(e.detail)};
  }
  return std::nullopt;
}

std::optional<RawNotice> agent_request(const Context& c, const EventView& e) {
  if (e.author == c.me) return std::nullopt;
  std::string title = text_at(e, "intent") == "feedback" ? e.author + " has feedback on " + c.title
                                                          : e.author + " asks your agent about " + c.title;
  return RawNotice{std::move(title), "review", field(e.text)};
}

// A waiting result like the one before it, waiting for the same reason.
bool same_wait(const std::vector<EventView>& events, const EventView& e, std::string_view check) {
  // With no earlier result this is false, so the first wait is told. Details that are both unset
  // count as the same reason.
  const EventView* prev = previous_gate_result(events, e, check);
  return prev && is_true(*prev, "needsAuthor") && prev->detail == e.detail;
}

std::optional<RawNotice> gate_result(const Context& c, const EventView& e) {
  const std::string check = text_at(e, "check").value_or("");
  auto verdict = text_at(e, "verdict");
  if (!verdict) return std::nullopt;
  auto raw = [&](std::string title) { return RawNotice{std::move(title), "check", field(e.detail)}; };
  if (*verdict == "pass") {
    // A pass is told only when it ends a wait: pending then pass gives a notice, while fail then
    // pass, or a pass as the first result, gives none. A landing's pass is left out.
    if (check == "landing") return std::nullopt;
    const EventView* prev = previous_gate_result(c.events, e, check);
    if (!prev || text_at(*prev, "verdict") != "pending") return std::nullopt;
    return raw("Check " + check + " passed: " + c.title);
  }
  if (*verdict == "fail") {
    if (check == "conflicts") return raw("The conflicts in " + c.title + " need you");
    if (check == "landing") return raw("Landing " + c.title + " stopped");
    return raw("Check " + check + " failed: " + c.title);
  }
  if (*verdict == "pending") {
    // A pending result matters only when it needs the author, and repeating the same wait gives no
    // second notice.
    if (!is_true(e, "needsAuthor") || same_wait(c.events, e, check)) return std::nullopt;
    if (check == "landing") return raw("Landing " + c.title + " waits for you");
    return raw("Check " + check + " waits for you: " + c.title);
  }
  return std::nullopt;
}

std::optional<RawNotice> queue(const Context& c, const EventView& e) {
  if (text_at(e, "action") != "left") return std::nullopt;
  return RawNotice{c.title + " left the queue", "check", field(e.detail)};
}

std::optional<RawNotice> landed(const Context& c, const EventView& e) {
  std::string text = field(e.text);
  // The inner cast is needed because std::tolower is undefined for negative values, which a plain
  // char can hold for bytes above 0x7F.
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return RawNotice{c.title + " " + text, "check", ""};
}

std::optional<RawNotice> land_intent(const Context& c, const EventView& e) {
  auto state = text_at(e, "state");
  if (state == "landed") {
    // Its detail says where the checkout stays when a switch was asked and not made.
    return RawNotice{c.title + " landed on " + text_at(e, "target").value_or("its target"), "check", field(e.detail)};
  }
  if (state == "stuck") {
    // A landing gate_result with the same detail already stands for this wait, so the stuck state
    // adds no second notice.
    if (same_wait(c.events, e, "landing")) return std::nullopt;
    return RawNotice{"Landing " + c.title + " waits for you", "check", field(e.detail)};
  }
  return std::nullopt;
}

using Builder = std::optional<RawNotice> (*)(const Context&, const EventView&);
struct Row {
  std::string_view kind;
  Builder build;
};
// One row for each kind, since build stops at the first match; an event whose kind has no row
// gives no notice.
constexpr Row kTable[] = {{"turn_end", turn_end}, {"agent_question", agent_question}, {"review", review},
                          {"agent_request", agent_request}, {"gate_result", gate_result}, {"queue", queue},
                          {"landed", landed}, {"land_intent", land_intent}};

// A reply and the comment it names as parent get the same key, which is how build recognizes a
// thread.
std::string thread_key(const comments::CommentThread& c) { return c.parent.value_or(c.id); }

std::string trim_line(std::string_view line) { return std::string(trim_white_space(line)); }

}  // namespace

// Review words present at the start count as known: a stream already at needs_you gives no notice
// until its word changes and comes back.
NoticeMemory start_memory(const std::vector<StreamSummary>& listed, std::uint64_t now_ms) {
  NoticeMemory m;
  m.since_ms = now_ms;
  for (const auto& s : listed) m.reviews[s.id] = s.review;
  return m;
}

// Searches from the end of the list, leaving out the event itself and results with a later
// wall_ms; an equal time is accepted. The pointer leads into events and is valid only while that
// vector is unchanged.
const EventView* previous_gate_result(const std::vector<EventView>& events, const EventView& event,
                                      std::string_view check) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind != "gate_result" || it->id == event.id || it->wall_ms > event.wall_ms || !it->data) continue;
    if (text_at(*it, "check") == check) return &*it;
  }
  return nullptr;
}

std::string snippet(std::string_view text) {
  std::string s(trim_white_space(text));
  // Only double asterisks and backticks go; a single asterisk stays, so "* item" keeps its bullet.
  for (std::string_view mark : {std::string_view("**"), std::string_view("`")}) {
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  }
  std::vector<std::string> lines;
  std::string_view rest(s);
  // Empty lines are skipped and not counted: "a", "", "b", "c", "d" gives "a b c".
  while (lines.size() < kSnippetLines) {
    auto nl = rest.find('\n');
    std::string line = trim_line(rest.substr(0, nl));
    if (!line.empty()) lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
  std::size_t chars = 0;
  // Counts characters and not bytes: a UTF-8 continuation byte has 10 as its top two bits and is
  // passed over, so a two-byte letter counts once.
  for (char c : out) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars <= kSnippetChars) return out;
  std::string cut = trim_line(first_chars(out, kSnippetChars));
  return cut + "\u2026";
}

std::vector<Notice> build(NoticeMemory& memory, std::string_view stream, const NoticeFacts& facts) {
  const auto& s = facts.summary;
  const std::string title = s.title.empty() ? "Untitled stream" : s.title;
  std::vector<RawNotice> raw;

  // The review word: a stream of someone else's asking for this user's review.
  std::optional<std::string> previous;
  if (auto it = memory.reviews.find(s.id); it != memory.reviews.end()) previous = it->second;
  // Stored on every call, with or without a notice, so that only a change to needs_you is told.
  // The old word has to be copied out first.
  memory.reviews[s.id] = s.review;
  if (!s.own && s.review == "needs_you" && !s.landed && previous != "needs_you") {
    std::string words;
    if (previous == "changes_requested") {
      words = title + " changed since you asked for changes";
    } else if (previous == "approved") {
      words = title + " changed since you approved it";
    } else {
      words = facts.author.value_or("Someone") + " asks you to review " + title;
    }
    raw.push_back({std::move(words), "reviewing", ""});
  }

  const Context context{title, facts.me, facts.events};
  for (const auto& e : facts.events) {
    // The time is tested first, so older events never enter seen. The insert both tests and marks:
    // its second is false for an id met before.
    if (e.wall_ms < memory.since_ms || !memory.seen.insert(e.id).second) continue;
    // Comes after the insert on purpose: events of another's stream are marked as seen, and stay
    // silent even if the stream later counts as the user's own.
    if (!s.own) continue;
    for (const auto& row : kTable) {
      if (row.kind != e.kind) continue;
      if (auto n = row.build(context, e)) raw.push_back(std::move(*n));
      break;
    }
  }

  // The threads this user wrote in, leaving out what an agent wrote under the same name. Gathered
  // from all comments before the next loop, so a new reply in an old thread is found.
  std::unordered_set<std::string> mine;
  for (const auto& c : facts.comments) {
    if (c.author == facts.me && !c.agent) mine.insert(thread_key(c));
  }
  for (const auto& c : facts.comments) {
    // The prefix keeps comment ids apart from event ids, which share the seen set.
    if (c.created_ms < memory.since_ms || !memory.seen.insert("comment:" + c.id).second) continue;
    if (c.agent) {
      // An agent's answer goes only to the user who asked for it; on an own stream too, other
      // agent comments give nothing.
      if (c.asked_by == facts.me) {
        raw.push_back({"The agent answered you on " + title, s.own ? "review" : "reviewing", c.body});
      }
    } else if (c.author == facts.me) {
      continue;
    } else if (s.own) {
      raw.push_back({c.author + " commented on " + title, "review", c.body});
    } else if (mine.contains(thread_key(c))) {
      // On another's stream, a comment is told only in a thread the user took part in.
      raw.push_back({c.author + " replied on " + title, "reviewing", c.body});
    }
  }

  std::vector<Notice> out;
  out.reserve(raw.size());
  for (auto& r : raw) out.push_back({std::string(stream), std::move(r.kind), std::move(r.title), snippet(r.body)});
  return out;
}

}  // namespace cv::core::notices
