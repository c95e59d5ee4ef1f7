// The actions a stream's queue entry takes on the team server (`QueueAction`,
// posted to "/v1/streams/{id}/queue", answered with the queue after it) and
// the removal of a stream's candidate branch from the checkout and the
// submodules its commits change. Run without the engine lock: git and the
// team server only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cv/core/queue/facts.h"
#include "cv/core/queue/services.h"
#include "cv/core/queue/waiting.h"
#include "cv/sync/client.h"
#include "cv/sync/wire/queue.h"

namespace cv::core::queue {

struct QueueAction {
  struct Enqueue { std::string project, target, head; };
  struct Candidate { std::string candidate, base; std::optional<std::string> after; std::string branch; };
  struct Green { std::string candidate; };
  struct Leave { std::string reason; std::optional<resolve::Waiting> conflict; };
  struct Landed { std::string sha; };
  std::variant<Enqueue, Candidate, Green, Leave, Landed> value;
};

// "action" first, the members in their order, absent ones as null.
nlohmann::ordered_json to_json(const QueueAction& action);

Result<sync::QueueListing, sync::SyncError> send(const sync::TeamClient& server, std::string_view stream,
                                                 const QueueAction& action);

// Joins the stream to its queue once its review is ready and its policy
// lands through the queue: the listing after it, or the sentence why not.
// The engine lock is taken for the review status and the facts' reads.
Result<sync::QueueListing, sync::SyncError> enqueue(EngineAccess access, const QueueServices& services,
                                                    std::string_view stream);
// The sentence with which the submodules that from..to moves keep a
// stream out of the queue (a blocker, or commits only on this computer);
// none when they let it join. Git only.
Result<std::optional<std::string>, CoreError> submodule_refusal(const cv::git::Repo& checkout, std::string_view from,
                                                                std::string_view to);

// Takes the stream out of its queue with `reason` and drops its candidate.
Result<sync::QueueListing, sync::SyncError> leave(EngineAccess access, const QueueServices& services,
                                                  std::string_view stream, std::string_view reason);

// Deletes the candidate branch on the target's remote (the local ref when
// the target names none), then in every checked-out submodule that the
// candidate (or the stream's branch) changes since its merge base with the
// target. Never fails: what git refuses is passed over.
void drop_candidate(const QueueFacts& facts, const std::optional<std::string>& candidate = std::nullopt);

}  // namespace cv::core::queue
