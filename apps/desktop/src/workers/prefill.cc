#include "workers/prefill.h"

#if CV_DESKTOP_WITH_READINGS

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "cv/core/diffs/change_query.h"
#include "cv/core/readings/architecture.h"
#include "cv/platform/thread.h"

namespace cv::desktop {
namespace {

struct Wanted {
  std::mutex lock;
  std::optional<std::string> stream;
  bool running = false;
};
Wanted& wanted() {
  static Wanted w;
  return w;
}

// The branch's change query of a stream this computer or account made;
// none for another's stream or on any error.
std::optional<core::diff::ChangeQuery> query_of(EngineHold& hold, const std::string& stream) {
  auto engine = hold.locked();
  auto own = engine->is_author(stream);
  if (!own || !*own) return std::nullopt;
  auto q = core::diff::stream_diff(*engine, stream, core::diff::DiffScope::branch());
  if (!q) return std::nullopt;
  return std::move(*q);
}

}  // namespace

void prefill_loop(const std::shared_ptr<EngineHold>& engine) {
  for (;;) {
    std::string stream;
    {
      Wanted& w = wanted();
      std::lock_guard lock(w.lock);
      // Cleared under the same lock as the take: a later request starts a new thread.
      if (!w.stream) {
        w.running = false;
        return;
      }
      stream = std::move(*w.stream);
      w.stream.reset();
    }
    if (auto query = query_of(*engine, stream)) core::architecture::prefill(*query);
  }
}

Result<void, std::string> want_prefill(std::shared_ptr<EngineHold> engine, std::string stream) {
  Wanted& w = wanted();
  std::lock_guard lock(w.lock);
  w.stream = std::move(stream);
  if (w.running) return Ok{};
  w.running = true;
  try {
    platform::start_thread("prefill", [engine = std::move(engine)] { prefill_loop(engine); }).detach();
  } catch (const std::system_error& e) {
    w.running = false;
    return err(e.code().message());
  }
  return Ok{};
}

}  // namespace cv::desktop

#endif  // CV_DESKTOP_WITH_READINGS
