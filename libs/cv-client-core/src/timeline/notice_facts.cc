// The facts the notices of one stream are built from, gathered under the
// engine lock, and the notices thread's call that builds them without it.
#include "cv/core/timeline/notices.h"

#include "cv/core/review/status.h"
#include "cv/core/timeline/shown.h"

namespace cv::core::notices {

// An unknown stream is no error: the result then holds an empty optional, which notify turns into
// an empty list of notices.
Result<std::optional<NoticeFacts>, CoreError> stream_facts(Engine& engine, std::string_view stream) {
  NoticeFacts facts;
  bool found = false;
  for (auto& s : engine.list_streams()) {
    if (s.id == stream) {
      facts.summary = std::move(s);
      found = true;
      break;
    }
  }
  if (!found) return std::optional<NoticeFacts>{};
  // The author is read only by the notice that asks for a review, and only for a stream of someone
  // else's, so the lookup is left out elsewhere.
  if (!facts.summary.own && facts.summary.review == "needs_you") {
    CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
    facts.author = review::author(*s);
  }
  CV_TRY_ASSIGN(shown::Shown listed, shown::stream_events(engine, stream));
  facts.events = shown::collect(listed);
  CV_TRY_ASSIGN(facts.comments, comments::list_comments(engine, stream));
  facts.me = engine.author;
  return std::optional<NoticeFacts>(std::move(facts));
}

Result<std::vector<Notice>, CoreError> notify(NoticeMemory& memory, platform::NamedMutex& engine_lock, Engine& engine,
                                              std::string_view stream) {
  std::optional<NoticeFacts> facts;
  {
    // The guard's block ends before build runs, and an error returned from inside it frees the
    // lock as well.
    platform::NamedMutex::Guard held(engine_lock);
    CV_TRY_ASSIGN(facts, stream_facts(engine, stream));
  }
  if (!facts) return std::vector<Notice>{};
  // The memory is read and changed here, after the engine lock is released, so that lock does not
  // guard it.
  return build(memory, stream, *facts);
}

}  // namespace cv::core::notices
