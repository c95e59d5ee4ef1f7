// The entries of a turn's events, from recorded payloads: a table of
// payloads against the text, detail, turn, context, block and data the
// timeline shows for them.
#include <gtest/gtest.h>

#include "cv/core/timeline/render.h"
#include "cv/core/timeline/turn_entries.h"
#include "cv/model/records.h"

namespace cv::core::render {
namespace {

namespace mk = model;
using K = mk::KnownKind;
using nlohmann::json;
using Text = std::optional<std::string>;

// Rows fill these by position, and a member left out is an empty optional that is compared too. A
// row that stops after turn therefore also asserts that the entry has no context, block or data.
struct Expected {
  Text text;
  Text detail;
  Text turn;
  Text context;
  // Zero is a real block number, distinct from no block: the thought row expects 0u while the
  // prompt rows expect nothing.
  std::optional<std::uint32_t> block;
  // An empty optional means the entry has no data at all, which differs from an object whose keys
  // hold null.
  std::optional<json> data;
};

// The payload is held encoded, so each row goes through decoding as well as wording. The what text
// is what a failing check prints to name its row.
struct Case {
  const char* what;
  mk::Kind kind;
  mk::Bytes payload;
  Expected entry;
};

template <class R>
mk::Bytes bytes_of(const R& record) {
  return mk::event::encode_payload(record);
}

// The choices keep the order given here, and the detail follows it: plan, fast, web reads as
// "Plan", then "Fast model", with nothing for web.
mk::TurnStart start(std::optional<std::string> session, bool resumed, std::optional<std::string> version,
                    std::vector<mk::ConfigChoice> config) {
  mk::TurnStart s;
  s.turn_id = "t1";
  s.agent = "claude";
  s.session = std::move(session);
  s.resumed = resumed;
  s.agent_version = std::move(version);
  s.config = std::move(config);
  return s;
}

// The parameter is a plain function pointer, so a lambda passed here can't capture anything. It
// runs after the defaults are set and changes only what its row is about.
mk::Prompt prompt_with(void (*set)(mk::Prompt&)) {
  mk::Prompt p;
  p.turn_id = "t1";
  p.text = "fix the parser";
  set(p);
  return p;
}

mk::Attachment attachment_of(std::size_t size, std::optional<std::string> mime) {
  return mk::Attachment{"t1", "shot.png", std::move(mime), mk::Bytes(size, 0x41)};
}

// The error comes before the stop reason and both have the same type, so swapped arguments would
// still compile.
mk::TurnEnd end_with(Text error, Text stop, std::optional<mk::TurnUsage> usage, std::vector<std::string> skipped) {
  mk::TurnEnd e;
  e.turn_id = "t1";
  e.error = std::move(error);
  e.stop_reason = std::move(stop);
  e.usage = std::move(usage);
  e.skipped = std::move(skipped);
  return e;
}

// The input count is set even when the total is missing, so the row without a total also shows
// that no other count takes its place: its detail is empty.
mk::TurnUsage usage_of(std::optional<std::uint64_t> total) {
  mk::TurnUsage u;
  u.input_tokens = 5;
  u.total_tokens = total;
  return u;
}

std::vector<Case> cases() {
  // These five choices cover how an option's value picks its words. Exactly "true" shows the
  // second field ("Plan"), exactly "false" shows nothing, and any other value here shows the
  // fourth field, including "TRUE" and "False", because letter case counts.
  const mk::ConfigChoice plan{"plan", "Plan", "true", "Plan mode"};
  const mk::ConfigChoice fast{"model", "Model", "fast", "Fast model"};
  const mk::ConfigChoice web{"web", "Web", "false", "Web search"};
  const mk::ConfigChoice loud{"loud", "Loud", "TRUE", "Loud label"};
  const mk::ConfigChoice quiet{"quiet", "Quiet", "False", "Quiet label"};
  // Shared by the rows that end with "end_turn" and no error. The error key must be there with
  // null, and skipped must be an empty array; plain empty braces would make it null instead.
  const json no_error_end = {{"skipped", json::array()}, {"error", nullptr}, {"stopReason", "end_turn"}};
  // Detail parts are joined by a middle dot, and a part with nothing to say leaves no separator
  // behind. In the undo rows a file named in both the first and the third list counts as removed
  // only: made.rs and a.rs with made.rs removed gives "put back: a.rs" and "removed: made.rs".
  return {
      {"a turn start with session, version and options", K::TurnStart,
       bytes_of(start("s1", false, "1.4.2", {plan, fast, web})),
       {"claude", "new session \u00b7 1.4.2 \u00b7 Plan \u00b7 Fast model", "t1"}},
      {"a resumed session", K::TurnStart, bytes_of(start("s1", true, std::nullopt, {})),
       {"claude", "resumed session", "t1"}},
      {"resumed without a session says nothing", K::TurnStart, bytes_of(start(std::nullopt, true, std::nullopt, {})),
       {"claude", std::nullopt, "t1"}},
      {"only an option set to false", K::TurnStart, bytes_of(start(std::nullopt, false, std::nullopt, {web})),
       {"claude", std::nullopt, "t1"}},
      {"true and false in other letter case show the label", K::TurnStart,
       bytes_of(start(std::nullopt, false, std::nullopt, {loud, quiet})),
       {"claude", "Loud label \u00b7 Quiet label", "t1"}},

      {"a plain prompt", K::Prompt, bytes_of(prompt_with([](mk::Prompt&) {})), {"fix the parser", {}, "t1"}},
      {"a prompt with attachments and context", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) {
         p.attachments = {"a.png", "b.txt"};
         // The context has its own field in the entry, so this row expects no data.
         p.context = "Earlier: the lexer";
       })),
       {"fix the parser", "a.png, b.txt", "t1", "Earlier: the lexer"}},
      {"requested by someone: only its own keys and the redo", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) {
         // A requester hides the check, steering and waking set below it, but the redo is added
         // beside it. The request key stays, as null, when no request is named.
         p.requested_by = "sam";
         p.check = "lint";
         p.steered = true;
         p.woken_by = "timer";
         p.redo_of = "e1";
       })),
       {"fix the parser", {}, "t1", {}, {}, json{{"requestedBy", "sam"}, {"request", nullptr}, {"redoOf", "e1"}}}},
      {"requested with its request", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) {
         p.requested_by = "sam";
         p.request = "r1";
       })),
       {"fix the parser", {}, "t1", {}, {}, json{{"requestedBy", "sam"}, {"request", "r1"}}}},
      {"a check's prompt", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) {
         // The check wins over the relay on the next line: via doesn't reach the data.
         p.check = "lint";
         p.via = "queue";
       })),
       {"fix the parser", {}, "t1", {}, {}, json{{"check", "lint"}}}},
      {"a relayed prompt", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) { p.via = "zed"; })),
       {"fix the parser", {}, "t1", {}, {}, json{{"via", "zed"}}}},
      {"a nudge counts as steered", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) { p.nudged = true; })),
       {"fix the parser", {}, "t1", {}, {}, json{{"steered", true}, {"nudged", true}}}},
      {"a steered prompt", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) {
         // Steering wins over waking, so wokenBy is absent here, though the same woken_by alone
         // gives wokenBy and a null wokenFrom.
         p.steered = true;
         p.woken_by = "timer";
       })),
       {"fix the parser", {}, "t1", {}, {}, json{{"steered", true}}}},
      {"a waking prompt", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) { p.woken_by = "timer"; })),
       {"fix the parser", {}, "t1", {}, {}, json{{"wokenBy", "timer"}, {"wokenFrom", nullptr}}}},
      {"only a redo", K::Prompt, bytes_of(prompt_with([](mk::Prompt& p) { p.redo_of = "e9"; })),
       {"fix the parser", {}, "t1", {}, {}, json{{"redoOf", "e9"}}}},

      {"an attachment of 0 bytes without type", K::Attachment, bytes_of(attachment_of(0, std::nullopt)),
       {"shot.png", "file \u00b7 0 B", "t1"}},
      {"1023 bytes", K::Attachment, bytes_of(attachment_of(1023, "image/png")),
       {"shot.png", "image/png \u00b7 1023 B", "t1"}},
      {"1024 bytes", K::Attachment, bytes_of(attachment_of(1024, "image/png")),
       {"shot.png", "image/png \u00b7 1.0 KB", "t1"}},
      {"1536 bytes", K::Attachment, bytes_of(attachment_of(1536, "image/png")),
       {"shot.png", "image/png \u00b7 1.5 KB", "t1"}},
      {"1048575 bytes", K::Attachment, bytes_of(attachment_of(1048575, "image/png")),
       {"shot.png", "image/png \u00b7 1024.0 KB", "t1"}},
      {"1048576 bytes", K::Attachment, bytes_of(attachment_of(1048576, "image/png")),
       {"shot.png", "image/png \u00b7 1.0 MB", "t1"}},

      {"an agent message", K::AgentMessage, bytes_of(mk::AgentMessage{"t1", 3, "Done."}),
       {"Done.", {}, "t1", {}, 3u}},
      {"a thought of block 0", K::Thought, bytes_of(mk::AgentMessage{"t1", 0, "Thinking"}),
       {"Thinking", {}, "t1", {}, 0u}},

      {"a context summary", K::ContextSummary, bytes_of(mk::ContextSummary{"We fixed the lexer.", {{"d", 4}}, "m2"}),
       {"Context compressed", "We fixed the lexer.", {}, {}, {}, json{{"model", "m2"}}}},
      {"a context summary without model", K::ContextSummary, bytes_of(mk::ContextSummary{"s", {}, std::nullopt}),
       {"Context compressed", "s", {}, {}, {}, json{{"model", nullptr}}}},

      {"an undo with restored and kept files", K::TurnReverted,
       bytes_of(mk::TurnReverted{"t1", {"a.rs", "b.rs"}, {"c.rs"}}),
       {"Turn undone", "put back: a.rs, b.rs \u00b7 kept (changed since): c.rs", "t1"}},
      {"an undo that removed a file the turn made", K::TurnReverted,
       bytes_of(mk::TurnReverted{"t1", {"made.rs", "a.rs"}, {"c.rs"}, {"made.rs"}}),
       {"Turn undone", "put back: a.rs \u00b7 removed: made.rs \u00b7 kept (changed since): c.rs", "t1"}},
      {"an undo that only removed", K::TurnReverted, bytes_of(mk::TurnReverted{"t1", {"made.rs"}, {}, {"made.rs"}}),
       {"Turn undone", "removed: made.rs", "t1"}},
      {"an undo that kept everything", K::TurnReverted, bytes_of(mk::TurnReverted{"t1", {}, {"c.rs"}}),
       {"Turn undone", "kept (changed since): c.rs", "t1"}},
      {"an undo of nothing", K::TurnReverted, bytes_of(mk::TurnReverted{"t1", {}, {}}), {"Turn undone", {}, "t1"}},

      {"a turn end with usage", K::TurnEnd, bytes_of(end_with({}, "end_turn", usage_of(18342), {})),
       {"end_turn", "18342 tokens", "t1", {}, {}, no_error_end}},
      {"the error wins over the stop reason", K::TurnEnd,
       bytes_of(end_with("agent crashed", "end_turn", std::nullopt, {"big.bin"})),
       {"agent crashed", {}, "t1", {}, {},
        json{{"skipped", {"big.bin"}}, {"error", "agent crashed"}, {"stopReason", "end_turn"}}}},
      {"usage without a total", K::TurnEnd, bytes_of(end_with({}, "end_turn", usage_of(std::nullopt), {})),
       {"end_turn", {}, "t1", {}, {}, no_error_end}},
      {"neither error nor stop reason", K::TurnEnd, bytes_of(end_with({}, {}, std::nullopt, {})),
       {{}, {}, "t1", {}, {}, json{{"skipped", json::array()}, {"error", nullptr}, {"stopReason", nullptr}}}},
  };
}

TEST(TurnEntries, EachPayloadShowsItsTextDetailTurnAndData) {
  for (const Case& c : cases()) {
    auto entry = render_event(c.kind, c.payload);
    // The entry is dereferenced below, so a missing one must stop the test here; the later checks
    // only record a failure and go on to the next field or row.
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(entry->text, c.entry.text) << c.what;
    EXPECT_EQ(entry->detail, c.entry.detail) << c.what;
    EXPECT_EQ(entry->turn, c.entry.turn) << c.what;
    EXPECT_EQ(entry->context, c.entry.context) << c.what;
    EXPECT_EQ(entry->block, c.entry.block) << c.what;
    // The data is dumped only when present, since reading through an empty optional is undefined.
    EXPECT_EQ(entry->data, c.entry.data) << c.what << ": " << (entry->data ? entry->data->dump() : "none");
  }
}

TEST(TurnEntries, APayloadOfTheWrongShapeGivesNoEntry) {
  // {"turn_id": 7}: every record of a turn names its turn with a text.
  const mk::Bytes wrong = {0xa1, 0x67, 't', 'u', 'r', 'n', '_', 'i', 'd', 0x07};
  // ContextSummary is not in this list: its entries carry no turn, as its rows in the table show.
  for (K kind : {K::TurnStart, K::Prompt, K::Attachment, K::AgentMessage, K::Thought, K::TurnReverted, K::TurnEnd}) {
    EXPECT_FALSE(render_event(kind, wrong)) << mk::Kind(kind).name();
  }
  // A whole payload cut short.
  auto cut = mk::event::encode_payload(mk::AgentMessage{"t1", 1, "Hello"});
  // The payload now ends before its last item is complete. What was read up to that point must not
  // come back as a partial entry.
  cut.pop_back();
  EXPECT_FALSE(render_event(K::AgentMessage, cut));
}

TEST(TurnEntries, SizesRoundToOneDigit) {
  // A whole number of units keeps its ".0".
  EXPECT_EQ(size_text(1024 * 1024 * 3), "3.0 MB");
  // The step from 1.0 to 1.1 lies at 1.05 * 1024 = 1075.2 bytes, so 1075 and 1076 are the nearest
  // sizes on either side of it.
  EXPECT_EQ(size_text(1024 + 51), "1.0 KB");  // 1.0498...
  EXPECT_EQ(size_text(1024 + 52), "1.1 KB");  // 1.0507...
}

}  // namespace
}  // namespace cv::core::render
