// One queue step for one stream: the context the queue pass hands to the
// candidate step's operations, the name of a stream's candidate branch, how
// messages name another stream, and `QueueStep`, the step's outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/core/queue/facts.h"
#include "cv/core/queue/services.h"
#include "cv/sync/wire/queue.h"

namespace cv::core::queue {

struct QueueContext {
  EngineAccess access;
  QueueServices services;
  sync::TeamClient server;
  QueueFacts facts;
  std::string stream;
  sync::QueueEntry entry;               // the stream's own entry in the current listing
  std::optional<sync::QueueEntry> ahead;  // the entry directly before it; none when first
  std::vector<sync::QueueEntry> earlier;  // every entry before it, the next to land first
};

// The queue prefix followed directly by the branch, in the main repository
// and in every submodule alike.
std::string candidate_branch(const QueueFacts& facts);
// The entry's title between curly quotes, or "the stream" without one.
std::string stream_label(const sync::QueueEntry& entry);

struct QueueStep {
  struct Idle {};                                  // not in the listing
  struct Note { std::string text; };               // why it waits; nothing changed
  struct Built { std::string candidate; };         // a new candidate built, pushed and told
  struct Green {};                                 // reported green; one ahead still lands first
  struct Landed { std::string candidate; };        // the target holds the candidate
  struct Left { std::string reason; };             // taken out of the queue
  std::variant<Idle, Note, Built, Green, Landed, Left> value;

  // Whether the pass reports the stream as changed.
  bool changed() const;
};

}  // namespace cv::core::queue
