/*
 * Builds, for one checkout, a list of language families: how many modules each covers, how its
 * tools stand, its source extensions and the version of its installed pack. languages() reads the
 * checkout first and returns that error at once if it fails. It then joins the families with the
 * packs found on disk, and the to_json overloads turn the result into JSON with a fixed key order.
 */
#include "cv/core/packs/languages.h"

#include <algorithm>

#include "cv/arch/readers/table.h"
#include "cv/core/packs/packs.h"
#include "cv/core/readings/architecture.h"

namespace cv::core::packs {

nlohmann::ordered_json to_json(const cv::agent::catalog::ToolStatus& tool) {
  nlohmann::ordered_json j;
  j["name"] = tool.name;
  j["file"] = tool.file;
  j["gives"] = tool.gives;
  j["how"] = tool.how;
  j["found"] = tool.found;
  return j;
}

nlohmann::ordered_json to_json(const LanguageSupport& language) {
  nlohmann::ordered_json tools = nlohmann::ordered_json::array();
  for (const auto& t : language.tools) tools.push_back(to_json(t));
  nlohmann::ordered_json j;
  j["name"] = language.name;
  j["modules"] = language.modules;
  j["tools"] = std::move(tools);
  j["sources"] = language.sources;
  // No pack is written as null, so the key is present in either case.
  j["pack"] = language.pack ? nlohmann::ordered_json(*language.pack) : nlohmann::ordered_json(nullptr);
  return j;
}

cv::git::GitResult<std::vector<LanguageSupport>> languages(const std::string& folder,
                                                           const std::optional<std::filesystem::path>& packs_folder) {
  auto view = architecture::checkout_view(folder);
  if (!view) return cv::err(std::move(view).error());
  const std::vector<PackView> packs = packs_folder ? installed(*packs_folder) : std::vector<PackView>{};
  std::vector<LanguageSupport> out;
  for (const auto& family : arch::readers::families()) {
    LanguageSupport l;
    l.name = std::string(family.name);
    // A module counts when its ecosystem code is among the family's readers. A family without such
    // modules stays in the list with 0.
    l.modules = static_cast<std::uint64_t>(std::count_if(view->modules.begin(), view->modules.end(), [&](const auto& m) {
      const auto code = static_cast<std::uint8_t>(m.ecosystem);
      return std::find(family.readers.begin(), family.readers.end(), code) != family.readers.end();
    }));
    for (const auto& tool : family.tools) {
      cv::agent::catalog::Tool t{std::string(tool.name), std::string(tool.gives), std::string(tool.install),
                             tool.in_project};
      l.tools.push_back(cv::agent::languages::tool_status(t, folder));
    }
    for (const auto ext : family.extensions) l.sources.emplace_back(ext);
    // The match is exact, letter case included. If two packs declare the same language, the first
    // in the order of installed() gives the version.
    const auto pack = std::find_if(packs.begin(), packs.end(), [&](const PackView& p) { return p.language == l.name; });
    if (pack != packs.end()) l.pack = pack->version;
    out.push_back(std::move(l));
  }
  // Stable, so families with equal counts keep the order of families(): counts 0, 3, 3 come out as
  // second, third, first.
  std::stable_sort(out.begin(), out.end(),
                   [](const LanguageSupport& a, const LanguageSupport& b) { return a.modules > b.modules; });
  return out;
}

}  // namespace cv::core::packs
