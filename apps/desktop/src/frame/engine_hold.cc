#include "frame/engine_hold.h"

#include "cv/sync/secret.h"

#include <fmt/format.h>

#include "cv/core/features/removal.h"
#include "cv/core/timeline/render.h"

namespace cv::desktop {

Result<std::shared_ptr<EngineHold>, std::string> open_engine(store::Store store, const std::filesystem::path& file,
                                                             const std::filesystem::path& data_dir,
                                                             const store::Store::LoadProgress& progress) {
  auto engine = core::Engine::open(std::move(store), core::local_user_name(), progress);
  if (!engine) return err(fmt::format("cannot load {}: {}", file.string(), engine.error().text()));
  engine->services.renderer = std::make_shared<core::render::TimelineRenderer>();
  engine->services.removal = std::make_shared<core::remove::StreamRemover>();
  auto closed = engine->recover_interrupted(wall_now_ms());
  if (!closed) return err(fmt::format("cannot close interrupted turns: {}", closed.error().text()));
  // Nothing is created here: the project services make the folder on need.
  engine->projects_dir = data_dir / "projects";
  // The team server's token is sealed under a key of the data folder, or
  // kept by the desktop's Secret Service when it answers.
  sync::install_token_vault(std::make_shared<sync::TokenVault>(data_dir));
  return std::make_shared<EngineHold>(std::move(engine).value());
}

}  // namespace cv::desktop
