// The merge_queue tool: the team's merge queue of the session's stream, and
// joining or leaving it. The queue's steps take the engine lock themselves;
// the tool takes it for the leave reason and the stream's own place.
#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/queue/actions.h"
#include "cv/core/review/status.h"
#include "cv/core/review/status_json.h"

namespace cv::core::mcp {

using nlohmann::json;

// Keeps the order of the listing. An entry without an owner handle or a candidate gets null there,
// so each object has the same keys.
json queue_entries(const std::vector<sync::QueueEntry>& entries, const std::string& stream) {
  json out = json::array();
  for (const auto& e : entries)
    out.push_back(json{{"by", e.owner_handle ? json(*e.owner_handle) : json()},
                       {"candidate", e.candidate ? json(*e.candidate) : json()},
                       {"state", e.state},
                       {"stream", e.stream},
                       {"this_stream", e.stream == stream},
                       {"title", e.title}});
  return out;
}

ToolOutcome merge_queue(Endpoint& endpoint, const std::string& stream, const json& args) {
  const std::string action = text_arg(args, "action").value_or("show");
  // Passes the engine together with its lock rather than a held lock, so this function must not
  // hold lock_engine across the queue calls below.
  const queue::EngineAccess access{endpoint.engine(), endpoint.engine_lock()};
  const queue::QueueServices services = endpoint.queue_services();
  // A placeholder, since the result needs a value before the action is known. Each branch below
  // either assigns it or returns.
  Result<sync::QueueListing, sync::SyncError> listed = cv::err(sync::SyncError::not_set_up());
  if (action == "show") {
    listed = queue::listing(access, stream);
  } else if (action == "join") {
    listed = queue::enqueue(access, services, stream);
  } else if (action == "leave") {
    // The reason is built inside its own block so that the lock is released before leave, which
    // takes it again.
    std::string reason;
    {
      auto engine = endpoint.lock_engine();
      reason = engine->author + "'s agent took it out of the queue.";
    }
    listed = queue::leave(access, services, stream, reason);
  } else {
    return ToolOutcome::failure("the action is show, join or leave, not " + action);
  }
  if (!listed) return ToolOutcome::failure(listed.error().to_string());
  // Reached only after the queue call succeeded; show changes nothing, so it signals nothing.
  if (action != "show") endpoint.queue_changed();
  // Stays null when the stream has no place in the queue or its status cannot be read. A failed
  // status does not fail the call, because a join or leave has already taken effect by now.
  json mine;
  {
    auto engine = endpoint.lock_engine();
    // Read after the action, so a stream that has just joined or left is described by its new
    // state.
    if (auto st = review::review_status(*engine, stream, agent::now_ms()); st && st->queue)
      mine = review::value_json(*st)["queue"];
  }
  return ToolOutcome::data(json{{"note", "The author's app builds and lands queued streams while it is open."},
                                {"queue", queue_entries(listed->entries, stream)},
                                {"this_stream", std::move(mine)}});
}

}  // namespace cv::core::mcp
