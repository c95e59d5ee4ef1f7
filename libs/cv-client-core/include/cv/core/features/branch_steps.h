// The chain of steps one stream belongs to (streams that continue each other
// on one branch of one project) and the member that holds the branch; the
// comment list and the review side ask which other steps count for a stream.
// Called with the engine lock held; the facts are cached in the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/stream_summary.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::branch_steps {

struct Chain {
  std::vector<std::string> members;  // two or more, the asked stream first
  std::string holder;                // the member that holds the branch
};

// None when the stream has no decodable StreamMeta, no branch or no linked
// stream. Never fails.
std::optional<Chain> chain_of(const Engine& engine, std::string_view id);

// The member of the stream's chain that holds the branch when that is
// another step, not the stream itself; none without a chain.
std::optional<std::string> branch_holder(const Engine& engine, std::string_view id);

// Step order: by created time, then by id text.
bool compare_steps(std::uint64_t a_created, std::string_view a_id, std::uint64_t b_created, std::string_view b_id);

// The stream list's step fields: steps, earlier and unlinked set, landed
// raised for every step of a chain whose holder landed.
void chain(std::vector<StreamSummary>& summaries);

// A new stream on the same branch that continues this one and takes the
// branch, with the open commits and landing-when-ready moved over.
Result<StreamSummary, CoreError> next_step(Engine& engine, std::string_view id, std::string_view title,
                                           std::uint64_t now_ms);
Result<void, CoreError> take_branch(Engine& engine, std::string_view id, std::uint64_t now_ms);
Result<void, CoreError> join_steps(Engine& engine, std::string_view earlier, std::string_view later,
                                   std::uint64_t now_ms);

// The chain's other members when the asked stream holds its branch, in
// chain_of order; otherwise empty.
std::vector<std::string> other_steps(const Engine& engine, std::string_view id);

}  // namespace cv::core::branch_steps
