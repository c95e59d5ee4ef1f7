// The language families of a checkout, for the Languages dialog: how many
// of its modules each family's readers found, the family's helper tools and
// whether each is here, its built-in source readers and the version of the
// installed pack of that language. Blocking; the architecture readings take
// their own locks, so any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/catalog/catalog.h"
#include "cv/git/git_error.h"

namespace cv::core::packs {

struct LanguageSupport {
  std::string name;
  std::uint64_t modules = 0;
  std::vector<cv::agent::catalog::ToolStatus> tools;
  std::vector<std::string> sources;
  std::optional<std::string> pack;
};

nlohmann::ordered_json to_json(const cv::agent::catalog::ToolStatus& tool);
nlohmann::ordered_json to_json(const LanguageSupport& language);

// Every family, those with the most modules first (table order among
// equals). Fails only with the architecture view's error; no packs folder
// gives no packs.
cv::git::GitResult<std::vector<LanguageSupport>> languages(const std::string& folder,
                                                           const std::optional<std::filesystem::path>& packs_folder);

}  // namespace cv::core::packs
