// The services the engine takes from features built on top of it: rendering
// of timeline entries, commit tracking, waits, review words, step chains, the
// project of a folder and the removal of streams. Each is a small interface
// with a least form here (the stand-in) that reports nothing it does not
// know; the features replace them in Engine::services. Called with the
// engine lock held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/event_view.h"
#include "cv/core/review/handles.h"
#include "cv/core/stream_summary.h"
#include "cv/log/stream.h"
#include "cv/model/bytes.h"
#include "cv/model/kind.h"
#include "cv/platform/result.h"

namespace cv::core {

class Engine;

// The timeline's renderers. Stand-in: no kind has a renderer.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual std::optional<Rendered> render(const model::Kind& kind, model::ByteView payload) const;
};

// Branch and commit tracking, as the tracking module answers it
// (track::stream_branch, track::landed, track::landed_ms).
class Tracking {
 public:
  virtual ~Tracking() = default;
  // The branch the stream works on.
  virtual std::optional<std::string> stream_branch(const log::Stream& stream) const;
  // No commit still open and at least one merged.
  virtual bool landed(const log::Stream& stream) const;
  // When it landed, while landed is true.
  virtual std::optional<std::uint64_t> landed_ms(const log::Stream& stream) const;
};

// What a stream waits for from the user (waits::stream_waits).
class Waits {
 public:
  virtual ~Waits() = default;
  virtual std::vector<Wait> stream_waits(const log::Stream& stream, bool own, bool landed,
                                         const std::optional<std::string>& review) const;
};

// The review word of a stream for this author ("needs_you", "approved",
// "changes_requested"), from the review summary; none for the author's own
// stream and one without a branch head. A verdict under a handle someone
// else wears now (`handles`) is not the author's.
class Reviews {
 public:
  virtual ~Reviews() = default;
  virtual std::optional<std::string> review_word(const log::Stream& stream, std::string_view author,
                                                 const review::HandleHistory& handles) const;
};

// Fills steps, earlier and unlinked of the summaries that chain into steps of
// one branch. Stand-in: leaves every summary as built.
class StepChains {
 public:
  virtual ~StepChains() = default;
  virtual void chain(std::vector<StreamSummary>& summaries) const;
};

// The repository and project a folder belongs to.
struct FolderProject {
  std::string top_level;
  std::string project_id;
  std::string name;
  std::optional<std::string> remote;
};
// Stand-in: refuses every folder, since it cannot name its project.
class Projects {
 public:
  virtual ~Projects() = default;
  virtual Result<FolderProject, CoreError> project_of(std::string_view folder) const;
};

// Removal of streams from this computer.
class Removal {
 public:
  virtual ~Removal() = default;
  // Whether the stream is shared and its server acknowledged every event of
  // this device. Stand-in: false, since no server acknowledgement is known.
  virtual Result<bool, CoreError> on_server(Engine& engine, std::string_view stream);
  // Removes the stream's stored rows and its log and memo entry.
  virtual Result<void, CoreError> forget_stream(Engine& engine, std::string_view stream);
};

struct Services {
  std::shared_ptr<Renderer> renderer = std::make_shared<Renderer>();
  std::shared_ptr<Tracking> tracking = std::make_shared<Tracking>();
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  std::shared_ptr<Reviews> reviews = std::make_shared<Reviews>();
  std::shared_ptr<StepChains> step_chains = std::make_shared<StepChains>();
  std::shared_ptr<Projects> projects = std::make_shared<Projects>();
  std::shared_ptr<Removal> removal = std::make_shared<Removal>();
};

}  // namespace cv::core
