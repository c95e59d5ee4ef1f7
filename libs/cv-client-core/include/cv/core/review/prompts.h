// What an agent is told for a review job: a policy check, the landing of a
// stream or the resolution of a rebase conflict, each ending in how it
// reports through the report_check tool. check_prompt is pure; task_prompt
// first looks for the author's own skill file (engine lock held).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/core/review/check_job.h"

namespace cv::core {
class Engine;
}

namespace cv::core::review {

// The author's own skill file for a job's skill.
struct SkillFile {
  std::string path;
  std::string text;
};

std::string check_prompt(const CheckJob& job, const std::optional<SkillFile>& skill);
// The prompt with the author's own SKILL.md when the personal folder holds
// one for the job's skill; a file that cannot be read is passed over.
std::string task_prompt(Engine& engine, std::string_view stream, const CheckJob& job);

// A skill file's body: what follows its "---" header block, trimmed.
std::string skill_body(std::string_view text);

}  // namespace cv::core::review
