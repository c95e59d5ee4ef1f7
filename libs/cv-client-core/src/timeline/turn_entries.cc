/*
 * Turns the payload bytes of a turn's records, from its start and prompt through messages and
 * attachments to its end or undoing, into timeline entries. The payload functions pass decoded<> a
 * callback that moves the record's fields into a TimelineEntry, and small helpers build the shared
 * pieces: joined detail texts, the prompt's data object and readable sizes. Details made of
 * several parts are gathered in a vector first and joined last, so a missing part leaves no stray
 * separator. No state outlives a call.
 */
#include "cv/core/timeline/turn_entries.h"

#include <algorithm>

#include <fmt/format.h>

#include "cv/core/timeline/entry_text.h"
#include "cv/platform/json_null.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;
using nlohmann::json;

namespace {

// Nothing to join gives nullopt, so the entry has no detail at all instead of an empty one.
std::optional<std::string> joined_or_none(const std::vector<std::string>& parts, std::string_view separator) {
  if (parts.empty()) return std::nullopt;
  return join(parts, separator);
}

// The one data object a prompt carries: who or what it came from, or how it
// reached a running turn; the first of these that holds decides.
std::optional<json> prompt_data(mk::Prompt& p) {
  std::optional<json> data;
  // Only the first match is used, so order is part of the meaning: nudged is tested before steered
  // because its object already says steered as well, and the reverse order would lose the "nudged"
  // key for a prompt with both flags. The fields used are moved out of the prompt, while its text,
  // attachments, turn id and context are left for the caller.
  if (p.requested_by) {
    data = json{{"requestedBy", std::move(*p.requested_by)},
                {"request", platform::or_null<json>(std::move(p.request))}};
  } else if (p.check) {
    data = json{{"check", std::move(*p.check)}};
  } else if (p.via) {
    data = json{{"via", std::move(*p.via)}};
  } else if (p.nudged) {
    data = json{{"steered", true}, {"nudged", true}};
  } else if (p.steered) {
    data = json{{"steered", true}};
  } else if (p.woken_by) {
    data = woken_data(p);
  }
  // A redo is added on top of whichever source was found. A prompt with no source gets an empty
  // object first, so its data is just {"redoOf": ...}; with neither, the data stays absent.
  if (p.redo_of) {
    if (!data) data = json::object();
    (*data)["redoOf"] = std::move(*p.redo_of);
  }
  return data;
}

// Shared by agent_message and thought, so whatever mk::Thought is must stay acceptable as an
// mk::AgentMessage rvalue.
TimelineEntry message_entry(mk::AgentMessage&& m) {
  TimelineEntry e;
  e.text = std::move(m.text);
  e.turn = std::move(m.turn_id);
  e.block = m.block;
  return e;
}

}  // namespace

// Appends to parts without clearing it, so turn_start can put its own parts in front. Values are
// compared as text: "false" is left out, "true" shows the option's name, and any other value shows
// its label. A switch named "Fast" that is on reads "Fast".
void config_parts(const std::vector<mk::ConfigChoice>& config, std::vector<std::string>& parts) {
  for (const auto& c : config) {
    if (c.value == "false") continue;
    parts.push_back(c.value == "true" ? c.name : c.label);
  }
}

// Both keys are written every time, with null for a missing value. It copies from a const prompt,
// unlike the moves in prompt_data.
json woken_data(const mk::Prompt& p) {
  return json{{"wokenBy", p.woken_by ? json(*p.woken_by) : json(nullptr)},
              {"wokenFrom", p.woken_from ? json(*p.woken_from) : json(nullptr)}};
}

// Units step at 1024: 1023 gives "1023 B", 1024 gives "1.0 KB" and 1572864 gives "1.5 MB". The
// unit is picked before rounding, so 1048575 reads "1024.0 KB". MB is the largest unit, however
// big the number.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKb = 1024;
  constexpr std::uint64_t kMb = 1024 * 1024;
  if (bytes < kKb) return fmt::format("{} B", bytes);
  if (bytes < kMb) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / static_cast<double>(kKb));
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMb));
}

std::optional<TimelineEntry> turn_start(mk::ByteView payload) {
  return decoded<mk::TurnStart>(payload, [](mk::TurnStart&& s) {
    std::vector<std::string> parts;
    // Whether a session was resumed says nothing without a session.
    if (s.session) parts.emplace_back(s.resumed ? "resumed session" : "new session");
    // The parts are shown in the order pushed: session, agent version, then config choices.
    if (s.agent_version) parts.push_back(std::move(*s.agent_version));
    config_parts(s.config, parts);
    TimelineEntry e;
    e.text = std::move(s.agent);
    e.detail = joined_or_none(parts, kPartSeparator);
    e.turn = std::move(s.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> prompt(mk::ByteView payload) {
  return decoded<mk::Prompt>(payload, [](mk::Prompt&& p) {
    TimelineEntry e;
    // Safe to run first only because prompt_data leaves alone the fields that are moved out below.
    e.data = prompt_data(p);
    e.text = std::move(p.text);
    e.detail = joined_or_none(p.attachments, kListSeparator);
    e.turn = std::move(p.turn_id);
    e.context = std::move(p.context);
    return e;
  });
}

std::optional<TimelineEntry> attachment(mk::ByteView payload) {
  return decoded<mk::Attachment>(payload, [](mk::Attachment&& a) {
    TimelineEntry e;
    e.text = std::move(a.name);
    // A missing type reads as "file". With "image/png" and 1536 bytes the detail is that type, the
    // part separator and "1.5 KB".
    std::string detail = a.mime ? std::move(*a.mime) : std::string("file");
    detail += kPartSeparator;
    detail += size_text(a.data.size());
    e.detail = std::move(detail);
    e.turn = std::move(a.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> agent_message(mk::ByteView payload) {
  return decoded<mk::AgentMessage>(payload, message_entry);
}

std::optional<TimelineEntry> thought(mk::ByteView payload) { return decoded<mk::Thought>(payload, message_entry); }

std::optional<TimelineEntry> context_summary(mk::ByteView payload) {
  return decoded<mk::ContextSummary>(payload, [](mk::ContextSummary&& c) {
    TimelineEntry e;
    e.text = "Context compressed";
    e.detail = std::move(c.text);
    e.data = json{{"model", platform::or_null<json>(std::move(c.model))}};
    return e;
  });
}

std::optional<TimelineEntry> turn_reverted(mk::ByteView payload) {
  return decoded<mk::TurnReverted>(payload, [](mk::TurnReverted&& r) {
    // What the undo did to each file: a file the turn had created is
    // removed, not "restored", which would read as if it were back.
    std::vector<std::string> put_back;
    // Splits restored against removed: restored [a, b] with removed [b] puts back just a. A path
    // is moved only after it was looked up, and restored isn't read again, so its moved-from
    // strings do no harm.
    for (auto& path : r.restored)
      if (std::find(r.removed.begin(), r.removed.end(), path) == r.removed.end()) put_back.push_back(std::move(path));
    std::vector<std::string> parts;
    if (!put_back.empty()) parts.push_back("put back: " + join(put_back, kListSeparator));
    if (!r.removed.empty()) parts.push_back("removed: " + join(r.removed, kListSeparator));
    if (!r.kept.empty()) parts.push_back("kept (changed since): " + join(r.kept, kListSeparator));
    TimelineEntry e;
    e.text = "Turn undone";
    e.detail = joined_or_none(parts, kPartSeparator);
    e.turn = std::move(r.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> turn_end(mk::ByteView payload) {
  return decoded<mk::TurnEnd>(payload, [](mk::TurnEnd&& t) {
    TimelineEntry e;
    // The detail is set only when a token count was reported; a reported zero still shows as "0
    // tokens".
    if (t.usage && t.usage->total_tokens) e.detail = fmt::format("{} tokens", *t.usage->total_tokens);
    // An error takes the place of the stop reason as text. This copies the chosen value, and has
    // to come before the chain below moves both into the data.
    e.text = t.error ? t.error : t.stop_reason;
    e.data = Fields()
                 .add("skipped", std::move(t.skipped))
                 .add("error", std::move(t.error))
                 .add("stopReason", std::move(t.stop_reason))
                 .done();
    e.turn = std::move(t.turn_id);
    return e;
  });
}

}  // namespace cv::core::render
