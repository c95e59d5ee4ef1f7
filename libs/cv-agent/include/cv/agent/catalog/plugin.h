// The agent plugin folder: a manifest and five skills (Markdown files of
// instructions with a front matter) that sessions offer to agents as a
// local plugin. Written into the data folder at every start by the
// desktop program's setup step. Safe on any thread; two writers at once
// write the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"

namespace cv::agent::catalog {

// Writes "agent-plugin" (manifest, then each skill) over what is there,
// removing nothing; gives its path, or the first file system error's text.
Result<std::filesystem::path, std::string> write_agent_plugin(const std::filesystem::path& data_folder);

// The manifest's fixed text.
std::string plugin_manifest();

struct Skill {
  std::string folder;
  std::string text;  // the whole SKILL.md
};
// The five skills, in the order they are written.
std::vector<Skill> plugin_skills();

}  // namespace cv::agent::catalog
