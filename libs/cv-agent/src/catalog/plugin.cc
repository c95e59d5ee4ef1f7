/*
 * Builds the agent plugin folder: a JSON manifest and, for each built-in skill, a SKILL.md made of
 * YAML front matter and a guide's Markdown body. The table here holds names and descriptions, the
 * guide texts hold the bodies, and the two are joined by the folder name. The texts are first put
 * together in memory, where other callers can use them too, and then written out under the data
 * folder.
 */
#include "cv/agent/catalog/plugin.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "guide_texts.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

// Counts the text only, without the two-space indent, so a folded line is at most 78 characters
// wide unless a single word is longer.
constexpr std::size_t kFoldColumn = 76;

struct SkillSource {
  const char* folder;
  const char* description;
  // Must be true for a description that holds a colon and a space, as "they cover: a condition"
  // does: it is written unquoted, and YAML does not allow that in a plain one-line value.
  bool folded;
};

// The description as the front matter writes it: on one line, or folded
// over indented lines so that its value is the same text.
std::string description_lines(std::string_view text, bool folded) {
  if (!folded) return fmt::format("description: {}\n", text);
  // In YAML, `>` turns the single line breaks back into spaces and `-` drops the last one, so the
  // value read equals `text`.
  std::string out = "description: >-\n";
  std::string line;
  while (!text.empty()) {
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    // The 1 is the joining space: after 70 characters a word of 5 makes 76 and still fits, one of
    // 6 makes 77 and starts a new line. A word too long for any line is not split.
    if (!line.empty() && line.size() + 1 + word.size() > kFoldColumn) {
      out += "  " + line + "\n";
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line.append(word);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  if (!line.empty()) out += "  " + line + "\n";
  return out;
}

// The five guides, whose bodies are the Markdown files under guides/: the
// plugin folder's SKILL.md files and the tool server's guide tool both
// serve them.
const SkillSource kSkills[] = {
    {"commit-message",
     "Write the message of a git commit made while working in an Corvane stream. Use before every "
     "commit.",
     false},
    {"corvane-help",
     "Answer questions about using Corvane (streams, reviewers, approvals, comments, checks, sync, "
     "sign-in) and say what to do next. Use when the user asks how Corvane works, why a stream is "
     "not ready, or what someone asked for in a stream.",
     true},
    {"corvane-policy",
     "Create or change a Corvane review policy (.corvane/policy.toml, or the user's own kept by "
     "Corvane) and the skills its checks and landing use. Use when the user wants to set up review "
     "rules, required approvals, build or CI checks, what a stream needs before it lands, or how it "
     "lands.",
     true},
    {"corvane-crap-setup",
     "Set up CRAP for a project in Corvane: make the project's own test run write a coverage report "
     "Corvane reads, and name it in the policy's [crap] section. Use when the user wants CRAP scores "
     "or test coverage on the architecture view, or the view says no coverage report is named yet.",
     true},
    {"corvane-mutation",
     "Check that the tests you write or change test what they run, by small mutations of the code "
     "they cover: a condition turned around, a boundary moved, a call left out. Use when you have "
     "written or changed tests for a change, before you say the work is done.",
     true},
};

// A guide's body, from its Markdown file.
std::string_view body_of(std::string_view folder) {
  // A folder with no guide of the same topic gives an empty body and no error, so names in
  // `kSkills` must match the topics exactly.
  for (std::size_t i = 0; i < guide_texts::kGuideCount; ++i)
    if (guide_texts::kGuides[i].topic == folder) return guide_texts::kGuides[i].body;
  return {};
}

Result<void, std::string> write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return cv::err(fmt::format("{}: {}", file.string(), std::error_code(errno, std::generic_category()).message()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Pushes buffered bytes out now, so that a full disk shows in the check below; the destructor
  // would drop the error.
  out.flush();
  if (!out) return cv::err(fmt::format("{}: {}", file.string(), std::error_code(errno, std::generic_category()).message()));
  return Ok{};
}

Result<void, std::string> make_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that is already there is no error, so the plugin can be written over an earlier one.
  fs::create_directories(folder, ec);
  if (ec) return cv::err(fmt::format("{}: {}", folder.string(), ec.message()));
  return Ok{};
}

}  // namespace

std::string plugin_manifest() {
  return "{\n"
         "  \"name\": \"corvane\",\n"
         "  \"version\": \"1.0.0\",\n"
         "  \"description\": \"Skills for working inside an Corvane stream\"\n"
         "}\n";
}

std::vector<Skill> plugin_skills() {
  std::vector<Skill> out;
  for (const SkillSource& s : kSkills)
    out.push_back({s.folder, fmt::format("---\nname: {}\n{}---\n\n{}", s.folder,
                                         description_lines(s.description, s.folded), body_of(s.folder))});
  return out;
}

Result<fs::path, std::string> write_agent_plugin(const fs::path& data_folder) {
  const fs::path root = data_folder / "agent-plugin";
  // The first step that fails ends the call with its error text; what was written before it stays
  // on disk.
  CV_TRY(make_folder(root / ".claude-plugin"));
  CV_TRY(write_file(root / ".claude-plugin" / "plugin.json", plugin_manifest()));
  for (const Skill& s : plugin_skills()) {
    fs::path folder = root / "skills" / s.folder;
    CV_TRY(make_folder(folder));
    CV_TRY(write_file(folder / "SKILL.md", s.text));
  }
  return root;
}

}  // namespace cv::agent::catalog
