// What removing a stream from this computer would lose, the removal itself,
// and the per-stream marks kept in the store's meta table: removed, hidden
// and branch gone. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/platform/result.h"

namespace cv::core::remove {

struct StreamRemoval {
  std::string stream;  // the id text as the caller gave it
  bool on_server = false;
  bool shared = false;
  std::uint64_t unsynced = 0;
  std::uint64_t withheld = 0;
  bool branch_gone = false;
};

// Own events (of `device`) whose payload hash, as lower-case hex, is in
// `redacted`; `events` in the stream's order.
std::uint64_t withheld_count(const std::vector<const model::Event*>& events, const model::DeviceId& device,
                             const std::unordered_set<std::string>& redacted);

// Nothing is written. Errors: "unknown stream {stream}".
Result<StreamRemoval, CoreError> stream_removal(Engine& engine, std::string_view stream);

// Removes the stream's rows, its two review refs and its place in the engine,
// and marks a shared stream removed; answers the removal taken before.
Result<StreamRemoval, CoreError> forget_stream(Engine& engine, std::string_view stream);

// Any UUID text, whether or not the stream is here.
Result<void, CoreError> set_hidden(Engine& engine, std::string_view stream, bool hidden);
Result<bool, CoreError> is_hidden(Engine& engine, std::string_view stream);
Result<bool, CoreError> is_removed(Engine& engine, std::string_view stream);
Result<void, CoreError> set_branch_gone(Engine& engine, std::string_view stream, bool gone);
Result<bool, CoreError> is_branch_gone(Engine& engine, std::string_view stream);

// The engine's removal service over the functions above.
class StreamRemover final : public Removal {
 public:
  Result<bool, CoreError> on_server(Engine& engine, std::string_view stream) override;
  Result<void, CoreError> forget_stream(Engine& engine, std::string_view stream) override;
};

}  // namespace cv::core::remove
