#include "workers/search_index.h"

#include <system_error>
#include <thread>

#include "cv/platform/thread.h"

namespace cv::desktop {

void search_index_loop(const std::shared_ptr<EngineHold>& engine, std::chrono::milliseconds pause) {
  // Which events the index holds is read without the engine lock, on a
  // connection of its own: on a large store that takes seconds, just when
  // the page asks for its first lists. Events sealed meanwhile may then be
  // offered again, which the index passes over.
  std::string file;
  {
    auto locked = engine->locked();
    if (locked->store.search_available() && !locked->search_backlog) file = locked->store.file();
  }
  if (!file.empty()) {
    if (auto indexed = store::Store::indexed_events_in(file)) {
      auto locked = engine->locked();
      find::set_backlog(*locked, *indexed);
    }
  }
  for (;;) {
    Result<std::size_t, core::CoreError> left = [&] {
      auto locked = engine->locked();
      return find::search_index(*locked, find::kSearchBatch);
    }();
    if (!left || *left == 0) return;
    std::this_thread::sleep_for(pause);
  }
}

Result<void, std::string> start_search_index(std::shared_ptr<EngineHold> engine) {
  try {
    platform::start_thread("search-index", [engine = std::move(engine)] { search_index_loop(engine); }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return Ok{};
}

}  // namespace cv::desktop
