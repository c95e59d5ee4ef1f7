/*
 * Finds the renderer for an event's kind and lets it make the timeline entry from the payload.
 * table pairs kinds with functions; by_number spreads its rows into kByNumber, an array indexed by
 * kind number, which render_event reads. A kind without a renderer gives nullopt.
 */
#include "cv/core/timeline/render.h"

#include "cv/core/timeline/branch_entries.h"
#include "cv/core/timeline/stream_entries.h"
#include "cv/core/timeline/tool_entries.h"
#include "cv/core/timeline/turn_entries.h"

namespace cv::core::render {

namespace mk = model;
using K = mk::KnownKind;

// The order of rows does not matter to render_event, because by_number places each by its kind.
// Adding a row means raising kRowCount too, or the initializer does not compile.
const std::array<Row, kRowCount> table = {{
    {K::Chat, chat},
    {K::StreamMeta, stream_meta},
    {K::TurnStart, turn_start},
    {K::Prompt, prompt},
    {K::Attachment, attachment},
    {K::AgentMessage, agent_message},
    {K::Thought, thought},
    {K::ToolCall, tool_call},
    {K::ToolResult, tool_result},
    {K::Permission, permission},
    {K::FileChange, file_change},
    {K::Redact, redact},
    {K::ContextSummary, context_summary},
    {K::AgentRequest, agent_request},
    {K::AgentQuestion, agent_question},
    {K::StreamOrigin, stream_origin},
    {K::Annotation, annotation},
    {K::Detour, detour},
    {K::TurnReverted, turn_reverted},
    {K::Rewrite, rewrite},
    {K::CommitObserved, commit_observed},
    {K::HeadMoved, head_moved},
    {K::LandIntent, land_intent},
    {K::BranchHead, branch_head},
    {K::Review, review},
    {K::GateResult, gate_result},
    {K::Queue, queue},
    {K::Landed, landed},
    {K::HumanEdit, human_edit},
    {K::TurnEnd, turn_end},
}};

namespace {

// Renderers by kind number, so that each event finds its row in one step.
std::array<RenderFn, mk::kKnownKindCount> by_number() {
  // The braces set each slot to null, which is how render_event recognizes a kind without a row.
  std::array<RenderFn, mk::kKnownKindCount> out{};
  for (const Row& row : table) out[static_cast<std::size_t>(row.kind)] = row.render;
  return out;
}

// Has to stay below table, since by_number reads it during initialization.
const std::array<RenderFn, mk::kKnownKindCount> kByNumber = by_number();

}  // namespace

std::optional<TimelineEntry> render_event(const mk::Kind& kind, mk::ByteView payload) {
  auto number = kind.number();
  if (!number) return std::nullopt;
  RenderFn fn = kByNumber[*number];
  if (fn == nullptr) return std::nullopt;
  return fn(payload);
}

}  // namespace cv::core::render
