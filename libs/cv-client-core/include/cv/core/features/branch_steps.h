// The chain of steps one stream belongs to (streams that continue each other
// on one branch of one project) and the member that holds the branch; the
// comment list and the review side ask which other steps count for a stream.
// Called with the engine lock held; the facts are cached in the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The member of the stream's chain that holds the branch when that is a
// later step, not the stream itself; none without a chain.
std::optional<std::string> branch_taken_by(const Engine& engine, std::string_view id);

// The chain's other members when the asked stream holds its branch, in
// chain_of order; otherwise empty.
std::vector<std::string> other_steps(const Engine& engine, std::string_view id);

}  // namespace cv::core::branch_steps
