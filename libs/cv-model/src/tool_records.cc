/*
 * Holds the CBOR schemas of the tool call, tool result, permission and redaction records, with the
 * helpers that prepare their texts. Tool input, tool output and plans all pass through
 * `cut_to_bytes`, which bounds them in bytes without splitting a UTF-8 character.
 * `Redact::of_payload` works from finished payload bytes instead: it hashes them and picks out the
 * ids found inside.
 */
#include "cv/model/tool_records.h"

#include <nlohmann/json.hpp>

#include "record_codec.h"
#include "text_util.h"

namespace cv::model {
namespace detail {

CV_MODEL_SCHEMA(ToolCall, req("turn_id", &ToolCall::turn_id), req("call_id", &ToolCall::call_id),
                req("title", &ToolCall::title), opt("tool_kind", &ToolCall::tool_kind),
                opt("input", &ToolCall::input), opt("tool_name", &ToolCall::tool_name),
                opt("parent_call", &ToolCall::parent_call), omit("plan", &ToolCall::plan));

CV_MODEL_SCHEMA(ToolDiff, req("path", &ToolDiff::path), opt("old_text", &ToolDiff::old_text),
                req("new_text", &ToolDiff::new_text));

CV_MODEL_SCHEMA(ToolResult, req("turn_id", &ToolResult::turn_id),
                req("call_id", &ToolResult::call_id), req("status", &ToolResult::status),
                opt("output", &ToolResult::output), req("truncated", &ToolResult::truncated),
                opt("title", &ToolResult::title), opt("tool_kind", &ToolResult::tool_kind),
                opt("input", &ToolResult::input), def("diffs", &ToolResult::diffs),
                opt("tool_name", &ToolResult::tool_name),
                opt("parent_call", &ToolResult::parent_call));

CV_MODEL_SCHEMA(Permission, req("turn_id", &Permission::turn_id),
                req("call_id", &Permission::call_id), req("title", &Permission::title),
                opt("decision", &Permission::decision), req("by", &Permission::by),
                omit("choice", &Permission::choice));

CV_MODEL_SCHEMA(Redact, req("payload_hash", &Redact::payload_hash), req("reason", &Redact::reason),
                opt("turn_id", &Redact::turn_id), opt("call_id", &Redact::call_id),
                opt("block", &Redact::block));

}  // namespace detail

// The result is a view into `text` and lives no longer than that buffer. With the bytes 61 c3 a9
// and a limit of 2, `end` starts on a9, steps back to c3 at index 1, and only 61 is kept.
std::string_view cut_to_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out; it exists because the size is above `limit` here.
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> tool_input_text(const nlohmann::json& raw_input) {
  // Only null and an empty object count as no input; an empty array still gives the text [].
  if (raw_input.is_null() || (raw_input.is_object() && raw_input.empty())) return std::nullopt;
  // Objects keep their members sorted by key bytes; texts that are not UTF-8
  // are mended rather than failing the whole input.
  const std::string text = raw_input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The cut falls on the dumped text, so a long input can end as incomplete JSON.
  return std::string(cut_to_bytes(text, kMaxToolTextBytes));
}

std::optional<std::string> tool_plan(const nlohmann::json& raw_input,
                                     const std::optional<std::string>& tool_kind,
                                     std::string_view content_text) {
  std::string_view candidate;
  const nlohmann::json* plan = nullptr;
  if (raw_input.is_object()) {
    auto it = raw_input.find("plan");
    if (it != raw_input.end() && it->is_string()) plan = &*it;
  }
  // A string `plan` member wins even when blank; `content_text` is then not tried. An unset
  // `tool_kind` compares unequal to the literal and leaves `candidate` empty.
  if (plan) {
    candidate = plan->get_ref<const std::string&>();
  } else if (tool_kind == "switch_mode") {
    candidate = content_text;
  }
  // Trimming only tests for blankness; the returned plan keeps its trailing white space.
  if (detail::trim_end(candidate).empty()) return std::nullopt;
  return std::string(cut_to_bytes(candidate, kMaxPlanBytes));
}

void ToolResult::set_output(std::string_view full) {
  const std::string_view cut = cut_to_bytes(full, kMaxToolTextBytes);
  output = std::string(cut);
  truncated = cut.size() < full.size();
}

namespace {

// The value under a key of a generic map, when it has the wanted form;
// anything else leaves `out` as it is.
void locate(cbor::Reader& r, Redact& out) {
  // Values gather in locals and reach `out` only after the whole map is read, so an error half way
  // leaves its three members untouched. Each pass must consume exactly one value, or `next_key`
  // would not land on a key. When a key repeats, the last fitting value stays.
  auto cursor = r.begin_map();
  if (!cursor.ok()) return;
  std::optional<std::string> turn_id, call_id;
  std::optional<std::uint32_t> block;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(*cursor, key);
    if (!more.ok()) return;
    if (!*more) break;
    auto head = r.peek();
    if (!head.ok()) return;
    // In CBOR, major type 3 is text and 0 is an unsigned integer. A known key with another type
    // falls through to `skip`.
    const bool is_text = head->major == 3;
    const bool is_uint = head->major == 0;
    if (key == "turn_id" && is_text) {
      auto t = r.text();
      if (!t.ok()) return;
      turn_id = std::move(*t);
    } else if (key == "call_id" && is_text) {
      auto t = r.text();
      if (!t.ok()) return;
      call_id = std::move(*t);
    } else if (key == "block" && is_uint) {
      auto b = r.u64();
      if (!b.ok()) return;
      // 4294967295 is kept; 4294967296 is consumed but ignored, and reading goes on.
      if (*b <= 0xffffffffull) block = static_cast<std::uint32_t>(*b);
    } else if (!r.skip().ok()) {
      return;
    }
  }
  out.turn_id = std::move(turn_id);
  out.call_id = std::move(call_id);
  out.block = block;
}

}  // namespace

// `locate` reports no failure, so a payload that is not a map still yields a record with its hash
// and reason, just without ids.
Redact Redact::of_payload(ByteView payload, std::string reason) {
  Redact r;
  r.payload_hash = blake3(payload).to_hex();
  r.reason = std::move(reason);
  cbor::Reader reader(payload);
  locate(reader, r);
  return r;
}

namespace event {
CV_MODEL_PAYLOAD_CODEC(ToolCall)
CV_MODEL_PAYLOAD_CODEC(ToolResult)
CV_MODEL_PAYLOAD_CODEC(Permission)
CV_MODEL_PAYLOAD_CODEC(Redact)
}  // namespace event

}  // namespace cv::model
