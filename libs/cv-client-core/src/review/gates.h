// Inside the review status: the stream's prompt and turn-end summary that
// the gates read, and the gates themselves. Engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cv/core/review/access.h"
#include "cv/core/review/status.h"
#include "cv/log/stream.h"
#include "cv/model/ids.h"

namespace cv::core::review {

struct PromptRecord {
  std::string author;
  std::string turn_id;
  std::optional<std::string> check;
  std::uint64_t at_ms = 0;
  bool own = false;  // typed by its author: no request, check, wake or nudge
};

struct TurnSummary {
  std::vector<PromptRecord> prompts;
  std::unordered_set<std::string> ended;
  std::size_t prompts_taken = 0;
  std::size_t ends_taken = 0;
  std::optional<model::EventId> last_prompt;
  std::optional<model::EventId> last_end;
};

// Brings the summary up to date with the stream, appending while the stream
// only grew at its end and rebuilding it otherwise.
void turn_summary(TurnSummary& summary, const log::Stream& stream);

// The times at which the status can change by the clock alone.
std::vector<std::uint64_t> change_times(const TurnSummary& summary, const log::Stream& stream);

// What the gates are given besides the stream.
struct GateInputs {
  const TurnSummary* turns = nullptr;
  std::uint64_t unresolved = 0;
  model::DeviceId device;
  std::uint64_t acked = 0;
  std::uint64_t now_ms = 0;
  std::vector<const log::Stream*> related;
  bool landed = false;
  std::optional<StreamAccess> access;  // whom the team server shares the stream with; none: not read yet, so no verdict counts
  bool alone = false;                  // not signed in: nobody can be invited, so nothing puts it up for review
  // Who wore each handle when: a verdict under a handle someone else wears
  // now is its giver's, and counts for nobody. None: handles say who.
  const HandleHistory* handles = nullptr;
  // The team server signed this computer out: whom it shares the stream
  // with now is not known here, so no verdict counts either way.
  bool signed_out_by_server = false;
};

StatusAndJobs gates(const log::Stream& stream, const GateInputs& in);

// How often review::status has computed a status for this engine.
std::uint64_t status_computations(const Engine& engine);
// For the benchmark: the cache key alone, read as status reads it; and a
// cold start of both caches.
Result<void, CoreError> build_status_key(Engine& engine, std::string_view stream);
void drop_status_caches(const Engine& engine);

}  // namespace cv::core::review
