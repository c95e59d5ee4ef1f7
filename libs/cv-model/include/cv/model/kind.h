// Kind: an event's kind, one of 36 known kinds or any other name kept as its
// text, so events of newer versions pass through unchanged. Only the name is
// stored or sent; the number orders known kinds in tables keyed by kind.
// Plain value; safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cv/model/cbor.h"

namespace cv::model {

enum class KnownKind : std::uint8_t {
  StreamMeta = 0,
  TurnStart,
  TurnEnd,
  TurnReverted,
  Detour,
  SessionForked,
  Prompt,
  Attachment,
  AgentMessage,
  Thought,
  ToolCall,
  ToolResult,
  Permission,
  FileChange,
  HumanEdit,
  HeadMoved,
  Comment,
  Chat,
  Review,
  GateResult,
  Merge,
  Countersign,
  CommitObserved,
  Rewrite,
  BranchRewritten,
  Lock,
  Queue,
  Landed,
  Redact,
  Annotation,
  ContextSummary,
  StreamOrigin,
  AgentRequest,
  BranchHead,
  LandIntent,
  AgentQuestion,
};

inline constexpr std::size_t kKnownKindCount = 36;

// The names, in number order.
extern const std::array<std::string_view, kKnownKindCount> kKindNames;

class Kind {
 public:
  Kind(KnownKind k) : known_(k) {}  // NOLINT: a known kind is a kind
  // The kind of a name: a known kind when the name is one of the 36 exactly,
  // otherwise the other kind holding the text.
  static Kind from_name(std::string_view name);

  bool is_known() const { return known_.has_value(); }
  std::optional<KnownKind> known() const { return known_; }
  std::optional<std::size_t> number() const {
    return known_ ? std::optional<std::size_t>(static_cast<std::size_t>(*known_)) : std::nullopt;
  }
  // The table name of a known kind, or the stored text of the other kind.
  std::string_view name() const {
    if (known_) return kKindNames[static_cast<std::size_t>(*known_)];
    return other_ ? std::string_view(*other_) : std::string_view();  // empty once moved from
  }
  // False for merge, countersign, branch_rewritten, lock and every other
  // kind: their payloads are kept and passed on but never decoded.
  bool has_record() const {
    return known_ && *known_ != KnownKind::Merge && *known_ != KnownKind::Countersign &&
           *known_ != KnownKind::BranchRewritten && *known_ != KnownKind::Lock;
  }
  std::string to_text() && { return std::string(name()); }
  Kind clone() const { return *this; }

  // A text string of the name.
  void encode(cbor::Writer& w) const { w.text(name()); }
  // Reads a text (tags skipped, chunks joined) and names its kind.
  static cbor::ReadResult<Kind> decode(cbor::Reader& r);

  bool operator==(const Kind& o) const { return known_ == o.known_ && (known_ || name() == o.name()); }
  bool operator==(KnownKind k) const { return known_ == k; }

 private:
  Kind() = default;
  std::optional<KnownKind> known_;
  // The text of an other kind, shared by its copies: every held event
  // carries its kind, and a pointer is smaller than a string.
  std::shared_ptr<const std::string> other_;
};

}  // namespace cv::model
