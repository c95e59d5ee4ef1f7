/*
 * Lists the language packs on offer, installs one into the app's data folder and, in builds with
 * readings, tells which languages a checkout uses. Offers and installs both start from
 * pack_base(), so a pack is fetched from the address that listed it unless the setting changes in
 * between.
 */
#include "commands/packs.h"

#include "commands/account.h"
#include "commands/command_frame.h"
#include "cv/core/packs/packs.h"
#include "records/args.h"
#if CV_DESKTOP_WITH_READINGS
#include "cv/core/diffs/checkouts.h"
#include "cv/core/packs/languages.h"
#endif

namespace cv::desktop {

namespace packs = core::packs;

namespace {

// Without app state or with an empty data_dir there is no folder, and nullopt says so instead of
// an empty path, which would read as a relative one.
std::optional<std::filesystem::path> data_folder(const CommandContext& ctx) {
  if (!ctx.state || ctx.state->data_dir.empty()) return std::nullopt;
  return ctx.state->data_dir;
}

}  // namespace

void register_pack_commands(Dispatcher& d) {
  d.add_blocking("language_packs", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    auto offers = packs::offers(pack_base());
    if (!offers) return err(offers.error().to_string());
    Json list = Json::array();
    for (const auto& o : *offers) list.push_back(packs::to_json(o));
    return list;
  });

  d.add_blocking("install_language_pack", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(auto offer, args.get<packs::PackOffer>("offer"));
    auto folder = packs::packs_dir(data_folder(ctx));
    // Checked before install is called, so nothing is fetched when there is nowhere to put it.
    if (!folder) return err(std::string("no folder for the app's data"));
    auto pack = packs::install(pack_base(), offer, *folder, release_key());
    if (!pack) return err(pack.error().to_string());
    return packs::to_json(*pack);
  });

#if CV_DESKTOP_WITH_READINGS
  d.add_blocking("languages", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // The same checkouts as the architecture commands read.
    if (auto known = core::diff::known_checkout(*hold->locked(), workspace); !known) return err(known.error().text());
    // A missing packs folder is passed on here rather than refused as in the install. The engine
    // lock is already released.
    auto list = packs::languages(workspace, packs::packs_dir(data_folder(ctx)));
    if (!list) return err(list.error().message());
    Json out = Json::array();
    for (const auto& l : *list) out.push_back(packs::to_json(l));
    return out;
  });
#endif
}

}  // namespace cv::desktop
