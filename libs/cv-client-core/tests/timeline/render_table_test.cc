// The render table: which kinds have a renderer, that every renderer gives
// an entry for any payload that decodes and none for one that does not, and
// the shared text helpers.
#include <gtest/gtest.h>

#include <set>

#include "cv/core/timeline/entry_text.h"
#include "cv/core/timeline/render.h"
#include "cv/model/cbor.h"
#include "cv/model/records.h"

namespace cv::core::render {
namespace {

namespace mk = model;
using K = mk::KnownKind;

// A CBOR map of text keys with empty text values (records the writers of
// this program never seal).
mk::Bytes text_map(std::initializer_list<std::string_view> keys) {
  // The map's header states the number of pairs before any of them is written, so the loop has to
  // write exactly one key and one value for each counted key.
  mk::Bytes out;
  mk::cbor::Writer w(out);
  w.map(keys.size());
  for (auto k : keys) {
    w.text(k);
    w.text("");
  }
  return out;
}

// The smallest payload of each kind that has a record: every optional field
// absent, every list empty.
std::optional<mk::Bytes> least_payload(K kind) {
  using mk::event::encode_payload;
  // Thought shares the AgentMessage record. A kind that gets a row in the table also needs a case
  // here, or the test over all rows stops at its missing payload.
  switch (kind) {
    case K::Chat: return encode_payload(mk::Chat{});
    case K::StreamMeta: return encode_payload(mk::StreamMeta{});
    case K::TurnStart: return encode_payload(mk::TurnStart{});
    case K::Prompt: return encode_payload(mk::Prompt{});
    case K::Attachment: return encode_payload(mk::Attachment{});
    case K::AgentMessage:
    case K::Thought: return encode_payload(mk::AgentMessage{});
    case K::ToolCall: return encode_payload(mk::ToolCall{});
    case K::ToolResult: return encode_payload(mk::ToolResult{});
    case K::Permission: return encode_payload(mk::Permission{});
    case K::FileChange: return encode_payload(mk::FileChange{});
    case K::Redact: return encode_payload(mk::Redact{});
    case K::ContextSummary: return encode_payload(mk::ContextSummary{});
    case K::AgentRequest: return encode_payload(mk::AgentRequest{});
    case K::AgentQuestion: return encode_payload(mk::AgentQuestion{});
    case K::StreamOrigin: return encode_payload(mk::StreamOrigin{});
    case K::Annotation: return encode_payload(mk::Annotation{});
    case K::Detour: return encode_payload(mk::Detour{});
    case K::TurnReverted: return encode_payload(mk::TurnReverted{});
    case K::Rewrite: return encode_payload(mk::Rewrite{});
    case K::CommitObserved: return encode_payload(mk::CommitObserved{});
    case K::HeadMoved: return encode_payload(mk::HeadMoved{});
    case K::LandIntent: return encode_payload(mk::LandIntent{});
    case K::BranchHead: return encode_payload(mk::BranchHead{});
    case K::Review: return encode_payload(mk::Review{});
    case K::GateResult: return encode_payload(mk::GateResult{});
    case K::Queue: return text_map({"action", "target", "head"});
    case K::Landed: return text_map({"target", "sha"});
    case K::HumanEdit: return encode_payload(mk::HumanEdit{});
    case K::TurnEnd: return encode_payload(mk::TurnEnd{});
    case K::SessionForked: return encode_payload(mk::SessionForked{});
    case K::Comment: return encode_payload(mk::Comment{});
    // No payload for the remaining kinds; the caller decides what to use in its place.
    default: return std::nullopt;
  }
}

// Takes the bytes as they are, without checking them, so that a test can also pass CBOR that is
// malformed.
mk::Bytes cbor_of(std::initializer_list<std::uint8_t> bytes) { return mk::Bytes(bytes); }

TEST(RenderTable, HoldsThirtyKindsInItsOrderAndNoneOfTheSixWithoutWords) {
  // Compared as a list, so a row that is moved, added or missing fails the test, not only a
  // renamed one.
  const std::vector<std::string_view> expected = {
      "chat",          "stream_meta",   "turn_start",     "prompt",        "attachment",     "agent_message",
      "thought",       "tool_call",     "tool_result",    "permission",    "file_change",    "redact",
      "context_summary", "agent_request", "agent_question", "stream_origin", "annotation",   "detour",
      "turn_reverted", "rewrite",       "commit_observed", "head_moved",   "land_intent",    "branch_head",
      "review",        "gate_result",   "queue",          "landed",        "human_edit",     "turn_end"};
  std::vector<std::string_view> names;
  for (const Row& row : table) names.push_back(mk::Kind(row.kind).name());
  EXPECT_EQ(names, expected);

  const std::set<std::string_view> without = {"session_forked", "comment",          "merge",
                                               "countersign",    "branch_rewritten", "lock"};
  // Walks the kinds by number, which relies on their values running from 0 without gaps up to the
  // count.
  for (std::size_t n = 0; n < mk::kKnownKindCount; ++n) {
    auto kind = static_cast<K>(n);
    std::string_view name = mk::Kind(kind).name();
    // Only the names in the set are checked here; the kinds with a row are covered by the list
    // above.
    if (!without.contains(name)) continue;
    // Even a payload their own record reads gives no entry.
    auto payload = least_payload(kind).value_or(cbor_of({0xa0}));
    // SessionForked and Comment are tried with a payload that encodes their own record, the other
    // four with 0xa0, the empty CBOR map. The missing entry thus comes from the missing row and
    // not only from bytes that fail to decode.
    EXPECT_FALSE(render_event(kind, payload)) << name;
  }
  EXPECT_FALSE(render_event(mk::Kind::from_name("future_kind"), cbor_of({0xa0})));
  // The payload is a valid chat, so only the name can be the reason for no entry: kind names are
  // matched with their case.
  EXPECT_FALSE(render_event(mk::Kind::from_name("Chat"), *least_payload(K::Chat)));
}

TEST(RenderTable, EveryRowGivesAnEntryForItsLeastPayloadAndNoneForBytesThatDoNotDecode) {
  // In CBOR 0x05 is the integer 5. 0xa2 opens a map of two pairs and 0x64 a text of four bytes, so
  // the third input ends right after its first key, "text". 0xa0 is a complete map with nothing in
  // it, which must fail in every row because each record has a required field.
  const std::vector<std::pair<const char*, mk::Bytes>> broken = {
      {"no bytes", {}},
      {"not a map", cbor_of({0x05})},
      {"a map cut short", cbor_of({0xa2, 0x64, 't', 'e', 'x', 't'})},
      {"a map without its required fields", cbor_of({0xa0})},
  };
  for (const Row& row : table) {
    std::string_view name = mk::Kind(row.kind).name();
    auto least = least_payload(row.kind);
    // Stops the test here, since the next check dereferences the payload.
    ASSERT_TRUE(least) << name;
    EXPECT_TRUE(render_event(row.kind, *least)) << name;
    for (const auto& [what, bytes] : broken) EXPECT_FALSE(render_event(row.kind, bytes)) << name << ": " << what;
  }
}

TEST(RenderTable, TheRendererServiceIsTheTable) {
  TimelineRenderer renderer;
  mk::AgentMessage m{"t1", 2, "Hi"};
  auto entry = renderer.render(K::AgentMessage, mk::event::encode_payload(m));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "Hi");
  // Lock has no row, so the service gives no entry, just as the table's own function does.
  EXPECT_FALSE(renderer.render(K::Lock, cbor_of({0xa0})));
}

TEST(EntryText, ShortShaKeepsTenCharactersAndNeverCutsOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0123456789abcdef", "0123456789"},
      {"abc", "abc"},
      {"", ""},
      {"0123456789", "0123456789"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"123456789\u20ac\u20ac", "123456789\u20ac"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(short_sha(id), expected) << id;
}

TEST(EntryText, JoinsWithTheSeparatorAndGivesTheEmptyTextForNoItems) {
  // With no items or only one, no separator may appear, neither before nor after the text.
  EXPECT_EQ(join({}, kListSeparator), "");
  EXPECT_EQ(join({"a"}, kListSeparator), "a");
  EXPECT_EQ(join({"a", "b", "c"}, kPartSeparator), "a \u00b7 b \u00b7 c");
  EXPECT_EQ(join({"x", "y"}, kLineSeparator), "x\ny");
}

}  // namespace
}  // namespace cv::core::render
