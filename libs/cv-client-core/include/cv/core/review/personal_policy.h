// The author's personal folder of a project on this computer: its
// policy.toml counts for the project's streams while the target branch has
// no policy of its own, and its skills/<name>/SKILL.md are the author's own
// instructions for checks and landing. The folder is <data>/projects/
// <safe name>-<first 8 of the root commit>, for projects with a "git:" id.
// File operations report no errors except where said. Engine lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::personal {

// What the personal_policy command shows.
struct PersonalPolicy {
  std::string folder;
  bool exists = false;               // policy.toml is a file
  std::vector<std::string> skills;   // names, sorted by bytes
  bool ignored = false;              // the newest head recorded the branch's own policy instead
  bool operator==(const PersonalPolicy&) const = default;
};

// The project's folder: the one named after its registered name when that
// exists, else one of the project's made under an earlier name, else the
// registered name's (it need not exist); none without a root or a "git:" id
// of at least eight characters.
std::optional<std::filesystem::path> folder(const Engine& engine, std::string_view project);
// The text of the folder's policy.toml.
std::optional<std::string> policy_text(const Engine& engine, std::string_view project);
// The folder when the personal policy applies to the user's own stream: the
// newest head's personal_policy flag, or before any head the file's being
// there.
std::optional<std::filesystem::path> applied_folder(const Engine& engine, std::string_view stream);
// The author's SKILL.md for the skill, when the name is acceptable and the
// file is there.
std::optional<std::filesystem::path> skill_file(const Engine& engine, std::string_view stream, std::string_view skill);
// Writes .claude-plugin/plugin.json into an applied folder that has skills;
// answers the folder.
std::optional<std::filesystem::path> write_plugin(const Engine& engine, std::string_view stream);
// The summary for the user's own stream; none for another author's, or a
// stream without a project folder. Errors: unknown stream.
Result<std::optional<PersonalPolicy>, CoreError> personal_policy(const Engine& engine, std::string_view stream);
// Removes the folder with everything in it. Errors: unknown stream,
// NotAuthor, "cannot remove {folder}: {reason}".
Result<void, CoreError> remove_personal_policy(const Engine& engine, std::string_view stream);

// The text of plugin.json.
extern const std::string_view kPluginJson;

}  // namespace cv::core::personal
